#!/usr/bin/env python3
"""bench/folder_bench.py: folder packages beside Debian's nsis (SetCompressor /SOLID lzma).

One real folder (Wine's Windows programs and libraries, the first in name order up to
--megabytes, a few text files, the bench payload program as Setup.exe) is packed by
`sfxpack build --dir` and by makensis with the same dictionary; prints, as figures only
(nothing asserts a time, no test uses this), each ratio beside the goal the team tracks:

- which folder: --programs 32 takes Wine's 32-bit DLLs and programs
  (/usr/lib/i386-linux-gnu/wine/i386-windows, 40 MiB by default), --programs 64 its
  64-bit ones (/usr/lib/x86_64-linux-gnu/wine/x86_64-windows, Debian's libwine:amd64,
  200 MiB by default);
- package sizes: ours and the peer's at the same 8 MiB dictionary, ours with
  --dict-size 64M beside `7zz a -mx9` of the folder, and `xz` raw (x86 + LZMA1,
  preset 9e) over the same bytes at both dictionaries;
- build times, wall and processor (user + system, of the build's processes): ours with
  its default threads (one per processor) and with --threads 1, beside the peer's;
- our decoder natively (bench/decode_bench.cpp, -O2, on 1, 2 and, where there are four
  processors, 4 threads; and built as the shipped extractor is, 32-bit i486 -Os, where
  g++ -m32 builds and 32-bit code runs) against `xz -d` on the same streams;
- under Wine: time from start until Setup.exe runs, ours and the peer's (medians, both
  timed with nothing watching, after one run of each that is not counted), and, in runs of their own, our stages and the
  peak resident memory of our extractor's process, beside the same over a folder of
  Setup.exe, Setup.ini and 16 MiB of random bytes with a 4 KiB dictionary (what it holds
  beyond that baseline is a dictionary per decoding thread and its file table);
- the extractor's size and where its bytes go (its link map).

    bench/folder_bench.py [--programs 32|64] [--megabytes N] [--runs 3] [--build win32|win64]

Scratch files, its own Wine prefix and Xvfb under build/folder-bench/.
"""
import argparse
import os
import pwd
import re
import resource
import shutil
import statistics
import subprocess
import sys
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import shipped_flags  # noqa: E402
from package_layout import payload_of  # noqa: E402
import wineenv  # noqa: E402

WORK = os.path.join(ROOT, "build", "folder-bench")
PREFIX = os.path.join(WORK, "wineprefix")
# The tool as publishers build it (scripts/release.sh): optimised, without the sanitizers
# of the test build, whose instrumented loops would be timed too.
RELEASE = os.path.join(ROOT, "build", "release")
SFXPACK = os.path.join(RELEASE, "sfxpack")
# The folders of Wine's Windows programs and libraries, and the size taken from each by default.
PROGRAMS = {"32": ("/usr/lib/i386-linux-gnu/wine/i386-windows", 40, "Wine's 32-bit DLLs and programs"),
            "64": ("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", 200, "Wine's 64-bit DLLs and programs")}
LARGE_DICTIONARY = 64 * (1 << 20)
TEXTS = "/usr/share/common-licenses"
MIB = 1 << 20
COMPILERS = {"win32": ("i686-w64-mingw32-g++", "x86-ansi"), "win64": ("x86_64-w64-mingw32-g++", "amd64-unicode")}


def run(args, **kwargs):
    return subprocess.run(args, check=True, **kwargs)


class Timed:
    """Wall time and processor time (user + system of every process the command started
    and waited for) of one command: deltas of RUSAGE_CHILDREN around it."""

    def __init__(self, args):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        # Its progress and messages kept out of the figures, shown should it fail.
        done = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.wall = time.monotonic() - start
        if done.returncode != 0:
            sys.stderr.write(done.stderr)
            raise SystemExit(f"{' '.join(args)} failed ({done.returncode})")
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        self.cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def make_folder(folder, programs, megabytes, setup):
    """The programs' files in name order until they hold megabytes MiB (the last one taken
    reaches it), the licence texts and Setup.exe; returns (files, bytes, programs taken)."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "bin"))
    os.makedirs(os.path.join(folder, "docs"))
    total = taken = 0
    for name in sorted(os.listdir(programs)):
        path = os.path.join(programs, name)
        if not os.path.isfile(path) or total >= megabytes * MIB:
            continue
        shutil.copy(path, os.path.join(folder, "bin", name))
        total += os.path.getsize(path)
        taken += 1
    if total < megabytes * MIB:
        raise SystemExit(f"{programs} holds {total / MIB:.1f} MiB, less than the {megabytes} MiB asked for")
    for name in ("GPL-2", "GPL-3", "LGPL-2.1", "Apache-2.0"):
        if os.path.exists(os.path.join(TEXTS, name)):
            shutil.copy(os.path.join(TEXTS, name), os.path.join(folder, "docs", name + ".txt"))
    shutil.copy(setup, os.path.join(folder, "Setup.exe"))
    with open(os.path.join(folder, "Setup.ini"), "w") as f:
        f.write("[Check]\r\nDel=0\r\n")
    files = [os.path.join(d, n) for d, _, names in os.walk(folder) for n in names]
    return files, sum(os.path.getsize(p) for p in files), taken


def write_nsi(folder, out, target, dictionary_mib, nsi):
    with open(nsi, "w") as f:
        f.write(f"""Target {target}
Name "Folder bench"
OutFile "{out}"
SilentInstall silent
SetCompressor /SOLID lzma
SetCompressorDictSize {dictionary_mib}
RequestExecutionLevel user
Section
  SetOutPath "$TEMP\\folder-bench"
  File /r "{folder}/*.*"
  ExecWait '"$OUTDIR\\Setup.exe"'
  SetOutPath "$TEMP"
  RMDir /r "$TEMP\\folder-bench"
SectionEnd
""")


def find_header(data):
    """The archive's offset: the first 256-aligned magic whose header CRC holds (the
    extractor's image holds the magic too, as a constant)."""
    for at in range(0, len(data) - 48, 256):
        if data[at:at + 8] == b"SFXARCH\x00" and zlib.crc32(data[at:at + 44]) == int.from_bytes(data[at + 44:at + 48], "little"):
            return at
    raise SystemExit("no archive in the payload")


def xz_sizes(data, dictionaries):
    """Sizes of `xz` raw (x86 + LZMA1 preset 9e) over data at each dictionary, the runs two
    at a time (nothing is timed meanwhile)."""
    path = os.path.join(WORK, "content.bin")
    with open(path, "wb") as f:
        f.write(data)
    sizes = [None] * len(dictionaries)

    def measure(index):
        done = subprocess.run(["xz", "--format=raw", "--x86", f"--lzma1=preset=9e,dict={dictionaries[index]}",
                               "-c", path], stdout=subprocess.PIPE, check=True)
        sizes[index] = len(done.stdout)

    for at in range(0, len(dictionaries), 2):
        pair = [threading.Thread(target=measure, args=(i,)) for i in range(at, min(at + 2, len(dictionaries)))]
        for thread in pair:
            thread.start()
        for thread in pair:
            thread.join()
    os.unlink(path)
    if None in sizes:
        raise SystemExit("xz failed")
    return sizes


def seven_zip_size(folder):
    """The size of a `7zz a -mx9` archive of the folder (its own choice of filters and
    dictionary), or None where Debian's 7zip package is not installed."""
    tool = shutil.which("7zz") or shutil.which("7z")
    if not tool:
        return None
    archive = os.path.join(WORK, "folder.7z")
    if os.path.exists(archive):
        os.unlink(archive)
    run([tool, "a", "-mx9", "-bso0", "-bsp0", archive, "."], cwd=folder)
    return os.path.getsize(archive)


def content_in_order(folder, files):
    """The files' bytes in our archive's order (what the solid stream holds)."""
    top = [os.path.join(folder, "Setup.exe"), os.path.join(folder, "Setup.ini")]
    rest = sorted((p for p in files if p not in top), key=lambda p: os.path.relpath(p, folder).replace("/", "\\"))
    return b"".join(open(p, "rb").read() for p in rest + top)


class Poller:
    """Calls poll() on a thread of its own every interval seconds until close()."""

    interval = 0.02

    def __init__(self):
        self.stopping = False
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while not self.stopping:
            self.poll()
            time.sleep(self.interval)

    def stop(self):
        self.stopping = True
        self.thread.join()


class PeakMemory(Poller):
    """Peak VmHWM of any process whose command line holds needle."""

    def __init__(self, needle):
        self.needle = needle.encode()
        self.peak = 0
        super().__init__()

    def poll(self):
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    if self.needle not in f.read():
                        continue
                with open(f"/proc/{entry}/status") as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            self.peak = max(self.peak, int(line.split()[1]))
            except OSError:
                pass

    def close(self):
        self.stop()
        return self.peak


class Phases(Poller):
    """When each stage of our run showed in TEMP, polled every few milliseconds: the
    workspace, the payload's file (its copy begins), the extractor's first
    folder, the installer's INI file in place (the last file it writes)."""

    interval = 0.002

    def __init__(self, temp):
        self.temp = temp
        self.seen = {}
        super().__init__()

    def note(self, name, when):
        self.seen.setdefault(name, when)

    def poll(self):
        now = time.time()
        try:
            for workspace in os.listdir(self.temp):
                self.note("workspace", now)
                inside = os.listdir(os.path.join(self.temp, workspace))
                if any(n.lower().endswith(".exe") for n in inside):
                    self.note("payload", now)
                if "^$Setup" in inside:
                    self.note("extractor", now)
                    if "Setup.ini" in os.listdir(os.path.join(self.temp, workspace, "^$Setup")):
                        self.note("unpacked", now)
        except OSError:
            pass

    def close(self, start):
        self.stop()
        return {name: when - start for name, when in self.seen.items()}


def until_setup(env, package, stamp, temp, watch=False):
    """Seconds from start until Setup.exe wrote its stamp; with watch (our packages) also
    the peak memory of the extractor and the stages' times."""
    if os.path.exists(stamp):
        os.unlink(stamp)
    for name in os.listdir(temp):
        shutil.rmtree(os.path.join(temp, name), ignore_errors=True)
    os.sync()
    # The extractor runs as the payload's copy in the workspace ("our....tmp"), named as
    # the package; the launcher's own process holds the bare name too.
    memory = PeakMemory(".tmp\\" + os.path.basename(package)) if watch else None
    phases = Phases(temp) if watch else None
    start = time.time()
    subprocess.run([wineenv.WINE, package], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=600)
    peak = memory.close() if memory else None
    stages = phases.close(start) if phases else {}
    if not os.path.exists(stamp):
        return None, peak, stages
    return int(open(stamp).read().strip()) / 1e7 - start, peak, stages


def extractor_bytes(build):
    """Bytes per source file of the extractor's kept sections, from its link map."""
    text = open(os.path.join(ROOT, "build", build, "extractor.map")).read()
    text = text[text.index("Linker script and memory map"):]
    sizes = {}
    for match in re.finditer(r"^ (\.text|\.rdata|\.data)\S*\s*\n?\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S+)", text, re.M):
        size = int(match.group(2), 16)
        source = re.sub(r".*\((.*)\.obj\)$", r"\1", match.group(3)).split("/")[-1]
        if size:
            sizes[source] = sizes.get(source, 0) + size
    return sorted(sizes.items(), key=lambda item: -item[1])


BUILT_DECODERS = set()


BLOCK_SECONDS = {}


def decode_seconds(name, flags, payload, threads=1):
    """Builds bench/decode_bench.cpp with flags under WORK/name and returns its best time
    over the payload's blocks on that many threads, or None where it does not build or
    does not run here: a program that builds can still be one this machine cannot start
    (32-bit code where it runs none: "Exec format error")."""
    decoder = os.path.join(WORK, name)
    sources = ["archive/lzma.cpp", "archive/bcj.cpp", "archive/unpack.cpp", "archive/format.cpp",
               "container/crc32.cpp", "container/layout.cpp", "platform/seam_posix.cpp"]
    if name not in BUILT_DECODERS:
        BUILT_DECODERS.add(name)
        built = subprocess.run(["g++", "-std=c++17", "-pthread"] + flags +
                               ["-I", ROOT, "-o", decoder, os.path.join(HERE, "decode_bench.cpp")] +
                               [os.path.join(ROOT, s) for s in sources], capture_output=True)
        if built.returncode != 0:
            return None
    try:
        # The best of five: two threads on a shared machine's two processors are the
        # likeliest to be slowed by its neighbours.
        ran = subprocess.run([decoder, payload, "5", str(threads)], capture_output=True, text=True)
    except OSError:
        return None
    if ran.returncode != 0:
        return None
    # After the best time, the unpacked size, the sums and the block count: each block's
    # best time.
    BLOCK_SECONDS[name, threads] = [float(v) for v in ran.stdout.split()[4:]]
    return float(ran.stdout.split()[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--programs", choices=sorted(PROGRAMS), default="32",
                        help="which of Wine's folders of Windows programs and libraries fills the folder: "
                             f"32 ({PROGRAMS['32'][0]}) or 64 ({PROGRAMS['64'][0]}); default 32")
    parser.add_argument("--megabytes", type=int,
                        help="take the programs' files in name order until they hold this many MiB "
                             "(default 40 for --programs 32, 200 for --programs 64)")
    parser.add_argument("--runs", type=int, default=3,
                        help="runs of each package under Wine, timed and watched (default 3; medians printed)")
    parser.add_argument("--build", choices=sorted(COMPILERS),
                        help="which stub and extractor to pack with and run under Wine: the shipped 32-bit "
                             "win32 or the x86_64 test build win64 (default win32 where this machine runs "
                             "32-bit code, else win64)")
    args = parser.parse_args()
    programs, defaultMegabytes, programsName = PROGRAMS[args.programs]
    megabytes = args.megabytes if args.megabytes is not None else defaultMegabytes
    if not os.path.isdir(programs):
        raise SystemExit(f"{programs} is missing (scripts/install-deps.sh installs Wine's packages)")
    build = args.build or ("win32" if wineenv.runs_32bit() else "win64")
    compiler, target = COMPILERS[build]
    processors = os.cpu_count() or 1
    os.makedirs(WORK, exist_ok=True)
    run(["cmake", "-S", ROOT, "-B", RELEASE, "-DCMAKE_BUILD_TYPE=Release", "-DLAUNCHER_SANITIZE=OFF"],
        stdout=subprocess.DEVNULL)
    run(["cmake", "--build", RELEASE, "-j2", "--target", "sfxpack"], stdout=subprocess.DEVNULL)

    setup = os.path.join(WORK, f"payload-{build}.exe")
    run([compiler, "-Os", "-s", "-static", "-mwindows", "-o", setup, os.path.join(HERE, "peer", "payload.cpp")])
    folder = os.path.join(WORK, "folder")
    files, total, taken = make_folder(folder, programs, megabytes, setup)
    print(f"folder: {programsName}, {programs}: the first {taken} in name order up to {megabytes} MiB, "
          f"licence texts, Setup.exe and Setup.ini: {len(files)} files, {total:,} bytes ({total / MIB:.1f} MiB); "
          f"{processors} processor(s), build {build}", flush=True)

    stub = os.path.join(ROOT, "build", build, "launcher.exe")
    extractor = os.path.join(ROOT, "build", build, "extractor.exe")
    ours = os.path.join(WORK, "ours.exe")
    oursOne = os.path.join(WORK, "ours-one-thread.exe")
    oursLarge = os.path.join(WORK, "ours-large.exe")
    peer = os.path.join(WORK, "peer.exe")
    packOurs = [SFXPACK, "build", "--stub", stub, "--extractor", extractor, "--dir", folder, "-o"]
    buildOurs = Timed(packOurs + [ours])
    print(f"built ours (default threads) in {buildOurs.wall:.2f} s", flush=True)
    buildOne = Timed(packOurs + [oursOne, "--threads", "1"])
    print(f"built ours (--threads 1) in {buildOne.wall:.2f} s", flush=True)
    buildLarge = Timed(packOurs + [oursLarge, "--dict-size", "64M"])
    print(f"built ours (--dict-size 64M) in {buildLarge.wall:.2f} s", flush=True)
    sameBytes = open(ours, "rb").read() == open(oursOne, "rb").read()
    # The memory baseline: the same programs over a folder of Setup.exe and Setup.ini alone
    # with the smallest dictionary, so that what the big package's extractor holds beyond it
    # is the dictionary and the larger file table, and nothing else that grows. One file of
    # random bytes keeps that extractor running long enough for the poller to see its peak
    # (its memory does not grow with what it writes); without it the process could end
    # between two polls, before its peak was read.
    small = os.path.join(WORK, "small")
    shutil.rmtree(small, ignore_errors=True)
    os.makedirs(small)
    shutil.copy(setup, os.path.join(small, "Setup.exe"))
    shutil.copy(os.path.join(folder, "Setup.ini"), os.path.join(small, "Setup.ini"))
    with open(os.path.join(small, "filler.bin"), "wb") as f:
        f.write(os.urandom(16 * MIB))
    oursSmall = os.path.join(WORK, "ours-small.exe")
    run([SFXPACK, "build", "--stub", stub, "--extractor", extractor, "--dir", small, "-o", oursSmall,
         "--dict-size", "4096"], stdout=subprocess.DEVNULL)
    nsi = os.path.join(WORK, "peer.nsi")
    write_nsi(folder, peer, target, 8, nsi)
    buildPeer = Timed(["makensis", "-V1", nsi])
    print(f"built the peer in {buildPeer.wall:.2f} s", flush=True)
    content = content_in_order(folder, files)
    sevenZip = seven_zip_size(folder)
    xz8, xzLarge = xz_sizes(content, [8 * MIB, LARGE_DICTIONARY])
    del content

    # Native decoding of the same stream: built for speed, and with the shipped extractor's
    # code generation (32-bit, i486, -Os) where g++ -m32 (Debian's g++-multilib) builds and
    # this machine runs 32-bit code.
    payload = os.path.join(WORK, "payload.bin")
    open(payload, "wb").write(payload_of(ours))
    oursDecode = decode_seconds("decode_bench", ["-O2"], payload)
    if oursDecode is None:
        raise SystemExit("bench/decode_bench.cpp did not build or run natively")
    # The frame pointer kept, as the Windows compiler keeps it: one register fewer in the
    # decoder, about 1.5 % of its time on this code.
    shippedDecode = decode_seconds("decode_bench_i486", shipped_flags.i486_flags(), payload)
    twoThreads = decode_seconds("decode_bench", ["-O2"], payload, 2)
    fourThreads = decode_seconds("decode_bench", ["-O2"], payload, 4) if processors >= 4 else None
    # `xz -d` over the same blocks, one after the other, each a raw stream of its own.
    header = open(payload, "rb").read()
    at = find_header(header)
    tableSize = int.from_bytes(header[at + 20:at + 24], "little")
    dictionary = int.from_bytes(header[at + 12:at + 16], "little")
    table = header[at + 48:at + 48 + tableSize]
    blockCount = int.from_bytes(table[-4:], "little")
    records = table[len(table) - 4 - 12 * blockCount:len(table) - 4]
    streams, start = [], at + 48 + tableSize
    for b in range(blockCount):
        packed = int.from_bytes(records[12 * b:12 * b + 4], "little")
        properties = records[12 * b + 8]
        raw = os.path.join(WORK, f"stream{b}.raw")
        open(raw, "wb").write(header[start:start + packed])
        start += packed
        streams.append((raw, properties % 9, properties // 9 % 5, properties // 45))
    xzTimes = []
    for _ in range(3):
        begin = time.time()
        for raw, lc, lp, pb in streams:
            run(["xz", "-d", "--format=raw", "--x86", f"--lzma1=lc={lc},lp={lp},pb={pb},dict={dictionary}", "-c", raw],
                stdout=subprocess.DEVNULL)
        xzTimes.append(time.time() - begin)

    # Under Wine: until Setup.exe runs.
    xvfb, display = wineenv.start_xvfb()
    env = wineenv.wine_environment(PREFIX, display)
    stamp = os.path.join(WORK, "setup-stamp.txt")
    env["BENCH_SETUP_STAMP"] = windows_path(stamp)
    untilOurs, untilPeer, peaks, stages, smallPeaks = [], [], [], [], []
    try:
        wineenv.ensure_prefix(PREFIX, display)
        subprocess.run([wineenv.WINESERVER, "-p"], env=env, check=False)
        temp = os.path.join(PREFIX, "drive_c", "users", pwd.getpwuid(os.getuid()).pw_name, "Temp")
        os.makedirs(temp, exist_ok=True)
        # One run of each, not counted, first: a prefix's first programs pay for Wine's own
        # start-up (a run of several seconds where the next takes one or two).
        until_setup(env, ours, stamp, temp)
        until_setup(env, peer, stamp, temp)
        # Both sides are timed alike, with nothing watching; the pollers for memory and
        # stages take a share of the two cores, so they watch runs of their own.
        for _ in range(args.runs):
            untilOurs.append(until_setup(env, ours, stamp, temp)[0])
            untilPeer.append(until_setup(env, peer, stamp, temp)[0])
            seconds, peak, seen = until_setup(env, ours, stamp, temp, watch=True)
            peaks.append(peak)
            if seconds is not None:
                seen["Setup.exe runs"] = seconds
                stages.append(seen)
            smallPeaks.append(until_setup(env, oursSmall, stamp, temp, watch=True)[1])
    finally:
        subprocess.run([wineenv.WINESERVER, "-k"], env=env, check=False)
        if xvfb:
            xvfb.terminate()

    def median(values):
        values = [v for v in values if v is not None]
        return statistics.median(values) if values else float("nan")

    size = os.path.getsize
    large = LARGE_DICTIONARY >> 20
    xzBest = min(xzTimes)
    untilRatio = median(untilOurs) / median(untilPeer)
    print("| measure | ours | peer (nsis /SOLID lzma) | ours / peer | goal |")
    print("|---|---|---|---|---|")
    print(f"| package size, 8 MiB dictionary | {size(ours):,} B | {size(peer):,} B | {size(ours) / size(peer):.3f} | <= 0.98 |")
    print(f"| package size, --dict-size 64M | {size(oursLarge):,} B | | | |")
    if sevenZip:
        print(f"| ours with --dict-size 64M against `7zz a -mx9` of the folder (its archive alone) | "
              f"{size(oursLarge):,} B | {sevenZip:,} B (7zz) | {size(oursLarge) / sevenZip:.3f} | <= 1.0 |")
    else:
        print("| ours with --dict-size 64M against `7zz a -mx9`: not here (`7zz` missing: Debian package 7zip) | | | | |")
    print(f"| `xz` raw x86+LZMA1 9e over the same bytes, 8 MiB / {large} MiB | {xz8:,} B / {xzLarge:,} B | | | |")
    print(f"| package with --threads 1 | {'the same bytes' if sameBytes else 'DIFFERENT bytes'} "
          f"({size(oursOne):,} B) | | | |")
    for label, ourBuild in ((f"default threads, one per processor ({processors})", buildOurs), ("--threads 1", buildOne)):
        goal = "<= 0.6" if ourBuild is buildOurs else ""
        print(f"| build, wall time, ours with {label} | {ourBuild.wall:.2f} s | {buildPeer.wall:.2f} s | "
              f"{ourBuild.wall / buildPeer.wall:.2f} | {goal} |")
    for label, ourBuild in ((f"default threads ({processors})", buildOurs), ("--threads 1", buildOne)):
        print(f"| build, processor time (user + system), ours with {label} | {ourBuild.cpu:.2f} s | {buildPeer.cpu:.2f} s | "
              f"{ourBuild.cpu / buildPeer.cpu:.2f} | |")
    print(f"| build with --dict-size 64M, wall / processor time | {buildLarge.wall:.2f} s / {buildLarge.cpu:.2f} s | | | |")
    print(f"| start until Setup.exe runs under Wine ({build}, median of {args.runs}) | {median(untilOurs):.3f} s | "
          f"{median(untilPeer):.3f} s | {untilRatio:.2f} | <= 0.6 |")
    # Each decoding thread of the extractor holds a dictionary (or its block's size when
    # less): as many threads as the processors and the blocks allow.
    workers = max(1, min(processors, blockCount))
    held = workers * dictionary / MIB
    peak = max(p or 0 for p in peaks) / 1024
    smallPeak = max(p or 0 for p in smallPeaks) / 1024
    print(f"| peak resident memory of our extractor's process (Wine's own included) | {peak:.1f} MiB | | | |")
    print(f"| the same over Setup.exe, Setup.ini and 16 MiB of random bytes with a 4 KiB dictionary (the baseline) | {smallPeak:.1f} MiB | | | |")
    print(f"| the extractor's peak beyond the baseline, against {workers} decoding thread(s) x its {dictionary >> 20} MiB dictionary | "
          f"{peak - smallPeak:.1f} MiB | | {peak - smallPeak - held:+.2f} MiB beyond the dictionaries | |")
    print(f"| decoding the {blockCount} block(s) natively, one thread: ours (-O2) / `xz -d` | {oursDecode:.3f} s | {xzBest:.3f} s (xz) | {oursDecode / xzBest:.2f} | |")
    blockSeconds = BLOCK_SECONDS.get(("decode_bench", 1), [])
    if blockSeconds:
        print(f"| each block alone, one thread (the largest's share of their sum) | "
              f"{' / '.join(f'{v:.3f}' for v in blockSeconds)} s | | {max(blockSeconds) / sum(blockSeconds):.2f} | |")
    for threads, seconds in ((2, twoThreads), (4, fourThreads)):
        goal = ">= 1.8x" if threads == 2 else ""
        if seconds is not None:
            print(f"| the same on {threads} threads (speed-up over one) | {seconds:.3f} s | | {oursDecode / seconds:.2f}x | {goal} |")
        elif threads <= processors:
            print(f"| the same on {threads} threads | did not build or run | | | {goal} |")
        else:
            print(f"| the same on {threads} threads | not here ({processors} processor(s)) | | | {goal} |")
    if shippedDecode is None:
        print("| the same, built as the shipped extractor (32-bit, i486, -Os) | not here (needs g++ -m32, from g++-multilib, and 32-bit code running) | | | |")
    else:
        print(f"| the same, built as the shipped extractor (32-bit, i486, -Os) / `xz -d` | {shippedDecode:.3f} s | {xzBest:.3f} s (xz) | {shippedDecode / xzBest:.2f} | |")
    print(f"| extractor size ({build}) | {size(extractor):,} B | | | |")
    print("ours, stage by stage (median seconds from start; each stage seen in TEMP by polling every 2 ms, "
          "in watched runs apart from the timed ones):")
    for name, what in (("workspace", "workspace made"), ("payload", "payload's copy begins (its file shows)"),
                       ("extractor", "extractor running (its target folder made)"), ("unpacked", "every file in place (Setup.ini, the last)"),
                       ("Setup.exe runs", "Setup.exe runs (the launcher probes every 200 ms, and at once when the extractor ends)")):
        print(f"  {median([s.get(name) for s in stages if s.get(name) is not None]):6.3f}  {what}")
    print("extractor bytes by source (kept sections):")
    for source, count in extractor_bytes(build):
        print(f"  {count:6d}  {source}")


if __name__ == "__main__":
    main()
