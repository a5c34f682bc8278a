#!/usr/bin/env python3
"""tests/e2e/scenario_fault_second_during_cleanup.py: a package whose installer asked for
its deletion has handed over to its clean-up instance; while that instance still waits,
another package of the same file name (in another folder) is started. The setup run
that is over no longer holds the name, so the second run goes through; the clean-up
then deletes the first package only, and the second, its folder and the first's
neighbour stay. No batch, workspace or process is left."""
# e2e-timeout: 150
import sys

import fault_support
import harness
import selfremove_trace as trace



def scenario(bench):
    trace.enable_relay(bench)
    first_folder = bench.folder('first')
    first = bench.package(folder=first_folder)
    (first_folder / 'neighbour.txt').write_text('stays')
    second = bench.package(folder=bench.folder('second'))
    bench.require(first.name == second.name, 'both packages must have the same file name')

    running = bench.start(first, installer='del=2,close-after=300', env=trace.RELAY_ENV, timeout=90)
    running.wait_for_event('installer', 'del', 60)
    pid, stopped, _ = fault_support.hold_cleanup_instance(bench, running, first, 30)
    try:
        result = running.wait()
        bench.finished(result, 'the first setup run')
        bench.equal(fault_support.setup_runs(bench, first), [], 'setup runs of the first package still running')
        print('clean-up instance %d held since %d; the second package starts' % (pid, stopped))
        later = bench.start(second, installer='close-after=2000', timeout=90)
        later.wait_for_event('installer', 'start', 60)
    finally:
        fault_support.thaw(pid)
    harness.wait_for(lambda: not first.exists(), 60, 'the clean-up to delete the first package', interval=0.2)
    result = later.wait()
    bench.finished(result, 'the second run')
    installer = result.first('installer', 'start')
    bench.equal(installer['self'] if installer else None, harness.windows_path(second), 'second run: [CopyFile] Self')

    harness.wait_for(lambda: not bench.processes(), 60, 'the clean-up and the runs to end', interval=0.2)
    bench.check(second.exists(), 'the second package is gone')
    bench.equal(harness.tree(first_folder), ['neighbour.txt'], 'the first package\'s folder')
    bench.equal(harness.tree(bench.drive_root), [], 'left in the root of the current drive')
    bench.equal(bench.workspaces(), [], 'left in TMP')


if __name__ == '__main__':
    sys.exit(fault_support.main(scenario))
