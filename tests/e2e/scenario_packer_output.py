#!/usr/bin/env python3
"""tests/e2e/scenario_packer_output.py: the Windows sfxpack of this build, under Wine, refuses
an output it must not write exactly as the Linux one does, before anything is read or
written: inside the folder being packed (over the publisher's Setup.exe, or a new name
there, which the package would carry half-written), a hard link of one of the folder's
files, the stub, the extractor. Both run in the test's folder with the same relative
paths, so their words are compared as they are; the exit code is 1 (refused input) and
nothing changes or is left behind."""
# e2e-timeout: 240
import os
import shutil
import subprocess
import sys
import zlib
from pathlib import Path

import folder_support
import harness

FOLDER_REFUSAL = "output '%s' lies inside the folder 'app' being packed"
INPUT_REFUSAL = "output '%s' is the input '%s'"


def snapshot(root):
    """Every name below root with its size and CRC-32 (None for a folder)."""
    return {str(path.relative_to(root)): None if path.is_dir() else (path.stat().st_size, zlib.crc32(path.read_bytes()))
            for path in sorted(Path(root).rglob('*'))}


def snapshot_of(root, names):
    return [(name, snapshot(root)[name]) for name in names]


def scenario(bench):
    source = folder_support.make_folder(bench, bench.folder('app'), {'docs/readme.txt': b'read me\r\n' * 50})
    shutil.copyfile(bench.launcher, bench.dir / 'launcher.exe')
    shutil.copyfile(bench.build_dir / 'extractor.exe', bench.dir / 'extractor.exe')
    os.link(source / 'docs' / 'readme.txt', bench.dir / 'readme-copy.txt')
    inputs = ('launcher.exe', 'extractor.exe', 'readme-copy.txt')
    rows = [
        ('app/Setup.exe', FOLDER_REFUSAL % 'app/Setup.exe'),
        ('app/new.exe', FOLDER_REFUSAL % 'app/new.exe'),
        ('app/docs/new.exe', FOLDER_REFUSAL % 'app/docs/new.exe'),
        ('readme-copy.txt', "output 'readme-copy.txt' is a file of the folder 'app' being packed, by another name"),
        ('launcher.exe', INPUT_REFUSAL % ('launcher.exe', 'launcher.exe')),
        ('extractor.exe', INPUT_REFUSAL % ('extractor.exe', 'extractor.exe')),
    ]
    folder_before = snapshot(source)
    inputs_before = snapshot_of(bench.dir, inputs)
    tools = (('sfxpack', [bench.state['sfxpack']]), ('sfxpack.exe', [str(bench.build_dir / 'sfxpack.exe')]))
    for output, message in rows:
        for name, tool in tools:
            line = tool + ['build', '--stub', 'launcher.exe', '--extractor', 'extractor.exe', '--dir', 'app',
                           '-o', output]
            if name == 'sfxpack':
                done = subprocess.run(line, cwd=str(bench.dir), stdin=subprocess.DEVNULL, capture_output=True,
                                      timeout=120)
            else:
                done = bench.wine(*line, timeout=120)
            first = done.stderr.decode('utf-8', 'replace').replace('\r\n', '\n').split('\n')[0]
            label = '%s build -o %s' % (name, output)
            bench.equal((done.returncode, first), (1, 'sfxpack: ' + message), label)
            bench.equal(snapshot(source), folder_before, '%s: the folder changed' % label)
            bench.equal(snapshot_of(bench.dir, inputs), inputs_before, '%s: an input changed' % label)
            left = sorted(p.name for p in bench.dir.rglob('*.sfxpack-partial*'))
            bench.equal(left, [], '%s: left behind' % label)


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
