#!/usr/bin/env python3
"""tests/e2e/scenario_long_tmp.py: a temporary directory whose path cannot hold a
workspace and what the run makes in it is refused at start-up (ER2002 where the system
gave no usable path, ER2003 where the workspace or the paths below it would not fit),
exit code 1, and nothing is created; a long path that fits still works."""
import sys

import harness


def long_folder(base, length):
    """A real folder below base whose Windows path has exactly length characters."""
    path = base
    while True:
        rest = length - len(harness.windows_path(path))
        if rest == 0:
            break
        if rest < 2:
            raise ValueError('base path too long for %d characters' % length)
        # Each piece costs a backslash; never leave a rest of 1, which no piece fits.
        piece = rest - 1 if rest <= 101 else (100 if rest - 101 != 1 else 99)
        path = path / ('d' * piece)
    path.mkdir(parents=True, exist_ok=True)
    return path


# The workspace's name adds 9 to 12 characters to TMP (the system's unique number has 1
# to 4 hex digits), and the run makes "\^$Setup\Setup.exe" (18) and "\" + the package's
# name below it; a path holds at most 259 characters. Rows are chosen clear of the
# boundaries, so that the number of digits cannot change the outcome.
LONG_NAME = 'x' * 56 + '.exe'
CASES = [
    # TMP length, package name (None: the test's own), expected code
    (300, None, 'ER2002'),   # GetTempPathA fails outright
    (259, None, 'ER2002'),
    (258, None, 'ER2002'),   # 255 to 258: it reports the size it would need
    (255, None, 'ER2002'),
    (254, None, 'ER2003'),   # room for TMP, not for the workspace's name
    (245, None, 'ER2003'),   # room for the workspace, not for the installer below it
    (233, None, 'ER2003'),
    (210, LONG_NAME, 'ER2003'),   # room for the installer, not for the payload's name
]


def scenario(bench):
    root = bench.folder('long')
    for length, name, code in CASES:
        package = bench.package(name)
        folder = long_folder(root / str(length), length)
        before = harness.tree(root / str(length))
        label = 'TMP of %d characters, package name of %d' % (length, len(package.name))
        result = bench.run(package, tmp=harness.windows_path(folder), temp=harness.windows_path(folder), timeout=60)
        bench.equal(result.exit_code, 1, '%s: exit code' % label)
        bench.equal(result.codes, [code], '%s: error boxes' % label)
        for box in result.boxes:
            bench.equal(box.message, harness.ERROR_TEXTS.get(box.code, ('?',))[0], '%s: message' % label)
            if box.code == 'ER2002':
                bench.equal(box.subject, package.name, '%s: subject of ER2002' % label)
            elif length < 254:
                # The workspace path that was tried.
                bench.check(box.subject.startswith(harness.windows_path(folder) + '\\'),
                            '%s: subject of ER2003 %r is not a path in TMP' % (label, box.subject))
        bench.equal(result.progress, None, '%s: progress window' % label)
        bench.equal(harness.tree(root / str(length)), before, '%s: below the long TMP after the run' % label)

    # The same kind of path, short enough for the workspace and everything in it (the
    # extractor fixture writes "Setup.exe.part" first).
    package = bench.package()
    folder = long_folder(root / 'fits', 220)
    result = bench.run(package, tmp=harness.windows_path(folder), temp=harness.windows_path(folder),
                       installer='close-after=300')
    bench.finished(result, 'TMP of 220 characters')
    bench.check(result.workspace and result.workspace.startswith(harness.windows_path(folder) + '\\'),
                'TMP of 220 characters: workspace %r not in it' % result.workspace)
    bench.equal(harness.tree(folder), [], 'TMP of 220 characters: left in TMP')


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
