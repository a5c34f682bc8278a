#!/usr/bin/env python3
"""tests/e2e/scenario_fault_readonly_package.py: a package that cannot be deleted, whose
installer asks for its deletion, two ways at once: a read-only file, and a file in a
folder on a read-only file system (a read-only bind mount). The run goes through as
usual; the deletion fails quietly (no window of the clean-up instance, no box); the
clean-up batch keeps trying for a while, then gives up and deletes itself, and no
process is left running; the package and its neighbours stay, nothing is left in the
drive's root or in TMP. The bind-mount row is left out, with a note, where the mount
cannot be made; the scenario is skipped only when no row can run."""
# e2e-timeout: 360
import contextlib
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


class Row:
    def __init__(self, bench, label, tag):
        self.label = label
        self.root = bench.folder('drive-' + tag)       # the current drive: batches go here
        self.letter = bench.drive(self.root)
        self.source = bench.folder('package-' + tag)   # the package's folder as written
        self.package = None                            # as the run sees it
        self.before = None
        self.written = None


def read_only_file(bench, stack):
    row = Row(bench, 'read-only file', 'file')
    row.package = bench.package(bench.package_name('file'), folder=row.source)
    (row.source / 'neighbour.txt').write_text('stays')
    row.package.chmod(0o444)
    stack.callback(row.package.chmod, 0o644)
    return row


def read_only_folder(bench, stack):
    row = Row(bench, 'read-only folder', 'folder')
    original = bench.package(bench.package_name('folder'), folder=row.source)
    (row.source / 'neighbour.txt').write_text('stays')
    view = stack.enter_context(fault_support.readonly_view(bench, row.source, 'read-only-folder'))
    row.package = view / original.name
    return row


def scenario(bench):
    with contextlib.ExitStack() as stack:
        rows, skipped = [], []
        for make in (read_only_file, read_only_folder):
            try:
                rows.append(make(bench, stack))
            except fault_support.Skipped as reason:
                skipped.append(str(reason))
        for reason in skipped:
            print('row left out: %s' % reason)
        if not rows:
            raise fault_support.Skipped('; '.join(skipped))

        runs = []
        for row in rows:
            row.before = harness.tree(row.source)
            tmp = bench.folder('tmp-' + row.root.name)
            runs.append((tmp, bench.start(row.package, tmp=harness.windows_path(tmp), cwd=row.letter + '\\',
                                          installer='del=2,close-after=300', timeout=90)))
        for row, (tmp, running) in zip(rows, runs):
            result = running.wait()
            bench.finished(result, '%s: the setup run' % row.label)
            installer = result.first('installer', 'start')
            bench.equal(installer['self'] if installer else None, harness.windows_path(row.package),
                        '%s: [CopyFile] Self' % row.label)
            bench.equal(harness.tree(tmp), [], '%s: left in TMP' % row.label)

        # From here on only the clean-up instances run the packages' program.
        watches = [stack.enter_context(fault_support.WindowWatch(bench, row.package.name)) for row in rows]
        # Each has written its batch, which now keeps trying ...
        for row in rows:
            harness.wait_for(lambda: trace.batches(row.root) or row.written, 30,
                             '%s: the clean-up batch to be written' % row.label, interval=0.1)
            row.written = time.monotonic()
        # ... and then gives up, deletes itself and ends, with the instance.
        for row in rows:
            harness.wait_for(lambda: not trace.batches(row.root), GIVE_UP_SECONDS,
                             '%s: the batch to give up and delete itself' % row.label, interval=0.2)
            trying = time.monotonic() - row.written
            print('%s: the batch tried for %.1f s' % (row.label, trying))
            bench.check(trying >= MIN_TRYING_SECONDS, '%s: the batch gave up after %.1f s' % (row.label, trying))
        harness.wait_for(lambda: not bench.processes(), 30, 'the batches and the clean-up instances to end',
                         interval=0.2)
        for row, watch in zip(rows, watches):
            watch.__exit__(None, None, None)
            bench.equal(watch.seen, [], '%s: windows of the package after the setup run (error boxes?)' % row.label)
            bench.check(row.package.exists(), '%s: the package is gone' % row.label)
            bench.equal(harness.tree(row.source), row.before, '%s: the package\'s folder' % row.label)
            bench.equal(harness.tree(row.root), [], '%s: left in the root of the current drive' % row.label)


if __name__ == '__main__':
    sys.exit(fault_support.main(scenario))
