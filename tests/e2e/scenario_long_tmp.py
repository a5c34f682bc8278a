#!/usr/bin/env python3
"""tests/e2e/scenario_long_tmp.py: a temporary directory whose path cannot hold a
workspace is refused at start-up (ER2002, or ER2003 where the system still gave a
path), exit code 1, and nothing is created; a long path that fits still works."""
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


def scenario(bench):
    package = bench.package()
    root = bench.folder('long')
    # Lengths of TMP: 254 leaves GetTempPathA room but not the workspace's name; 255 to
    # 258 make it report the size it would need; from 259 on it fails outright.
    for length in (254, 255, 258, 259, 300):
        folder = long_folder(root / str(length), length)
        label = 'TMP of %d characters' % length
        result = bench.run(package, tmp=harness.windows_path(folder), temp=harness.windows_path(folder), timeout=60)
        bench.equal(result.exit_code, 1, '%s: exit code' % label)
        bench.check(len(result.boxes) == 1 and result.codes[0] in ('ER2002', 'ER2003'),
                    '%s: expected one box ER2002 or ER2003, got %r' % (label, result.boxes))
        for box in result.boxes:
            bench.equal(box.message, harness.ERROR_TEXTS.get(box.code, ('?',))[0], '%s: message' % label)
            if box.code == 'ER2002':
                bench.equal(box.subject, package.name, '%s: subject of ER2002' % label)
        bench.equal(result.progress, None, '%s: progress window' % label)
        bench.equal([p for p in harness.tree(root / str(length)) if not p.endswith('/')], [],
                    '%s: files created below the long TMP' % label)

    # The same kind of path, short enough for the workspace and everything in it.
    folder = long_folder(root / 'fits', 200)
    result = bench.run(package, tmp=harness.windows_path(folder), temp=harness.windows_path(folder),
                       installer='close-after=300')
    bench.finished(result, 'TMP of 200 characters')
    bench.check(result.workspace and result.workspace.startswith(harness.windows_path(folder) + '\\'),
                'TMP of 200 characters: workspace %r not in it' % result.workspace)
    bench.equal(harness.tree(folder), [], 'TMP of 200 characters: left in TMP')


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
