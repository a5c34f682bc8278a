#!/usr/bin/env python3
"""tests/e2e/scenario_elevation.py: where the system refuses to start the installer
because it demands elevation (ERROR_ELEVATION_REQUIRED, which Wine never gives: a test
build of the launcher fails the installer's first start that way), the launcher starts it
through the shell with the verb "runas": the installer runs in "^$Setup" with the package's
arguments, is followed by its windows as usual (the progress window goes), and its exit
code is the package's. When the user refuses elevation, ER2100 names the installer and
is the exit code. The same fault on the payload's start is met the same way. A start that
fails for another reason (access denied) is ER2100 at once: nothing is started through
the shell."""
# e2e-timeout: 150
import sys

import harness

ARGUMENTS = '/DIR="C:\\Program Files\\A+B" /x'

CASES = [
    # tag, fault, exit code, boxes
    ('installer', '2', 3010, []),
    ('payload', '1', 3010, []),
    ('refused', '2,refuse', 2100, ['ER2100']),
    ('denied', '2,denied', 2100, ['ER2100']),
    ('no-fault', None, 3010, []),
]


def scenario(bench):
    stub = bench.build_dir / 'launcher-faults.exe'
    bench.require(stub.exists(), 'not built: %s' % stub)
    runs = []
    for tag, fault, _, _ in CASES:
        tmp = bench.folder('tmp-' + tag)
        env = {'LAUNCHER_FAULT_ELEVATION': fault} if fault else {}
        package = bench.package(bench.package_name(tag), stub=stub)
        runs.append(bench.start(package, args=ARGUMENTS, tmp=harness.windows_path(tmp), env=env,
                                installer='close-after=2500,exit=3010', ok_delay=300, timeout=90))
    for (tag, fault, code, boxes), running in zip(CASES, runs):
        label = '%s (%s)' % (tag, fault)
        result = running.wait()
        bench.equal(result.timed_out, False, '%s: killed after its time-out' % label)
        bench.equal(result.exit_code, code, '%s: exit code' % label)
        bench.equal(result.codes, boxes, '%s: error boxes' % label)
        start = result.first('installer', 'start')
        if boxes:
            bench.equal(start, None, '%s: the installer ran' % label)
            if result.boxes:
                bench.check(result.boxes[0].subject.endswith('\\^$Setup\\Setup.exe'),
                            '%s: subject %r' % (label, result.boxes[0].subject))
        elif bench.check(start, '%s: the installer was started' % label):
            bench.check(start['cmdline'].endswith('Setup.exe" ' + ARGUMENTS) or
                        start['cmdline'].endswith('Setup.exe ' + ARGUMENTS),
                        '%s: the installer\'s command line %r' % (label, start['cmdline']))
            bench.check(start['cwd'].endswith('\\^$Setup'), '%s: the installer\'s folder %r' % (label, start['cwd']))
            bench.equal(start['show'], '5', '%s: the installer\'s show state' % label)
            window = result.first('installer', 'window')
            bench.check(result.progress and window and result.progress['hidden_tick'] and
                        result.progress['hidden_tick'] >= window.tick,
                        '%s: the progress window went after the installer\'s window came' % label)
        bench.equal(harness.tree(bench.dir / ('tmp-' + tag)), [], '%s: left in TMP' % label)


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
