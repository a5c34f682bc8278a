#!/usr/bin/env python3
"""tests/e2e/scenario_fault_extractor_ends.py: a payload extractor that crashes, or ends
without unpacking anything, does not leave the run waiting for ever: once it has been
gone for 30 s without "^$Setup\\Setup.exe" and "Setup.ini" having come, ER2101 names the
payload, and after OK the workspace is removed and the run exits with 0. An extractor
that hands the unpacking to a process of its own and ends is still waited for."""
# e2e-timeout: 180
import sys

import harness

# How long the run keeps waiting for the installer's files after the extractor's end.
GRACE_MS = 30000
# Ticks of the log and of the box watcher differ by the probe interval and the
# watcher's own polling.
TOLERANCE_MS = 500

CASES = [
    # tag, extractor options, whether the installer must run
    ('crash', 'crash', False),
    ('nothing', 'nothing', False),
    ('handoff', 'handoff=5000', True),
]


def scenario(bench):
    runs = []
    for tag, options, must_install in CASES:
        tmp = bench.folder('tmp-' + tag)
        package = bench.package(bench.package_name(tag))
        running = bench.start(package, tmp=harness.windows_path(tmp), temp=harness.windows_path(tmp),
                              extractor=options, installer='close-after=300', ok_delay=1000, timeout=120)
        runs.append((tag, options, must_install, package, tmp, running))
    for tag, options, must_install, package, tmp, running in runs:
        label = '%s (%s)' % (tag, options)
        result = running.wait()
        bench.equal(result.timed_out, False, '%s: killed after its time-out' % label)
        bench.equal(result.exit_code, 0 if must_install else 2101, '%s: exit code' % label)
        bench.equal(harness.tree(tmp), [], '%s: left in TMP' % label)
        if must_install:
            bench.equal(result.codes, [], '%s: error boxes' % label)
            bench.check(result.first('extractor', 'handoff'), '%s: the extractor handed on' % label)
            bench.check(result.first('installer', 'start'), '%s: the installer ran' % label)
            continue
        bench.equal(result.codes, ['ER2101'], '%s: error boxes' % label)
        bench.equal(result.events('installer'), [], '%s: the installer was started' % label)
        if not result.boxes:
            continue
        box = result.boxes[0]
        bench.equal(box.message, harness.ERROR_TEXTS['ER2101'][0], '%s: message' % label)
        subject = box.subject or ''
        prefix = harness.windows_path(tmp) + '\\'
        workspace, _, name = subject[len(prefix):].partition('\\')
        bench.check(subject.startswith(prefix) and workspace and name == package.name,
                    '%s: subject %r is not <workspace>\\%s' % (label, subject, package.name))
        ended = result.first('extractor', 'crash') or result.first('extractor', 'exit')
        if bench.check(ended, '%s: the extractor\'s end was not logged' % label):
            waited = box.shown_tick - ended.tick
            print('%s: box %d ms after the extractor\'s end' % (label, waited))
            bench.check(waited >= GRACE_MS - TOLERANCE_MS,
                        '%s: ER2101 came %d ms after the extractor\'s end, before the grace ran out' % (label, waited))
    harness.wait_for(lambda: not bench.processes(), 30, 'the processes of the runs to end', interval=0.2)
    bench.equal(bench.workspaces(), [], 'left in the test\'s own TMP')


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
