#!/usr/bin/env python3
"""tests/e2e/scenario_folder_package.py: a package built from a folder with our extractor
unpacks exactly: nested folders, an empty folder, a read-only file, a 64 MiB file and a
Japanese name (code page 932). The installer fixture checks every sibling the moment it
starts, so a file still missing or incomplete then fails the test; the run ends cleanly
and leaves nothing in TMP. Temporary files an interrupted run left under the names the
extractor uses are replaced."""
# e2e-timeout: 300
import subprocess
import sys

import folder_support
import harness
from package_layout import payload_of  # harness put scripts/ on the path

JAPANESE = '\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb.txt'


def stale_temporaries(bench):
    """The extractor started on its own where an interrupted run left a temporary file,
    longer than the new content, under each name it would use first: none of them is
    the run's own, so every one stays as it was; each file is written under another free
    name, and the folder comes out exact beside them."""
    files = {'alpha.txt': b'alpha\r\n' * 50, 'beta.bin': folder_support.pattern(5000, 7),
             'Setup.ini': b'[Fixture]\r\nName=stale\r\n'}
    source = folder_support.make_folder(bench, bench.folder('stale-app'), files)
    package = folder_support.package(bench, source, name=bench.package_name('stale'))
    work = bench.folder('stale-run')
    program = work / 'payload.exe'
    program.write_bytes(payload_of(package))
    target = work / '^$Setup'
    target.mkdir()
    expected = harness.tree(source)
    left_over = ['~sfx%08x.tmp' % index for index in range(len(expected))]
    for name in left_over:
        (target / name).write_bytes(b'left over ' * 20000)
    try:
        code = bench.wine(str(program), cwd=work, timeout=60).returncode
    except subprocess.TimeoutExpired:
        code = 'no end within 60 s (an error box?)'
    bench.equal(code, 0, 'stale temporaries: the extractor\'s exit code')
    bench.equal(harness.tree(target), sorted(expected + left_over), 'stale temporaries: the unpacked folder')
    for name in left_over:
        bench.check((target / name).read_bytes() == b'left over ' * 20000,
                    'stale temporaries: %s, not the run\'s own, was changed' % name)
    for name in expected:
        if (target / name).is_file():
            bench.check((target / name).read_bytes() == (source / name).read_bytes(),
                        'stale temporaries: %s differs from the packed file' % name)


def scenario(bench):
    stale_temporaries(bench)
    files = {
        'docs/readme.txt': b'read me\r\n' * 300,
        'docs/deep/er/data.bin': folder_support.pattern(300000, 3),
        'empty': None,
        'locked.txt': b'read-only content',
        'big/large.bin': folder_support.pattern(64 << 20, 5),
        'docs/' + JAPANESE: 'Japanese name'.encode() * 10,
        'Setup.ini': b'[Fixture]\r\nName=folder\r\n',
    }
    source = folder_support.make_folder(bench, bench.folder('app'), files, readonly=['locked.txt'])
    package = folder_support.package(bench, source, options=['--codepage', '932'])
    result = bench.run(package, installer='close-after=300', locale='ja', watch=bench.tmp, timeout=180)
    bench.finished(result, 'the run')
    check = result.first('installer', 'start') and result.first('installer', 'check')
    if bench.check(check, 'the installer did not check its folder'):
        bench.equal(check['bad'], '0', 'files wrong when the installer started (first: %s)' % check['first'])
        bench.equal(check['files'], str(len([p for p, v in files.items() if v is not None and p != 'Setup.ini'])),
                    'files checked')
    bench.equal(result.first('installer', 'start')['fixture-name'] if result.first('installer', 'start') else None,
                'folder', 'the packed Setup.ini')
    # Seen by the launcher while the run went: the empty folder was there too.
    bench.check(result.seen(lambda listing: any(item.endswith('^$Setup/empty/') for item in listing)),
                'the empty folder never appeared in the workspace')
    bench.equal(harness.tree(bench.tmp), [], 'left in TMP')


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
