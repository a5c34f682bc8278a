#!/usr/bin/env python3
"""tests/e2e/scenario_selfremove_batch.py: the NT family (Wine's default): an installer
that sets [Check] Del=2 gets the package deleted after the run by a clean-up instance
through a batch of its own in the drive's root, created new and deleted by itself at the
end; the setup run ends only after it could open its clean-up instance, and the instance
waits for the setup run before it writes the batch. Paths with blanks, "%" or a
character that differs between the ANSI and the OEM code page delete that file and no
other; two packages deleted at once both go; a "\\delus.bat" of the user's own stays
untouched. (Del 0, 1 or missing: scenario_delete_request.)"""
# e2e-timeout: 240
import sys

import harness
import selfremove_trace as trace

CREATE_NEW = 1


def check_hand_off(bench, result, package_path):
    """The hand-off as the relay trace shows it, in the order the calls were made."""
    trace.settle(bench, result, package_path)
    calls = trace.read_trace(result.stderr)
    trace.keep(result)
    starts = [c for c in trace.select(calls, 'CreateProcessA')
              if c['args'][1].startswith('"%s" +' % package_path)]
    if not bench.check(len(starts) == 1, 'one clean-up instance started, saw %s' % starts):
        return
    start = starts[0]
    setup = start['pid']
    own = [c for c in trace.select(calls, 'OpenProcess', setup)
           if c['index'] < start['index'] and trace.number(c['args'][2]) == setup]
    if not bench.check(own and own[-1]['retval'], 'the setup run opened its own process first'):
        return
    handle = own[-1]['retval']
    bench.equal(trace.number(own[-1]['args'][0]), trace.SYNCHRONIZE | trace.PROCESS_QUERY_INFORMATION,
                'access asked for the handle of the setup run')
    bench.equal(trace.number(own[-1]['args'][1]), 1, 'that handle is inheritable')
    bench.equal(start['args'][1], '"%s" +%d' % (package_path, handle), 'clean-up command line')
    bench.equal(trace.number(start['args'][4]), 1, 'the clean-up instance inherits handles')

    # The instance is the process that asks about that handle (inherited handles keep
    # their values).
    queries = [c for c in trace.select(calls, 'GetExitCodeProcess') if c['pid'] != setup
               and trace.number(c['args'][0]) == handle]
    if not bench.check(queries, 'a clean-up instance queried the inherited handle'):
        return
    cleanup = queries[0]['pid']
    exits = trace.select(calls, 'ExitProcess', setup)
    if not bench.check(len(exits) == 1, 'the setup run ended through ExitProcess'):
        return
    setup_end = exits[0]['index']
    found = [c for c in trace.select(calls, 'OpenProcess', setup)
             if c['index'] > start['index'] and trace.number(c['args'][2]) == cleanup]
    bench.check(found and found[-1]['retval'] and found[-1]['returned'] is not None
                and found[-1]['returned'] < setup_end,
                'the setup run ends only after it opened its clean-up instance by id')

    batch_files = [c for c in trace.select(calls, 'CreateFileA', cleanup) if trace.is_batch_path(c['args'][0])]
    if bench.check(len(batch_files) == 1, 'the clean-up instance writes its batch once'):
        bench.check(batch_files[0]['index'] > setup_end, 'the batch is written only after the setup run ended')
        bench.check(batch_files[0]['retval'] not in (None, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF), 'the batch file was created')
    batch_starts = [c for c in trace.select(calls, 'CreateProcessA', cleanup) if trace.is_batch_path(c['args'][1])]
    if bench.check(len(batch_starts) == 1, 'the clean-up instance starts the batch once'):
        args = batch_starts[0]['args']
        if batch_files:
            bench.equal(args[1], batch_files[0]['args'][0], 'the batch started is the one written')
            bench.equal(trace.number(batch_files[0]['args'][4]), CREATE_NEW, 'the batch file is created new')
        bench.equal(trace.number(args[4]), 0, 'the batch inherits no handles')
        bench.equal(trace.number(args[5]), trace.IDLE_PRIORITY_CLASS | trace.CREATE_SUSPENDED, 'batch creation flags')
        bench.equal(args[7], '\\', 'the batch runs in the root of the current drive')
    bench.equal(trace.select(calls, 'FreeLibrary', cleanup), [], 'no in-memory routine on the NT family')


def wait_no_batches(bench, root, label):
    """Polls until every batch of ours has deleted itself."""
    try:
        harness.wait_for(lambda: not trace.batches(root), 30, '%s: the batches to delete themselves' % label,
                         interval=0.2)
    except harness.Failure as failure:
        bench.note('%s (left: %s)' % (failure, [p.name for p in trace.batches(root)]))


def scenario(bench):
    trace.enable_relay(bench)
    root = bench.drive_root
    # A file of the user's own under the name batches once had: never touched.
    users_batch = root / 'delus.bat'
    users_text = b'rem the user\'s own batch\r\n' * 200
    users_batch.write_bytes(users_text)

    deleting = [
        # label, folder under the drive, file name, decoys that must stay
        ('plain', None, bench.package_name('plain'), ()),
        # Were "%" not doubled, the interpreter would read "%c\set up%" as an (unset)
        # variable and delete "a bd-NAME" instead.
        ('blanks and percent', 'a b%c', 'set up%d-' + bench.package_name(), ('a bd-' + bench.package_name(),)),
        # The interpreter reads the batch in the OEM code page (437 here): the name
        # written in the ANSI one (1252, where e-acute is 0xE9) would name the file
        # with 0xE9 read as in 437, a capital theta, instead.
        ('non-ASCII name', None, 'Caf\u00e9 ' + bench.package_name(), ('Caf\u0398 ' + bench.package_name(),)),
    ]
    for label, sub, name, decoys in deleting:
        folder = root / sub if sub else root
        package = bench.package(name=name, folder=folder)
        for decoy in decoys:
            (folder / decoy).write_bytes(b'decoy')
        package_path = harness.windows_path(package)
        result = bench.run(package, installer='del=2,close-after=300', env=trace.RELAY_ENV, timeout=90)
        bench.equal(result.exit_code, 0, '%s: exit code of the setup run' % label)
        bench.equal(result.codes, [], '%s: error boxes' % label)
        trace.wait_gone(bench, package, 30, '%s: the package to be deleted' % label)
        wait_no_batches(bench, root, label)
        for decoy in decoys:
            bench.check((folder / decoy).exists(), '%s: %s was deleted instead' % (label, decoy))
        if label == 'plain':
            check_hand_off(bench, result, package_path)
        bench.equal(bench.workspaces(), [], '%s: TMP after the run' % label)

    # Two packages asking for deletion at about the same time from the same drive: each
    # has a batch of its own, and both go.
    pair = [bench.package(name=bench.package_name('pair-%d' % i)) for i in (1, 2)]
    runs = [bench.start(package, installer='del=2,close-after=300', timeout=90) for package in pair]
    for package, running in zip(pair, runs):
        result = running.wait()
        bench.finished(result, 'two at once: %s' % package.name)
    for package in pair:
        trace.wait_gone(bench, package, 30, 'two at once: %s to be deleted' % package.name)
    wait_no_batches(bench, root, 'two at once')
    bench.check(users_batch.exists() and users_batch.read_bytes() == users_text,
                'the user\'s own "\\delus.bat" was changed or deleted')


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
