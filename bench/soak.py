#!/usr/bin/env python3
"""bench/soak.py: many whole setup runs back to back under Wine, then a check that none
of them left anything behind.

    bench/soak.py [--runs 200] [--build win32|win64] [--seed N]

Each run is one of four kinds, mixed by --seed: "normal" (the installer closes its
window, no deletion), "del" (the installer writes [Check] Del=2: the package must be
deleted afterwards, on the NT family through "\\delus.bat" in the drive root), "corrupt"
(one flipped payload byte: ER2305, dismissed, exit code 2305, no workspace left) and
"second" (a second start under the same file name while the first is held in its
installer: ER2001, exit code 1, the first goes through). At the end: nothing in TMP or
in the drive root, every package present or gone as it should be, no process of ours
alive. Prints counts, times per kind (the package process's life as the watcher saw
it) and every failure; exit code 0 only when all is well. Times are figures, never
checks.

Uses the end-to-end bench (tests/e2e/harness.py) with its own Wine prefix and Xvfb under
build/soak/, on a copy of the build's binaries taken at the start, so that a rebuild
during the soak cannot change what runs. Per-run detail goes to build/soak/soak.log.
"""
import argparse
import ctypes
import math
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / 'tests' / 'e2e'))
sys.path.insert(0, str(ROOT / 'scripts'))
import harness  # noqa: E402
import selfremove_trace as trace  # noqa: E402
import inotify  # noqa: E402
import wineenv  # noqa: E402

WORK = ROOT / 'build' / 'soak'
KINDS = ('normal', 'del', 'corrupt', 'second')
# The batch retries a package it cannot delete for about a minute before giving up.
GONE_TIMEOUT = 90
SETTLE_TIMEOUT = 15
class FolderWatch:
    """Names created and deleted in one folder, through inotify: the batch lives for a
    moment only, and polling could miss it."""

    def __init__(self, folder):
        self.fd = inotify.open_watch()
        if inotify.add_watch(self.fd, folder, inotify.IN_CREATE | inotify.IN_MOVED_TO | inotify.IN_DELETE) < 0:
            raise OSError(ctypes.get_errno(), 'inotify on %s' % folder)

    def drain(self):
        seen = []
        while True:
            events = inotify.read_events(self.fd)
            if not events:
                return seen
            seen += [('deleted' if mask & inotify.IN_DELETE else 'created', name.lower())
                     for _, mask, name in events]


def life(result):
    """Seconds the package process lived, as the watcher saw it."""
    if result.start_tick is None or result.end_tick is None:
        return None
    return ((result.end_tick - result.start_tick) & 0xFFFFFFFF) / 1000.0


def snapshot(build):
    """Copies what the bench needs of both Windows trees and sfxpack under WORK/bin."""
    needed = [ROOT / 'build' / b / p for b in {build, 'win64'} for p in ('launcher.exe', 'fixtures/runner.exe')]
    needed.append(ROOT / 'build' / 'native' / 'sfxpack')
    if not all(p.exists() for p in needed):
        subprocess.run([str(ROOT / 'scripts' / 'build.sh')], check=True)
    bin_dir = WORK / 'bin'
    shutil.rmtree(bin_dir, ignore_errors=True)
    for tree in ('win32', 'win64'):
        source = ROOT / 'build' / tree
        (bin_dir / tree / 'fixtures').mkdir(parents=True)
        if (source / 'launcher.exe').exists():
            shutil.copy2(source / 'launcher.exe', bin_dir / tree)
        for item in (source / 'fixtures').glob('*.*') if (source / 'fixtures').exists() else ():
            if item.suffix in ('.exe', '.dll'):
                shutil.copy2(item, bin_dir / tree / 'fixtures')
    shutil.copy2(ROOT / 'build' / 'native' / 'sfxpack', bin_dir / 'sfxpack')
    return bin_dir


class Soak:
    def __init__(self, bench, rng):
        self.bench = bench
        self.rng = rng
        self.packages = bench.folder('packages')
        self.root = FolderWatch(bench.drive_root)
        self.stay, self.go = [], []
        self.exits = []     # (label, expected, actual)

    def run(self, package, expected, label, **options):
        return self.finish(self.bench.start(package, **options), expected, label)

    def finish(self, running, expected, label):
        """Waits for a run and checks its exit code; a run without a report counts as a
        wrong one."""
        entry = [label, expected, 'no report']
        self.exits.append(entry)
        result = running.wait()
        entry[2] = result.exit_code
        self.bench.equal(result.exit_code, expected, '%s: exit code' % label)
        self.bench.equal(result.timed_out, False, '%s: killed after its time-out' % label)
        return result

    def normal(self, package, label):
        self.stay.append(package)
        result = self.run(package, 0, label, installer='close-after=300')
        self.bench.equal(result.codes, [], '%s: error boxes' % label)
        self.bench.check(result.first('installer', 'closed'), '%s: the installer never closed its window' % label)
        return life(result), None

    def delete(self, package, label):
        self.go.append(package)
        self.root.drain()
        result = self.run(package, 0, label, installer='del=2,close-after=300')
        self.bench.equal(result.codes, [], '%s: error boxes' % label)
        written = result.first('installer', 'del')
        self.bench.equal(written and written['value'], '2', '%s: Del the installer wrote' % label)
        harness.wait_for(lambda: not package.exists(), GONE_TIMEOUT, '%s: the package to go' % label, 0.02)
        gone = ((harness.tick() - result.end_tick) & 0xFFFFFFFF) / 1000.0 if result.end_tick else None
        harness.wait_for(lambda: not trace.batches(self.bench.drive_root), GONE_TIMEOUT,
                         '%s: the batch to delete itself' % label)
        seen = self.root.drain()
        made = {name for kind, name in seen if kind == 'created' and trace.BATCH_NAME.fullmatch(name)}
        removed = {name for kind, name in seen if kind == 'deleted' and trace.BATCH_NAME.fullmatch(name)}
        self.bench.check(len(made) == 1 and made == removed,
                         '%s: one batch was not written and removed in the drive root (saw %s)' % (label, seen))
        return life(result), gone

    def corrupt(self, package, label):
        self.stay.append(package)
        image = self.bench.launcher.stat().st_size
        payload = self.bench.extractor.stat().st_size
        # Only whole 16-byte groups of the payload are checksummed.
        offset = image + 256 + self.rng.randrange(payload // 16 * 16)
        data = bytearray(package.read_bytes())
        data[offset] ^= 0x20
        package.write_bytes(bytes(data))
        result = self.run(package, 2305, label, ok_delay=200, timeout=60)
        self.bench.equal(result.codes, ['ER2305'], '%s: error boxes (byte at %d flipped)' % (label, offset))
        self.bench.check(all(b.ok_tick for b in result.boxes), '%s: a box was not dismissed' % label)
        self.bench.equal(result.events('extractor'), [], '%s: the payload ran' % label)
        return life(result), None

    def second(self, package, label):
        self.stay.append(package)
        other = package
        if self.rng.random() < 0.5:
            # The mutex goes by file name: the same name in another folder is refused too.
            other = self.bench.folder('elsewhere-' + label.split()[0]) / package.name
            shutil.copyfile(package, other)
            self.stay.append(other)
        first = self.bench.start(package, installer='hold', timeout=120)
        refused = None
        try:
            first.wait_for_event('installer', 'window', 60)
            before = self.bench.workspaces()
            result = self.run(other, 1, label + ' (second start)', timeout=60)
            self.bench.equal(result.codes, ['ER2001'], '%s: error boxes of the second start' % label)
            self.bench.equal(result.events('extractor'), [], '%s: the second start ran the payload' % label)
            self.bench.equal(self.bench.workspaces(), before, '%s: workspaces after the second start' % label)
            refused = life(result)
        finally:
            first.release()
            result = self.finish(first, 0, label + ' (first)')
        self.bench.equal(result.codes, [], '%s: error boxes of the first' % label)
        self.bench.check(result.first('installer', 'closed'), '%s: the first one\'s installer did not close' % label)
        return life(result), refused

    def one(self, index, kind):
        """Runs one; returns (life, extra figure, failures)."""
        label = '%03d %s' % (index, kind)
        package = self.bench.package(self.bench.package_name('%03d-%s' % (index, kind)), folder=self.packages)
        failures_before = len(self.bench.failures)
        times = (None, None)
        try:
            times = getattr(self, {'del': 'delete'}.get(kind, kind))(package, label)
        except harness.Failure as failure:
            self.bench.note(str(failure))
        self.bench.equal(self.bench.workspaces(), [], '%s: left in TMP' % label)
        self.settle(label)
        return times[0], times[1], self.bench.failures[failures_before:]

    def settle(self, label):
        """Waits for this run's processes to end; kills stragglers so that the next run
        starts clean (the failure is kept)."""
        try:
            harness.wait_for(lambda: not self.bench.processes(), SETTLE_TIMEOUT, 'processes to end', 0.1)
        except harness.Failure:
            left = self.bench.processes()
            self.bench.note('%s: processes still alive %d s after the run: %s' % (label, SETTLE_TIMEOUT, left))
            for pid, _ in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass


def p95(values):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(0.95 * len(ordered)) - 1)]


def figures_line(name, values, count=None, failed=None):
    values = [v for v in values if v is not None]
    head = '%-26s' % name + ('%6s %7s' % (count, failed) if count is not None else ' ' * 14)
    if not values:
        return head + '        -        -        -'
    return head + ' %8.1f %8.2f %8.2f' % (sum(values), statistics.median(values), p95(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--runs', type=int, default=200)
    parser.add_argument('--build', choices=harness.BUILDS,
                        help='default: win32 where this machine runs 32-bit code, else win64')
    parser.add_argument('--seed', type=int, help='for the mix of kinds and the flipped bytes (default: from the clock)')
    args = parser.parse_args()
    build = args.build or ('win32' if wineenv.runs_32bit() else 'win64')
    seed = args.seed if args.seed is not None else int(time.time()) % 1000000
    rng = random.Random(seed)
    kinds = [KINDS[i % len(KINDS)] for i in range(args.runs)]
    rng.shuffle(kinds)

    WORK.mkdir(parents=True, exist_ok=True)
    bin_dir = snapshot(build)
    state_path = WORK / 'state.json'
    if harness.command_setup(argparse.Namespace(
            state=str(state_path), work=str(WORK / 'run'), win32=str(bin_dir / 'win32'),
            win64=str(bin_dir / 'win64'), sfxpack=str(bin_dir / 'sfxpack'))) != 0:
        harness.command_cleanup(argparse.Namespace(state=str(state_path)))
        return 1
    state = harness.load_state(state_path)
    if not state['builds'][build]['runs']:
        print('soak: the %s build does not run here: %s' % (build, state['builds'][build]['reason']))
        harness.command_cleanup(argparse.Namespace(state=str(state_path)))
        return 1

    out = sys.stdout
    log = open(WORK / 'soak.log', 'w', encoding='utf-8')
    records, final = [], []
    started = time.monotonic()
    bench = harness.Bench(state, build, 'soak')
    print('soak: %d runs of the %s build, seed %d; detail in %s' % (args.runs, build, seed, log.name), flush=True)
    try:
        soak = Soak(bench, rng)
        sys.stdout = log    # the bench reports every run at length
        for index, kind in enumerate(kinds, 1):
            print('==== run %d: %s' % (index, kind), flush=True)
            seconds, extra, failures = soak.one(index, kind)
            records.append((kind, seconds, extra, failures))
            print('%4d/%d %-8s %s %s' % (index, args.runs, kind, '%6.2f s' % seconds if seconds else '     - s',
                                         'ok' if not failures else 'FAILED: ' + failures[0].strip()), file=out, flush=True)

        # What must hold once every run is over.
        soak.settle('after all runs')
        final += ['left in TMP: %s' % bench.workspaces()] if bench.workspaces() else []
        final += ['left in the drive root: %s' % harness.tree(bench.drive_root)] if harness.tree(bench.drive_root) else []
        final += ['package gone that should stay: %s' % p for p in soak.stay if not p.exists()]
        final += ['package left that should have gone: %s' % p for p in soak.go if p.exists()]
        final += ['exit code of %s: expected %s, got %s' % tuple(e) for e in soak.exits if e[1] != e[2]]
        final += [f for f in bench.failures[sum(len(r[3]) for r in records):]]
    finally:
        sys.stdout = out
        log.close()
        bench.close()
        harness.command_cleanup(argparse.Namespace(state=str(state_path)))

    failed = [(i, r) for i, r in enumerate(records, 1) if r[3]]
    print('\nsoak: %d runs of the %s build (seed %d) in %.0f s; times are the package process\'s life'
          % (len(records), build, seed, time.monotonic() - started))
    print('%-26s%6s %7s %8s %8s %8s' % ('kind', 'runs', 'failed', 'total s', 'median s', 'p95 s'))
    for kind in KINDS:
        mine = [r for r in records if r[0] == kind]
        print(figures_line(kind, [r[1] for r in mine], len(mine), sum(1 for r in mine if r[3])))
    print(figures_line('del: end -> package gone', [r[2] for r in records if r[0] == 'del']))
    print(figures_line('second: refused start', [r[2] for r in records if r[0] == 'second']))
    print('exit codes as expected: %d of %d' % (sum(1 for e in soak.exits if e[1] == e[2]), len(soak.exits)))
    print('packages: %d of %d that should stay are there; %d of %d that should go are gone'
          % (sum(p.exists() for p in soak.stay), len(soak.stay), sum(not p.exists() for p in soak.go), len(soak.go)))
    print('final checks: %s' % ('all hold' if not final else '%d failed' % len(final)))
    for line in final:
        print('  FINAL: ' + line)
    print('failed runs: %d' % len(failed))
    for index, (kind, _, _, failures) in failed:
        for reason in failures:
            print('  run %d (%s): %s' % (index, kind, reason.strip()))
    return 0 if not failed and not final and len(records) == args.runs else 1


if __name__ == '__main__':
    sys.exit(main())
