#!/usr/bin/env python3
"""tests/e2e/scenario_fault_renamed_package.py: the package is renamed after its
installer asked for its deletion: before the setup run hands over to its clean-up
instance, and while that instance waits for the setup run to end. Either way the run
ends normally, nothing is deleted (neither the renamed package nor its neighbour), no
batch is left in the drive's root and no process is left running."""
# e2e-timeout: 150
import sys

import fault_support
import harness
import selfremove_trace as trace



def prepare(bench, tag):
    folder = bench.folder(tag)
    package = bench.package(bench.package_name(tag), folder=folder)
    (folder / 'neighbour.txt').write_text('stays')
    return folder, package, package.with_name('renamed-' + package.name)


def check_outcome(bench, label, result, folder, package, renamed, size):
    bench.finished(result, label)
    bench.equal(bench.workspaces(), [], '%s: left in TMP' % label)
    harness.wait_for(lambda: not bench.processes(), 60, '%s: the clean-up to end' % label, interval=0.2)
    bench.equal(harness.tree(folder), sorted(['neighbour.txt', renamed.name]), '%s: the package\'s folder' % label)
    bench.equal(renamed.stat().st_size if renamed.exists() else None, size, '%s: size of the renamed package' % label)
    bench.equal(harness.tree(bench.drive_root), [], '%s: left in the root of the current drive' % label)


def scenario(bench):
    # Renamed between the installer's request and the hand-off (the setup run then
    # still waits two seconds before it removes its workspace).
    folder, package, renamed = prepare(bench, 'before-hand-off')
    size = package.stat().st_size
    running = bench.start(package, installer='del=2,close-after=500', timeout=90)
    running.wait_for_event('installer', 'del', 60)
    package.rename(renamed)
    result = running.wait()
    check_outcome(bench, 'renamed before the hand-off', result, folder, package, renamed, size)

    # Renamed while the clean-up instance waits: it is held (stopped) as soon as it
    # waits, the package renamed, and the instance let go once the setup run is over.
    trace.enable_relay(bench)
    folder, package, renamed = prepare(bench, 'instance-waits')
    size = package.stat().st_size
    running = bench.start(package, installer='del=2,close-after=300', env=trace.RELAY_ENV, timeout=90)
    running.wait_for_event('installer', 'del', 60)
    pid, stopped, setup_alive = fault_support.hold_cleanup_instance(bench, running, package, 30)
    try:
        print('clean-up instance %d stopped at %d, its setup run %s' % (
            pid, stopped, 'still running' if setup_alive else 'already over'))
        bench.check(not trace.batches(bench.drive_root), 'the clean-up instance had written its batch already')
        package.rename(renamed)
        result = running.wait()
    finally:
        fault_support.thaw(pid)
    check_outcome(bench, 'renamed while the clean-up instance waits', result, folder, package, renamed, size)


if __name__ == '__main__':
    sys.exit(fault_support.main(scenario))
