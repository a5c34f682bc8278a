#!/usr/bin/env python3
"""tests/e2e/scenario_selfremove_inmemory.py: where the system reports the 95/98 family
(Wine told to be Windows 98 for the package's file name), the clean-up instance deletes
the package with the routine copied out of its image: the relay trace shows it release
the image, delete the package file and end with exit code 0, each call made from the
copy, not from the image. No batch is written. Wine keeps a running program's image
mapped after FreeLibrary, so there the deletion itself fails and the package stays:
the routine is proven on a file it can delete by scenario_selfremove_routine."""
# e2e-timeout: 150
import sys

import harness
import selfremove_trace as trace


def scenario(bench):
    trace.enable_relay(bench)
    root = bench.drive_root
    package = bench.package(folder=root)
    package_path = harness.windows_path(package)
    trace.set_windows_version(bench, package.name, 'win98')
    base, size = trace.image_span(bench.launcher)

    result = bench.run(package, installer='del=2,close-after=300', env=trace.RELAY_ENV, timeout=90)
    trace.settle(bench, result, package_path)
    trace.keep(result)
    bench.equal(result.exit_code, 0, 'exit code of the setup run')
    bench.equal(result.codes, [], 'error boxes')
    calls = trace.read_trace(result.stderr)
    starts = [c for c in trace.select(calls, 'CreateProcessA') if c['args'][1].startswith('"%s" +' % package_path)]
    bench.require(len(starts) == 1, 'one clean-up instance started, saw %s' % starts)
    setup = starts[0]['pid']
    frees = [c for c in trace.select(calls, 'FreeLibrary') if c['pid'] != setup]
    bench.require(len(frees) == 1, 'one clean-up instance called FreeLibrary, saw %s' % frees)
    cleanup = frees[0]['pid']

    # The routine's three calls, in order, and nothing else relayed after them.
    tail = [c for c in calls if c['pid'] == cleanup and c['index'] >= frees[0]['index']]
    bench.equal([c['function'] for c in tail], ['FreeLibrary', 'DeleteFileA', 'ExitProcess'],
                'the clean-up instance\'s last calls')
    if len(tail) == 3:
        free, delete, leave = tail
        bench.equal(int(free['args'][0], 16), base, 'FreeLibrary gets the executable\'s own module')
        bench.equal(delete['args'][0], package_path, 'DeleteFileA gets the package path')
        bench.equal(trace.number(leave['args'][0]), 0, 'exit code handed to ExitProcess')
        for call in tail:
            bench.check(not base <= call['ret'] < base + size,
                        '%s called from %#x, inside the image' % (call['function'], call['ret']))
        bench.check(len({c['ret'] >> 12 for c in tail}) == 1, 'the three calls come from one copy: %s'
                    % [hex(c['ret']) for c in tail])
    bench.equal([c for c in trace.select(calls, 'CreateFileA', cleanup) if trace.is_batch_path(c['args'][0])], [],
                'no batch on the 95/98 family')
    bench.check('Unhandled' not in result.stderr, 'a process crashed:\n%s' % '\n'.join(
        line for line in result.stderr.splitlines() if 'Unhandled' in line))

    bench.equal(trace.batches(root), [], 'batches written')
    harness.wait_for(lambda: not [p for p in bench.processes() if package_path in p[1]], 30,
                     'the clean-up instance to end', interval=0.2)
    print('package after the run: %s' % ('still there (Wine keeps the running image)' if package.exists() else 'deleted'))


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
