#!/usr/bin/env python3
"""tests/e2e/scenario_fault_readonly_package.py: a package in a folder on a read-only
file system (a read-only bind mount) whose installer asks for its deletion: the run
goes through as usual; the deletion fails quietly (no window of the clean-up instance,
no box), the clean-up batch keeps trying for a while and then gives up and deletes
itself; the package and its neighbours stay, nothing is left in the drive's root or in
TMP. Reported as skipped where the read-only mount cannot be made."""
# e2e-timeout: 300
import sys
import time

import fault_support
import harness
import selfremove_trace as trace

# The batch retries for about a minute; this leaves room for a slow machine.
GIVE_UP_SECONDS = 180
# Less than its retries take: a batch that gives up at once would leave a package on a
# medium that is busy for a moment.
MIN_TRYING_SECONDS = 20


def scenario(bench):
    source = bench.folder('package-folder')
    original = bench.package(folder=source)
    (source / 'neighbour.txt').write_text('stays')
    before = harness.tree(source)
    with fault_support.readonly_view(bench, source, 'read-only-folder') as view:
        package = view / original.name
        result = bench.run(package, installer='del=2,close-after=300', timeout=90)
        bench.finished(result, 'the setup run')
        installer = result.first('installer', 'start')
        bench.equal(installer['self'] if installer else None, harness.windows_path(package), '[CopyFile] Self')
        bench.equal(bench.workspaces(), [], 'left in TMP')

        # From here on only the clean-up instance runs the package's program.
        with fault_support.WindowWatch(bench, package.name) as windows:
            # It has written its batch, which now keeps trying ...
            harness.wait_for(lambda: trace.batches(bench.drive_root), 30, 'the clean-up batch to be written',
                             interval=0.1)
            written = time.monotonic()
            # ... and then gives up, deletes itself and ends, with the instance.
            harness.wait_for(lambda: not trace.batches(bench.drive_root), GIVE_UP_SECONDS,
                             'the batch to give up and delete itself', interval=0.2)
            trying = time.monotonic() - written
            print('the batch tried for %.1f s' % trying)
            bench.check(trying >= MIN_TRYING_SECONDS, 'the batch gave up after %.1f s' % trying)
            harness.wait_for(lambda: not bench.processes(), 30, 'the batch and the clean-up instance to end',
                             interval=0.2)
        bench.equal(windows.seen, [], 'windows of the package after the setup run (error boxes?)')
        bench.check(package.exists(), 'the package on the read-only folder is gone')
    bench.equal(harness.tree(source), before, 'the package\'s folder')
    bench.equal(harness.tree(bench.drive_root), [], 'left in the root of the current drive')


if __name__ == '__main__':
    sys.exit(fault_support.main(scenario))
