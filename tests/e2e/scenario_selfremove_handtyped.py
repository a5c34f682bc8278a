#!/usr/bin/env python3
"""tests/e2e/scenario_selfremove_handtyped.py: a "+" typed by hand selects the clean-up
role, but a value that is not the handle of a setup run that has ended deletes nothing:
the instance ends at once with exit code 0, writes no batch, makes no workspace and
leaves the package alone. Small values are real handles of other kinds in a fresh
process; 2147483647 and -1 stand for the process itself."""
# e2e-timeout: 150
import sys

import harness
import selfremove_trace as trace

ARGUMENTS = ['+', '+123', '+-1', '+0', '+abc', '+ 2147483647', '+99999999999', '+-2',
             'x+4', '+8', '+12', '+16', '+20', '+24', '+28', '+32', '+36', '+40', '+44', '+48', '+64', '+140']


def scenario(bench):
    root = bench.drive_root
    package = bench.package(folder=root)
    for arguments in ARGUMENTS:
        result = bench.run(package, args=arguments, installer='del=2', timeout=30)
        what = 'arguments %r' % arguments
        bench.equal(result.exit_code, 0, '%s: exit code' % what)
        bench.equal(result.timed_out, False, '%s: ended by itself' % what)
        bench.equal(result.codes, [], '%s: error boxes' % what)
        bench.equal(result.progress, None, '%s: no progress window' % what)
        bench.check(package.exists(), '%s: the package was deleted' % what)
        bench.equal(trace.batches(root), [], '%s: batches written' % what)
        bench.equal(bench.workspaces(), [], '%s: TMP' % what)
        if not package.exists():
            package = bench.package(folder=root)


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
