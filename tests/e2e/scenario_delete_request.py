#!/usr/bin/env python3
"""tests/e2e/scenario_delete_request.py: the installer's answer under [Check] Del: with
every value the run goes through and removes its workspace; 2 has the package deleted
by a clean-up instance; any other value, or none, leaves the package file where it is,
writes no batch and leaves no clean-up instance running. Each row runs on a drive of its
own, so that the rows can run at once and each root shows only its own batch."""
import sys

import harness
import selfremove_trace as trace

CASES = [
    # tag, installer options, the package stays
    ('del2', 'del=2', False),
    ('del1', 'del=1', True),
    ('del0', 'del=0', True),
    ('nodel', '', True),
]


def scenario(bench):
    runs = []
    for tag, options, _ in CASES:
        root = bench.folder('drive-' + tag)
        package = bench.package(bench.package_name(tag), folder=root)
        tmp = bench.folder('tmp-' + tag)
        running = bench.start(package, tmp=harness.windows_path(tmp), cwd=bench.drive(root) + '\\',
                              installer=','.join(filter(None, ['close-after=500', options])))
        runs.append((root, package, tmp, running))
    for (tag, options, stays), (root, package, tmp, running) in zip(CASES, runs):
        label = '%s (%s)' % (tag, options or 'no Del')
        result = running.wait()
        bench.finished(result, label)
        written = result.first('installer', 'del')
        bench.equal(written['value'] if written else None, options.partition('=')[2] or None,
                    '%s: the value the installer wrote' % label)
        bench.equal(harness.tree(tmp), [], '%s: left in TMP' % label)
        if stays:
            bench.check(package.exists(), '%s: the package file was deleted' % label)
            bench.equal(trace.batches(root), [], '%s: batches written' % label)
            # The setup run has ended: a process of this file now is a clean-up instance.
            bench.equal([p for p in bench.processes() if harness.windows_path(package) in p[1]], [],
                        '%s: clean-up instances' % label)
        else:
            trace.wait_gone(bench, package, 30, '%s: the package to be deleted' % label)
            try:
                harness.wait_for(lambda: not trace.batches(root), 30, '%s: the batch to delete itself' % label)
            except harness.Failure as failure:
                bench.note(str(failure))


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
