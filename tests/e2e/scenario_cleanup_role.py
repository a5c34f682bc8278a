#!/usr/bin/env python3
"""tests/e2e/scenario_cleanup_role.py: a "+" anywhere after the program name makes the
process a clean-up instance: no workspace, no window, exit code 0 at once; started by
hand, without the handle of a setup run that has ended, it deletes nothing."""
import sys

import harness


def scenario(bench):
    package = bench.package()
    quoted = '"%s"' % harness.windows_path(package)
    cases = [
        ('"+" alone', quoted + ' +'),
        ('"+" inside a word', quoted + ' x+y'),
        ('a number after "+"', quoted + ' +1234'),
        ('"+" right after the quoted name', quoted + '+'),
    ]
    for label, command in cases:
        result = bench.run(command, timeout=30)
        bench.equal(result.timed_out, False, '%s: killed after its time-out' % label)
        bench.equal(result.exit_code, 0, '%s: exit code' % label)
        bench.equal(result.codes, [], '%s: error boxes' % label)
        bench.equal(result.progress, None, '%s: progress window' % label)
        bench.equal(result.events('extractor', 'start'), [], '%s: payload started' % label)
        bench.equal(bench.workspaces(), [], '%s: left in TMP' % label)
        bench.check(package.exists(), '%s: the package file was deleted' % label)
        bench.equal(harness.tree(bench.drive_root), [], '%s: written to the root of the current drive' % label)
        bench.expect_no_processes()


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
