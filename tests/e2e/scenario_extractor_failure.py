#!/usr/bin/env python3
"""tests/e2e/scenario_extractor_failure.py: a payload that cannot be started gives
ER2101 naming the payload's path; the workspace with the payload stays until OK is
pressed, then the run removes it and exits with 0."""
import sys

import harness

OK_DELAY_MS = 2000


def scenario(bench):
    garbage = bench.dir / 'not-a-program.bin'
    garbage.write_bytes(b'this is no program, only text that a package carries\r\n' * 200)
    package = bench.package(payload=garbage)
    result = bench.run(package, ok_delay=OK_DELAY_MS, watch=bench.tmp, timeout=60)

    bench.equal(result.exit_code, 0, 'exit code')
    bench.equal(result.codes, ['ER2101'], 'error boxes')
    bench.equal(result.events('installer'), [], 'the installer was started')
    bench.equal(bench.workspaces(), [], 'left in TMP')
    if not result.boxes:
        return
    box = result.boxes[0]
    bench.equal(box.message, harness.ERROR_TEXTS['ER2101'][0], 'message')
    tmp = harness.windows_path(bench.tmp) + '\\'
    subject = box.subject or ''
    workspace_name, _, file_name = subject[len(tmp):].partition('\\')
    bench.check(subject.startswith(tmp) and file_name == package.name,
                'subject %r is not <workspace in TMP>\\%s' % (subject, package.name))
    payload = workspace_name + '/' + package.name
    bench.check(result.seen(lambda listing: payload in listing, since=box.shown_tick, until=box.ok_tick),
                'the payload %s was not in the workspace while the box was up' % payload)
    progress = result.progress
    bench.check(progress and progress['shown_tick'] <= box.shown_tick and
                (progress['hidden_tick'] is None or progress['hidden_tick'] >= box.ok_tick),
                'the progress window was not up while the box was')


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
