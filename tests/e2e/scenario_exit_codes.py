#!/usr/bin/env python3
"""tests/e2e/scenario_exit_codes.py: the package ends with its installer's exit code once
the installer's process has ended (3010 stays 3010, also when the process lives on after
its windows), and with the error's number after a failure of its own: 2305 for a damaged
package, shown in a box; in a quiet run with no box and one line in the log that the
README names ("<package>.log" in the folder the workspace goes in). An installer whose
process outlives the wait for its end gives 1460, without a box; the test build of the
launcher waits 3 s for what the shipped one waits 5 minutes, and an installer that ends
within two thirds of that still gives its own code."""
# e2e-timeout: 150
import sys

import harness

LINGER_MS = 3000
# launcher-faults: the wait for the installer's end, a hundredth of the shipped one.
FAULT_BUILD_BOUND_MS = 3000


def damage(package, bench):
    data = bytearray(package.read_bytes())
    data[bench.launcher.stat().st_size + 256 + bench.extractor.stat().st_size // 2] ^= 0x20
    package.write_bytes(bytes(data))


CASES = [
    # tag, installer options, arguments, damaged, exit code, boxes
    ('reboot', 'close-after=300,exit=3010', '', False, 3010, []),
    ('started-reboot', 'close-after=300,exit=1641', '/x', False, 1641, []),
    ('failed', 'close-after=300,exit=1603', '', False, 1603, []),
    ('windowless', 'nowindow,exit=7', '/S', False, 7, []),
    # The windows go first; the code comes when the process ends.
    ('linger', 'close-after=300,linger=%d,exit=3010' % LINGER_MS, '', False, 3010, []),
    # The window outlasts the two seconds after which the progress window is hidden, so
    # that the wait for the end starts as the window goes, not later.
    ('within-bound', 'close-after=2500,linger=%d,exit=3010' % (FAULT_BUILD_BOUND_MS * 2 // 3), '', False, 3010, []),
    ('past-bound', 'close-after=2500,linger=%d,exit=3010' % (FAULT_BUILD_BOUND_MS * 2), '', False, 1460, []),
    ('damaged', None, '', True, 2305, ['ER2305']),
    ('damaged-quiet', None, '/VERYSILENT', True, 2305, []),
]


def scenario(bench):
    runs = []
    for tag, options, arguments, damaged, _, _ in CASES:
        stub = bench.build_dir / 'launcher-faults.exe' if tag.endswith('-bound') else None
        package = bench.package(bench.package_name(tag), stub=stub)
        if damaged:
            damage(package, bench)
        tmp = bench.folder('tmp-' + tag)
        runs.append((package, tmp, bench.start(package, args=arguments, tmp=harness.windows_path(tmp),
                                               installer=options, ok_delay=300, timeout=90)))
    for (tag, options, arguments, damaged, code, boxes), (package, tmp, running) in zip(CASES, runs):
        label = '%s (%s %s)' % (tag, options, arguments)
        result = running.wait()
        bench.equal(result.timed_out, False, '%s: killed after its time-out' % label)
        bench.equal(result.exit_code, code, '%s: exit code' % label)
        bench.equal(result.codes, boxes, '%s: error boxes' % label)
        log = tmp / (package.name + '.log')
        if tag == 'damaged-quiet':
            bench.equal(result.progress, None, '%s: the progress window' % label)
            lines = log.read_bytes().split(b'\r\n') if log.exists() else []
            bench.equal(len(lines), 2, '%s: lines in %s' % (label, log.name))
            if len(lines) == 2:
                line = lines[0].decode('cp1252')
                english = harness.ERROR_TEXTS['ER2305'][0]
                bench.check(line[19:] == ' ER2305 %s %s' % (harness.windows_path(package),
                                                           ' '.join(english.replace('\n\n', '\n').split('\n'))),
                            '%s: the log line: %r' % (label, line))
            bench.equal(harness.tree(tmp), [log.name], '%s: left in TMP' % label)
        else:
            bench.equal(harness.tree(tmp), [], '%s: left in TMP (no log)' % label)
        if tag in ('linger', 'within-bound'):
            lingered = result.first('installer', 'lingered')
            if bench.check(lingered, '%s: the installer lived on after its window' % label):
                bench.check(result.end_tick >= lingered.tick, '%s: the run ended before the installer' % label)


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
