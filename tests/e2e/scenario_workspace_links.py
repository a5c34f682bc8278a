#!/usr/bin/env python3
"""tests/e2e/scenario_workspace_links.py: a link that the installer leaves in the
workspace, pointing to a folder outside it, goes without what it points to: that folder
and its files are intact after the run. Wine cannot remove a link to a non-empty folder
by any call, so there the run may end with ER2200 and a workspace that holds nothing but
the links; where the system can remove them, the workspace is gone and no box is shown."""
# e2e-timeout: 150
import os
import sys

import harness

OUTSIDE_FILES = {'keep.txt': 'the user\'s own file\n', 'sub/deeper.txt': 'also the user\'s\n'}
LINKS = ['top-link', '^$Setup/setup-link']


def scenario(bench):
    outside = bench.folder('outside')
    for name, text in OUTSIDE_FILES.items():
        (outside / name).parent.mkdir(parents=True, exist_ok=True)
        (outside / name).write_text(text)
    before = harness.tree(outside)

    tmp = bench.folder('tmp-links')
    package = bench.package()
    running = bench.start(package, tmp=harness.windows_path(tmp), temp=None, installer='hold', timeout=90)
    running.wait_for_event('installer', 'start', 60)
    workspaces = [p for p in tmp.iterdir() if p.is_dir()]
    bench.require(len(workspaces) == 1, 'one workspace in TMP while the installer runs, found %s' % workspaces)
    workspace = workspaces[0]
    for link in LINKS:
        os.symlink(str(outside), str(workspace / link))
    running.release()
    result = running.wait()

    bench.equal(result.exit_code, 0, 'exit code')
    bench.equal(harness.tree(outside), before, 'the folder the links point to')
    for name, text in OUTSIDE_FILES.items():
        path = outside / name
        bench.check(path.exists() and path.read_text() == text, 'the file %s outside the workspace' % name)
    if result.codes == ['ER2200']:
        bench.equal(result.boxes[0].subject, result.workspace, 'subject of ER2200')
        left = harness.tree(tmp)
        expected = sorted([workspace.name + '/', workspace.name + '/^$Setup/'] +
                          ['%s/%s' % (workspace.name, link) for link in LINKS])
        # The folder that held a link may go once its link could be removed.
        bench.check(set(left) <= set(expected) and all(workspace.name + '/' + l in left for l in LINKS[:1]),
                    'left in TMP after ER2200: only the workspace and its links, got %r' % left)
    else:
        bench.equal(result.codes, [], 'error boxes')
        bench.equal(harness.tree(tmp), [], 'left in TMP')
    # Links removed by hand, so that nothing outside is reached by the test's own clean-up.
    for path in sorted(tmp.rglob('*'), reverse=True):
        if path.is_symlink():
            path.unlink()


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
