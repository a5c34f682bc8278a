#!/usr/bin/env python3
"""tests/e2e/scenario_fault_disk_full.py: the drive of the workspace fills up while the
payload is written (a small tmpfs as a drive of its own, TMP on it, a payload larger
than the drive): ER2303 names the payload's path, the part written so far stays until
OK is pressed, nothing is started, and the workspace is removed from the full drive;
exit code 2303. Reported as skipped where no tmpfs can be mounted."""
import re
import sys

import fault_support
import harness

# Far smaller than the payload (the extractor fixture carries the installer fixture).
DRIVE_BYTES = 64 * 1024
OK_DELAY_MS = 1500


def scenario(bench):
    package = bench.package()
    bench.require(bench.extractor.stat().st_size > 4 * DRIVE_BYTES, 'the payload must be far larger than the drive')
    with fault_support.tmpfs(bench, 'small-drive', DRIVE_BYTES) as drive:
        (drive / 'tmp').mkdir()
        tmp = bench.drive(drive) + '\\tmp'
        result = bench.run(package, tmp=tmp, temp=tmp, ok_delay=OK_DELAY_MS, watch=drive / 'tmp', timeout=60)
        left = harness.tree(drive)

    bench.equal(result.timed_out, False, 'killed after its time-out')
    bench.equal(result.exit_code, 2303, 'exit code')
    bench.equal(result.codes, ['ER2303'], 'error boxes')
    bench.equal(result.events('extractor'), [], 'the payload was started')
    bench.equal(left, ['tmp/'], 'left on the small drive')
    if not result.boxes:
        return
    box = result.boxes[0]
    bench.equal(box.message, harness.ERROR_TEXTS['ER2303'][0], 'message')
    subject = box.subject or ''
    match = re.fullmatch(re.escape(tmp + '\\') + r'([^\\]+)\\' + re.escape(package.name), subject)
    if bench.check(match, 'subject %r is not <workspace in %s>\\%s' % (subject, tmp, package.name)):
        payload = match.group(1) + '/' + package.name
        bench.box_over_progress(result, box, lambda listing: payload in listing, 'the payload ' + payload)


if __name__ == '__main__':
    sys.exit(fault_support.main(scenario))
