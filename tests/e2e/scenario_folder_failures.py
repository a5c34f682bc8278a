#!/usr/bin/env python3
"""tests/e2e/scenario_folder_failures.py: our extractor failing inside a real run. A drive
with less room than the folder needs (a small tmpfs as TMP): ER2400 names the target
before anything is written, whether the volume has a drive of its own or is reached
through a folder of another drive (Z:, where Wine puts the root), as a volume mounted
into a folder is on Windows. A damaged archive inside a package whose own checksum is
sound: ER2402, in Japanese where the OEM code page is 932. Either way the installer never starts, the launcher reports ER2101 once
the extractor has been gone for its grace time, and nothing is left in TMP. Reported as
skipped where no tmpfs can be mounted."""
# e2e-timeout: 300
import sys

import fault_support
import folder_support
import harness
from package_layout import payload_of  # harness put scripts/ on the path

DRIVE_BYTES = 2 << 20


def damaged_package(bench, source):
    """The folder's package with a byte of the archive's stream changed, sealed again as a
    plain payload so that the launcher's own check passes."""
    sound = folder_support.package(bench, source, name=bench.package_name('sound'))
    payload = bytearray(payload_of(sound))
    payload[len(payload) - 3000] ^= 0x21
    damaged_payload = bench.dir / 'damaged-payload.exe'
    damaged_payload.write_bytes(bytes(payload))
    return bench.package(bench.package_name('damaged'), payload=damaged_payload)


def check_failed_run(bench, label, result, code, subject_end, tmp, language=0):
    bench.equal(result.timed_out, False, '%s: killed after its time-out' % label)
    bench.equal(result.exit_code, 2101, '%s: exit code (the launcher\'s failure)' % label)
    bench.equal(result.codes, [code, 'ER2101'], '%s: error boxes' % label)
    bench.equal(result.events('installer'), [], '%s: the installer was started' % label)
    bench.equal(harness.tree(tmp), [], '%s: left in TMP' % label)
    if result.boxes:
        box = result.boxes[0]
        bench.equal(box.message, harness.ERROR_TEXTS[code][language], '%s: message' % label)
        bench.check((box.subject or '').endswith(subject_end),
                    '%s: subject %r does not end in %r' % (label, box.subject, subject_end))


def scenario(bench):
    # 16 MiB unpacked, a few KiB packed: the package fits the small drive, the folder not.
    files = {'data/zeros.bin': bytes(16 << 20), 'Setup.ini': b''}
    roomy = folder_support.make_folder(bench, bench.folder('roomy'), files)
    small = folder_support.make_folder(bench, bench.folder('small'), {'data/text.txt': b'text ' * 20000})
    damaged = damaged_package(bench, small)
    too_big = folder_support.package(bench, roomy, name=bench.package_name('big'))

    tmp = bench.folder('tmp-damaged')
    running = bench.start(damaged, tmp=harness.windows_path(tmp), temp=harness.windows_path(tmp),
                          installer='close-after=300', ok_delay=500, timeout=120, locale='ja')
    with fault_support.tmpfs(bench, 'small-drive', DRIVE_BYTES) as drive:
        (drive / 'tmp').mkdir()
        small_tmp = bench.drive(drive) + '\\tmp'
        full = bench.run(too_big, tmp=small_tmp, temp=small_tmp, installer='close-after=300', ok_delay=500,
                         timeout=120)
        check_failed_run(bench, 'no room', full, 'ER2400', '^$Setup', drive / 'tmp')
        (drive / 'mounted').mkdir()
        mounted_tmp = harness.windows_path(drive / 'mounted')
        through = bench.run(too_big, tmp=mounted_tmp, temp=mounted_tmp, installer='close-after=300',
                            ok_delay=500, timeout=120)
        check_failed_run(bench, 'no room on a volume mounted in a folder', through, 'ER2400', '^$Setup',
                         drive / 'mounted')
    check_failed_run(bench, 'damaged archive', running.wait(), 'ER2402', 'Setup.exe', tmp, language=1)


if __name__ == '__main__':
    sys.exit(fault_support.main(scenario))
