#!/usr/bin/env python3
"""tests/e2e/scenario_cleanup_role.py: arguments of exactly the form the launcher writes
for its clean-up instance ("+" and decimal digits) make the process a clean-up instance:
no workspace, no window, exit code 0 at once. Started by hand, with a value that is not
the handle of a setup run that has ended, it deletes nothing: no batch, the package
stays. Small values are real handles of other kinds in a fresh process; 2147483647 (and
what saturates to it) stands for the process itself. Any other "+" starts a setup run,
and the installer gets it."""
# e2e-timeout: 180
import sys

import harness
import selfremove_trace as trace

# What follows the quoted program name on the command line: the clean-up role's form.
ARGUMENTS = [' +1234', ' +123', ' +0', ' +99999999999', ' +8', ' +12', ' +16', ' +20', ' +24', ' +28', ' +32', ' +36',
             ' +40', ' +44', ' +48', ' +64', ' +140']
# Not that form: setup runs.
SETUP_ARGUMENTS = [' +', ' x+y', '+', ' +-1', ' +abc', ' + 2147483647', ' +-2', ' x+4', ' +4 x']


def scenario(bench):
    root = bench.drive_root
    folder = bench.folder('packages')
    package = bench.package(folder=folder)
    for arguments in ARGUMENTS:
        what = 'arguments %r' % arguments
        result = bench.run('"%s"%s' % (harness.windows_path(package), arguments), installer='del=2', timeout=30)
        bench.equal(result.timed_out, False, '%s: killed after its time-out' % what)
        bench.equal(result.exit_code, 0, '%s: exit code' % what)
        bench.equal(result.codes, [], '%s: error boxes' % what)
        bench.equal(result.progress, None, '%s: progress window' % what)
        bench.equal(result.events('extractor', 'start'), [], '%s: payload started' % what)
        bench.equal(bench.workspaces(), [], '%s: left in TMP' % what)
        bench.check(package.exists(), '%s: the package file was deleted' % what)
        bench.equal(trace.batches(root), [], '%s: batches written' % what)
        bench.equal(harness.tree(root), [], '%s: written to the root of the current drive' % what)
        if not package.exists():
            package = bench.package(folder=folder)
    for arguments in SETUP_ARGUMENTS:
        what = 'arguments %r' % arguments
        result = bench.run('"%s"%s' % (harness.windows_path(package), arguments), installer='close-after=300',
                           timeout=60)
        bench.finished(result, what)
        start = result.first('installer', 'start')
        if bench.check(start, '%s: the installer was started' % what):
            bench.equal(start['cmdline'], '"%s" %s' % (start['exe'], arguments.lstrip(' ')),
                        '%s: the installer\'s command line' % what)
        bench.equal(bench.workspaces(), [], '%s: left in TMP' % what)
        bench.check(package.exists(), '%s: the package file was deleted' % what)
    bench.expect_no_processes()


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
