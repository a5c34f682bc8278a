#!/usr/bin/env python3
"""bench/names_bench.py: how `sfxpack build --dir` scales with the number of names.

Folders of N empty files (names of mixed case, spread over folders of 1000) and a
Setup.exe are built with build/native/sfxpack; prints each build's time (median of
--runs) and its ratio to the smallest N's per name, as figures only (nothing asserts a
time, no test uses this). The case check keys every name in a hash table, so the time
per name should stay close to flat as N grows; compared in pairs, it grew with N.

    bench/names_bench.py [--counts 10000,40000,160000] [--runs 3]

Scratch files under build/names-bench/.
"""
import argparse
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def make_folder(folder, count):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    (folder / 'Setup.exe').write_bytes(b'MZ' + bytes(100))
    for i in range(count):
        sub = folder / ('Part%03d' % (i // 1000))
        if i % 1000 == 0:
            sub.mkdir()
        (sub / ('File%06d.%s' % (i, 'TXT' if i % 2 else 'dat'))).touch()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--counts', default='10000,40000,160000')
    parser.add_argument('--runs', type=int, default=3)
    args = parser.parse_args()
    program = ROOT / 'build' / 'native' / 'sfxpack'
    stub = ROOT / 'build' / 'win32' / 'launcher.exe'
    extractor = ROOT / 'build' / 'win32' / 'extractor.exe'
    scratch = ROOT / 'build' / 'names-bench'
    first = None
    print('%10s %10s %14s %8s' % ('names', 'build s', 'us per name', 'ratio'))
    for count in [int(c) for c in args.counts.split(',')]:
        folder = scratch / 'folder'
        make_folder(folder, count)
        times = []
        for _ in range(args.runs):
            output = scratch / 'setup.exe'
            output.unlink(missing_ok=True)
            start = time.monotonic()
            subprocess.run([str(program), 'build', '--stub', str(stub), '--extractor', str(extractor),
                            '--dir', str(folder), '-o', str(output)], check=True, stdout=subprocess.DEVNULL)
            times.append(time.monotonic() - start)
        median = statistics.median(times)
        per_name = median / count * 1e6
        first = first or per_name
        print('%10d %10.2f %14.1f %8.2f' % (count, median, per_name, per_name / first))
    shutil.rmtree(scratch, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
