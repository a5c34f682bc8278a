#!/usr/bin/env python3
"""tests/e2e/scenario_workspace_location.py: the workspace is made in the temporary
directory that TMP (before TEMP) names, in the Windows directory when neither is set,
under a name from the first three characters of the package's file name; it exists
while the run lasts and is gone afterwards."""
import re
import sys
from pathlib import Path

import harness


def scenario(bench):
    tmp_folder = bench.folder('tmp-var')
    temp_folder = bench.folder('temp-var')
    windows = Path(bench.state['prefix']) / 'drive_c' / 'windows'
    cases = [
        # label, TMP, TEMP, (Windows folder, Unix folder) where the workspace must be
        ('TMP and TEMP set', harness.windows_path(tmp_folder), harness.windows_path(temp_folder),
         (harness.windows_path(tmp_folder), tmp_folder)),
        ('only TEMP set', None, harness.windows_path(temp_folder),
         (harness.windows_path(temp_folder), temp_folder)),
        ('neither set', None, None, ('C:\\windows', windows)),
    ]
    runs = []
    for number, (label, tmp, temp, (_, unix_parent)) in enumerate(cases):
        package = bench.package(bench.package_name(str(number)))
        runs.append((package, bench.start(package, tmp=tmp, temp=temp, installer='close-after=800',
                                          watch=unix_parent)))

    for (label, _, _, (win_parent, unix_parent)), (package, running) in zip(cases, runs):
        result = running.wait()
        bench.finished(result, label)
        workspace = result.workspace
        if not bench.check(workspace, '%s: the payload extractor ran' % label):
            continue
        parent, _, name = workspace.rpartition('\\')
        bench.equal(parent.lower(), win_parent.lower(), '%s: folder of the workspace' % label)
        bench.check(re.fullmatch(re.escape(package.name[:3]) + r'[0-9a-f]{1,4}\.tmp', name, re.IGNORECASE),
                    '%s: workspace name %r is not the first three characters of %r and a number'
                    % (label, name, package.name))
        bench.check(result.seen(lambda listing: name + '/' in listing, until=result.end_tick),
                    '%s: the workspace %s was never seen during the run' % (label, workspace))
        bench.check(not (unix_parent / name).exists(), '%s: workspace %s left behind' % (label, workspace))
        bench.equal(result.first('installer', 'start')['self'] if result.first('installer', 'start') else None,
                    harness.windows_path(package), '%s: package path handed to the installer' % label)
    bench.equal(harness.tree(bench.tmp), [], 'the test\'s default TMP folder, not used by any case')


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
