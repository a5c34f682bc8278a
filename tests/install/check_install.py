#!/usr/bin/env python3
"""Installs the native build tree into a scratch prefix with `cmake --install`, then checks
that sfxpack, its manual and the shipped stub and extractor are there, and that the
installed sfxpack builds a folder package with the installed stub and the extractor it
finds by itself, which it then verifies."""
import os
import shutil
import subprocess
import sys
from pathlib import Path


def main(build, work):
    work = Path(work)
    shutil.rmtree(work, ignore_errors=True)
    prefix = work / 'prefix'
    done = subprocess.run(['cmake', '--install', build, '--prefix', str(prefix)], capture_output=True, text=True)
    if done.returncode:
        print('FAIL: cmake --install: %s%s' % (done.stdout, done.stderr))
        return 1
    expected = ['bin/sfxpack', 'share/man/man1/sfxpack.1', 'share/sfxpack/win32/launcher.exe',
                'share/sfxpack/win32/extractor.exe']
    problems = ['%s not installed' % name for name in expected if not (prefix / name).is_file()]
    if not problems:
        folder = work / 'app'
        folder.mkdir()
        (folder / 'Setup.exe').write_bytes(b'MZ' + bytes(300))
        sfxpack = str(prefix / 'bin' / 'sfxpack')
        package = str(work / 'setup.exe')
        runs = [[sfxpack, 'build', '--stub', str(prefix / 'share/sfxpack/win32/launcher.exe'), '--dir', str(folder),
                 '-o', package],
                [sfxpack, 'verify', package], [sfxpack, '--version']]
        for run in runs:
            done = subprocess.run(run, capture_output=True, text=True)
            if done.returncode:
                problems.append('%s: exit code %d: %s%s' % (' '.join(run[1:2]), done.returncode, done.stdout,
                                                           done.stderr))
    for problem in problems:
        print('FAIL: ' + problem)
    if not problems:
        print('OK: installed, and the installed sfxpack builds and verifies a folder package')
        shutil.rmtree(work, ignore_errors=True)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1], sys.argv[2]))
