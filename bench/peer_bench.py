#!/usr/bin/env python3
"""bench/peer_bench.py: our launcher beside Debian's nsis in one run, under Wine.

Builds one package of each kind around the same padded payload (bench/peer/payload.cpp,
padded to each size asked for), runs each several times and prints, side by side and as
ours/peer: the stub's size, the time from start until the payload runs, the copy into the
temporary folder and its throughput, and the peak resident memory of the package's process.
Prints figures only; nothing here asserts a time, and no test uses it.

    bench/peer_bench.py [--runs 5] [--sizes 1,64,512] [--build win32|win64]
                        [--what-if-reads KIB[,KIB]] [--keep]

The pair that runs: our shipped PE32 launcher with the peer's x86 stub where this machine
runs 32-bit code, else our x86_64 test build with the peer's amd64 stub. Stub sizes are
always those of the shipped 32-bit forms. --what-if-reads builds a scratch copy of the
sources whose launcher reads KIB KiB at a time (still taken in 256-byte pieces, with the same
checksum, errors and output) and runs it as a further column; an experiment, not the shipped
launcher.

Uses build/native/sfxpack and build/<build>/launcher.exe (scripts/build.sh makes them when
missing), its own Wine prefix, Xvfb and scratch files under build/peer-bench/, and writes
the table to bench/peer-results.md (with --what-if-reads: build/peer-bench/what-if-results.md).
"""
import argparse
import os
import platform
import pwd
import re
import select
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import wineenv  # noqa: E402
import inotify  # noqa: E402  (beside this script)

WORK = os.path.join(ROOT, "build", "peer-bench")
PREFIX = os.path.join(WORK, "wineprefix")
RESULTS = os.path.join(HERE, "peer-results.md")
MIB = 1 << 20

PAIRS = {
    "win32": {"compiler": "i686-w64-mingw32-g++", "target": "x86-ansi",
              "ours": "shipped PE32 launcher (build/win32/launcher.exe)", "peer": "nsis x86-ansi stub"},
    "win64": {"compiler": "x86_64-w64-mingw32-g++", "target": "amd64-unicode",
              "ours": "x86_64 test build (build/win64/launcher.exe)", "peer": "nsis amd64-unicode stub"},
}

def run(args, **kwargs):
    return subprocess.run(args, check=True, **kwargs)


def output(args):
    try:
        return subprocess.run(args, capture_output=True, text=True).stdout.strip()
    except OSError:
        return "?"


class CopyWatch:
    """Watches the temporary folder: when a package makes its folder there, watches that
    folder too and notes when the payload file is created and when it is closed after
    writing. A new folder is watched a moment after it appears; if the payload file was
    made in that moment, its start is unknown (None). Folders made beforehand (known) are
    watched from the start."""

    def __init__(self, folder, payloadName, known=()):
        self.fd = inotify.open_watch()
        self.folder = folder
        self.payloadName = payloadName
        self.dirs = {}
        self.start = None
        self.end = None
        self.missed = False
        self.stopping = False
        self.watch(folder)
        for path in known:
            self.watch(path)
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def watch(self, path):
        wd = inotify.add_watch(self.fd, path, inotify.IN_CREATE | inotify.IN_CLOSE_WRITE)
        if wd >= 0:
            self.dirs[wd] = path
        return wd

    def loop(self):
        while not self.stopping:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            now = time.time()
            for wd, mask, name in inotify.read_events(self.fd):
                parent = self.dirs.get(wd)
                if parent is None:
                    continue
                if parent == self.folder:
                    if mask & inotify.IN_CREATE and mask & inotify.IN_ISDIR:
                        path = os.path.join(parent, name)
                        self.watch(path)
                        if self.start is None and os.path.exists(os.path.join(path, self.payloadName)):
                            self.missed = True
                    continue
                if name != self.payloadName:
                    continue
                if mask & inotify.IN_CREATE and self.start is None and not self.missed:
                    self.start = now
                elif mask & inotify.IN_CLOSE_WRITE and self.end is None:
                    self.end = now

    def close(self):
        self.stopping = True
        self.thread.join()
        os.close(self.fd)


class MemoryWatch:
    """Follows the peak resident memory (VmHWM) of the Wine process that runs the package:
    the one whose command line starts with the package's path (not the payload's copy,
    which has the same base name in the workspace). Not simply the process started first:
    for a 32-bit package wine64 becomes a 64-bit start.exe, which only waits for the
    package's own process and has a memory of its own."""

    def __init__(self, packagePath, firstPid):
        # A 64-bit package's process keeps the path it was started by; a 32-bit one's,
        # started anew by start.exe, has its Windows form.
        self.names = (packagePath.encode() + b"\0", windows_path(os.path.abspath(packagePath)).encode() + b"\0")
        self.firstPid = firstPid
        self.pid = None
        self.peakKiB = None
        self.stopping = False
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def names_package(self, pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                return f.read().startswith(self.names)
        except OSError:
            return False

    def find(self):
        # Only processes started since the package's: fewer command lines to read.
        for entry in os.listdir("/proc"):
            if entry.isdigit() and int(entry) >= self.firstPid and self.names_package(int(entry)):
                return int(entry)
        return None

    def loop(self):
        while not self.stopping:
            if self.pid is None:
                self.pid = self.find()
            if self.pid is not None:
                try:
                    with open(f"/proc/{self.pid}/status") as f:
                        for line in f:
                            if line.startswith("VmHWM:"):
                                self.peakKiB = max(self.peakKiB or 0, int(line.split()[1]))
                except OSError:
                    return
            time.sleep(0.01)

    def close(self):
        self.stopping = True
        self.thread.join()


def make_payload(program, size, path):
    image = open(program, "rb").read()
    if size < len(image):
        raise SystemExit(f"payload of {size} bytes cannot hold the {len(image)}-byte program")
    # Random padding, so that no layer can take a short cut over zeros.
    chunk = os.urandom(MIB)
    with open(path, "wb") as f:
        f.write(image)
        left = size - len(image)
        while left:
            piece = chunk[:min(left, MIB)]
            f.write(piece)
            left -= len(piece)


def build_nsis(target, payload, out):
    run(["makensis", "-V1", f"-DTARGET={target}", f"-DPAYLOAD={payload}", f"-DOUTFILE={out}",
         os.path.join(HERE, "peer", "peer.nsi")], stdout=subprocess.DEVNULL)


def build_ours(stub, payload, out):
    run([os.path.join(ROOT, "build", "native", "sfxpack"), "build", "--stub", stub, "--payload", payload,
         "-o", out], stdout=subprocess.DEVNULL)


def build_what_if(build, kib):
    """A scratch copy of the sources whose ExtractPayload reads kib KiB at a time (into
    its heap buffer: at most 16 MiB); only the launcher is built.
    Returns its launcher.exe."""
    size = int(kib * 1024)
    if size != kib * 1024 or size % 256 or not 256 <= size <= 16 << 20:
        raise SystemExit("--what-if-reads: %g KiB is not a multiple of 256 bytes from 0.25 KiB to 16 MiB" % kib)
    src = os.path.join(WORK, "what-if-src")
    out = os.path.join(WORK, f"what-if-{build}-{size}")
    if os.path.exists(src):
        shutil.rmtree(src)
    shutil.copytree(ROOT, src, ignore=shutil.ignore_patterns(".git", "build", "docs"))
    path = os.path.join(src, "container", "container.h")
    text = open(path).read()
    shape = re.compile(r"^#define EXTRACT_READ_SIZE \d+$", re.MULTILINE)
    if len(shape.findall(text)) != 1:
        raise SystemExit("--what-if-reads: container/container.h no longer defines EXTRACT_READ_SIZE as expected")
    open(path, "w").write(shape.sub("#define EXTRACT_READ_SIZE %d" % size, text))
    toolchain = {"win32": "mingw-i686.cmake", "win64": "mingw-x86_64.cmake"}[build]
    run(["cmake", "-S", src, "-B", out, f"-DCMAKE_TOOLCHAIN_FILE={os.path.join(src, 'cmake', toolchain)}",
         "-DCMAKE_BUILD_TYPE=MinSizeRel"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", out, "--target", "launcher", "-j2"], stdout=subprocess.DEVNULL)
    return os.path.join(out, "launcher.exe")


def processor_path(env, build, stub, files):
    """The processor path the launcher's reading code takes here, as sfxpack.exe of the same
    build says under Wine (it shares that code with the stub, and the stub shows nothing)."""
    probe = os.path.join(files, "path-probe.exe")
    payload = os.path.join(files, "path-probe.bin")
    with open(payload, "wb") as f:
        f.write(bytes(range(256)) * 16)
    build_ours(stub, payload, probe)
    tool = os.path.join(ROOT, "build", build, "sfxpack.exe")
    # Into a file, not a pipe: Wine's services inherit it and would hold a pipe open.
    said = os.path.join(files, "path-probe.txt")
    with open(said, "w") as out:
        subprocess.run([wineenv.WINE, tool, "info", windows_path(probe)], env=env, stdout=out,
                       stderr=subprocess.STDOUT, timeout=120)
    text = open(said, errors="replace").read().replace("\r", "")
    for path in (probe, payload, said):
        os.unlink(path)
    found = re.search(r"^processor path +(\S+)", text, re.MULTILINE)
    return (f"- path: {found.group(1) if found else 'unknown (' + text.strip()[-200:] + ')'} "
            f"(the launcher's reading code under Wine, as build/{build}/sfxpack.exe info reports it)")


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def clear(folder):
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)
        else:
            os.unlink(path)


def one_run(env, temp, package, payloadName, stamp, known=()):
    """Runs the package once; returns the figures of the run, times in seconds from start.
    known: folders under temp to make beforehand and watch from the start."""
    clear(temp)
    for path in known:
        os.makedirs(path)
    if os.path.exists(stamp):
        os.unlink(stamp)
    os.sync()
    time.sleep(0.3)
    copy = CopyWatch(temp, payloadName, known)
    start = time.time()
    process = subprocess.Popen([wineenv.WINE, package], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    memory = MemoryWatch(package, process.pid)
    try:
        code = process.wait(timeout=900)
    except subprocess.TimeoutExpired:
        process.kill()
        code = "timeout"
    end = time.time()
    memory.close()
    time.sleep(0.05)
    copy.close()
    leftover = os.listdir(temp)
    figures = {"exit": code, "total": end - start, "peakKiB": memory.peakKiB, "leftover": leftover}
    if os.path.exists(stamp):
        ticks = int(open(stamp).read().strip() or 0)
        figures["payload"] = ticks / 1e7 - start
    if copy.start is not None and copy.end is not None:
        figures["copyStart"] = copy.start - start
        figures["copy"] = copy.end - copy.start
        if "payload" in figures:
            figures["afterCopy"] = figures["payload"] - (copy.end - start)
    return figures


def bare_start(env, payload, stamp):
    """The cost of one Wine process start: the payload run directly, until it notes the time."""
    if os.path.exists(stamp):
        os.unlink(stamp)
    start = time.time()
    run([wineenv.WINE, payload, "bare"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return int(open(stamp).read().strip()) / 1e7 - start


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def machine_lines(build, args):
    cpu = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    pair = PAIRS[build]
    return [
        f"- machine: {os.cpu_count()} cores ({output(['nproc'])} usable), {cpu}, {platform.system()} "
        f"{platform.release()}, load before the run: {os.getloadavg()[0]:.2f}",
        f"- {output([wineenv.WINE, '--version'])} (Debian), makensis {output(['makensis', '-VERSION'])}",
        f"- pair that ran: ours = {pair['ours']}; peer = {pair['peer']} "
        f"(SilentInstall silent, SetCompress off, CRCCheck on, ExecWait)",
        f"- {args.runs} runs per cell, medians; page cache warm; os.sync() before each run; "
        "runs of ours and the peer alternate",
    ]


def fmt_seconds(v):
    return "—" if v is None else f"{v:.3f} s"


def fmt_rate(v):
    return "—" if v is None else f"{v:.1f} MiB/s"


def fmt_kib(v):
    return "—" if v is None else f"{v / 1024:.1f} MiB"


def fmt_bytes(v):
    return f"{v:,} B"


def ratio(a, b):
    return "—" if a is None or b is None or b == 0 else f"{a / b:.2f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="1,64,512", help="payload sizes in MiB (default 1,64,512)")
    parser.add_argument("--build", choices=sorted(PAIRS), help="which pair runs (default: by this machine)")
    parser.add_argument("--what-if-reads", metavar="KIB[,KIB...]", default="",
                        help="also run scratch builds whose launcher reads KIB KiB at a time")
    parser.add_argument("--keep", action="store_true", help="keep the payloads and packages")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",") if s]
    whatIf = [float(s) for s in args.what_if_reads.split(",") if s]
    build = args.build or ("win32" if wineenv.runs_32bit() else "win64")
    pair = PAIRS[build]

    stub = os.path.join(ROOT, "build", build, "launcher.exe")
    stub32 = os.path.join(ROOT, "build", "win32", "launcher.exe")
    if not all(os.path.exists(p) for p in (stub, stub32, os.path.join(ROOT, "build", "native", "sfxpack"))):
        run([os.path.join(ROOT, "scripts", "build.sh")])

    files = os.path.join(WORK, "files")
    os.makedirs(files, exist_ok=True)
    need = sum(size * MIB * (4 + len(whatIf)) for size in sizes)
    free = shutil.disk_usage(WORK).free
    if need > free * 0.9:
        raise SystemExit(f"needs about {need // MIB} MiB of disk under {WORK}; {free // MIB} MiB free")

    machine = machine_lines(build, args)
    print("\n".join(machine), flush=True)

    program = os.path.join(WORK, f"payload-{build}.exe")
    run([pair["compiler"], "-Os", "-s", "-static", "-mwindows", "-o", program,
         os.path.join(HERE, "peer", "payload.cpp")])
    variants = [("ours", stub)]
    for kib in whatIf:
        print(f"building a scratch launcher with {kib:g} KiB reads", flush=True)
        variants.append((f"ours-{kib:g}k", build_what_if(build, kib)))

    # Stub sizes: the shipped 32-bit forms, ours against the peer's x86 package less its payload.
    program32 = program
    if build != "win32":
        program32 = os.path.join(WORK, "payload-win32.exe")
        run(["i686-w64-mingw32-g++", "-Os", "-s", "-static", "-mwindows", "-o", program32,
             os.path.join(HERE, "peer", "payload.cpp")])
    probe = os.path.join(files, "size-probe.exe")
    make_payload(program32, MIB, probe)
    peerProbe = os.path.join(files, "peer-size-probe.exe")
    build_nsis("x86-ansi", probe, peerProbe)
    stubSizes = {"ours": os.path.getsize(stub32), "peer": os.path.getsize(peerProbe) - os.path.getsize(probe)}
    for name, path in variants[1:]:
        stubSizes[name] = os.path.getsize(path) if build == "win32" else None
    # Where the 64-bit pair runs, its own sizes too.
    pairSizes = None
    if build != "win32":
        pairProbe = os.path.join(files, "peer-size-probe-pair.exe")
        probePair = os.path.join(files, "size-probe-pair.exe")
        make_payload(program, MIB, probePair)
        build_nsis(pair["target"], probePair, pairProbe)
        pairSizes = {name: os.path.getsize(path) for name, path in variants}
        pairSizes["peer"] = os.path.getsize(pairProbe) - os.path.getsize(probePair)

    xvfb, display = wineenv.start_xvfb()
    env = wineenv.wine_environment(PREFIX, display)
    stamp = os.path.join(WORK, "stamp.txt")
    env["BENCH_STAMP"] = windows_path(stamp)
    results = {}
    bare = []
    try:
        wineenv.ensure_prefix(PREFIX, display)
        # One wineserver for the whole run, so that no run pays for starting it.
        subprocess.run([wineenv.WINESERVER, "-p"], env=env, check=False)
        temp = os.path.join(PREFIX, "drive_c", "users", pwd.getpwuid(os.getuid()).pw_name, "Temp")
        os.makedirs(temp, exist_ok=True)
        machine.append(processor_path(env, build, stub, files))
        print(machine[-1], flush=True)

        for size in sizes:
            payload = os.path.join(files, f"payload-{size}m.exe")
            make_payload(program, size * MIB, payload)
            packages = {}
            for name, stubPath in variants:
                packages[name] = os.path.join(files, f"{name}-{size}m.exe")
                build_ours(stubPath, payload, packages[name])
            packages["peer"] = os.path.join(files, f"peer-{size}m.exe")
            build_nsis(pair["target"], payload, packages["peer"])
            # Read once so that every run finds the files in the page cache.
            for path in list(packages.values()) + [payload]:
                with open(path, "rb") as f:
                    while f.read(8 * MIB):
                        pass
            if size == sizes[0]:
                bare_start(env, payload, stamp)
                bare = [bare_start(env, payload, stamp) for _ in range(args.runs)]
            names = [name for name, _ in variants] + ["peer"]
            for index in range(args.runs):
                order = names if index % 2 == 0 else list(reversed(names))
                for name in order:
                    if name == "peer":
                        figures = one_run(env, temp, packages[name], "payload.exe", stamp,
                                          [os.path.join(temp, "peer-bench")])
                    else:
                        figures = one_run(env, temp, packages[name], os.path.basename(packages[name]), stamp)
                    results.setdefault((size, name), []).append(figures)
                    print(f"{size:4d} MiB {name:9s} run {index + 1}: "
                          + ", ".join(f"{k} {v:.3f}" if isinstance(v, float) else f"{k} {v}"
                                      for k, v in figures.items()), flush=True)
            if not args.keep:
                for path in list(packages.values()) + [payload]:
                    os.unlink(path)
        if not args.keep:
            for path in os.listdir(files):
                os.unlink(os.path.join(files, path))
    finally:
        subprocess.run([wineenv.WINESERVER, "-k"], env=env, check=False)
        xvfb.kill()
        xvfb.wait()

    table = report(sizes, variants, results, stubSizes, pairSizes, bare)
    text = "\n".join(["# Launcher beside nsis (bench/peer_bench.py)", ""] + machine + [""] + table) + "\n"
    print()
    print("\n".join(table))
    # A table with scratch builds in it is not the shipped launcher's: it goes elsewhere.
    results_path = RESULTS if not whatIf else os.path.join(WORK, "what-if-results.md")
    with open(results_path, "w") as f:
        f.write(text)
    print(f"\nsaved to {os.path.relpath(results_path, ROOT)}")


def report(sizes, variants, results, stubSizes, pairSizes, bare):
    names = [name for name, _ in variants]
    head = "| measure | payload | " + " | ".join(names) + " | peer | " + \
        " | ".join(f"{n}/peer" for n in names) + " |"
    rule = "|" + "---|" * (3 + 2 * len(names))
    lines = [head, rule]

    def row(label, size, values, fmt):
        cells = [fmt(values.get(n)) for n in names + ["peer"]]
        ratios = [ratio(values.get(n), values.get("peer")) for n in names]
        lines.append(f"| {label} | {size} | " + " | ".join(cells) + " | " + " | ".join(ratios) + " |")

    row("stub size (32-bit forms)", "—", stubSizes, lambda v: "—" if v is None else fmt_bytes(v))
    if pairSizes:
        row("stub size (pair that ran)", "—", pairSizes, fmt_bytes)
    for size in sizes:
        def med(name, key):
            return median([r.get(key) for r in results.get((size, name), [])])
        label = f"{size} MiB"
        row("start → payload runs", label, {n: med(n, "payload") for n in names + ["peer"]}, fmt_seconds)
        row("start → copy begins", label, {n: med(n, "copyStart") for n in names + ["peer"]}, fmt_seconds)
        row("copy into Temp", label, {n: med(n, "copy") for n in names + ["peer"]}, fmt_seconds)
        row("copy throughput", label,
            {n: (size / med(n, "copy") if med(n, "copy") else None) for n in names + ["peer"]}, fmt_rate)
        row("throughput, start → payload", label,
            {n: (size / med(n, "payload") if med(n, "payload") else None) for n in names + ["peer"]}, fmt_rate)
        row("copy end → payload runs", label, {n: med(n, "afterCopy") for n in names + ["peer"]}, fmt_seconds)
        row("peak memory (VmHWM)", label, {n: med(n, "peakKiB") for n in names + ["peer"]}, fmt_kib)
        row("whole run", label, {n: med(n, "total") for n in names + ["peer"]}, fmt_seconds)

    lines.append("")
    lines.append(f"Wine's own cost of starting one process (the payload run directly, until it notes the "
                 f"time): median {fmt_seconds(median(bare))}. \"start → payload runs\" holds two such starts: "
                 "the package's and the payload's.")
    lines.append("")
    lines.append("The peer reads its whole file once for its CRC before it copies anything (in \"start → "
                 "copy begins\"); ours sums its checksum while it copies (in \"copy into Temp\"), so "
                 "\"start → payload runs\" is the figure to set side by side.")
    lines.append("")
    lines.append("Ratios are ours/peer: above 1 for times and memory means ours takes more; below 1 for "
                 "throughput means ours is slower. \"whole run\" is not like for like: ours holds its fixed "
                 "waits (2 s after the installer's first window before hiding its own, 2 s before "
                 "removing its workspace, probes every 200 ms); the peer ends as soon as its payload has.")
    for size in sizes:
        counts = {n: sum(1 for r in results.get((size, n), []) if "copy" in r) for n in names + ["peer"]}
        bad = {n: [r["exit"] for r in results.get((size, n), []) if r["exit"] != 0] for n in names + ["peer"]}
        notes = [f"{n}: copy seen in {c} of {len(results.get((size, n), []))} runs" for n, c in counts.items()]
        notes += [f"{n}: exit codes {b}" for n, b in bad.items() if b]
        lines.append(f"- {size} MiB: " + "; ".join(notes))
    peaks = {n: [median([r.get("peakKiB") for r in results.get((s, n), [])]) for s in sizes] for n in names + ["peer"]}
    if len(sizes) > 1:
        for n, p in peaks.items():
            if None not in p:
                grow = (p[-1] - p[0]) / 1024
                lines.append(f"- peak memory of {n}: {p[0] / 1024:.1f} MiB at {sizes[0]} MiB, "
                             f"{p[-1] / 1024:.1f} MiB at {sizes[-1]} MiB ({grow:+.1f} MiB)")
    return lines


if __name__ == "__main__":
    main()
