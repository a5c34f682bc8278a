#!/usr/bin/env python3
"""tests/e2e/scenario_container.py: the package container under Wine. The Windows build of
sfxpack makes the same package, byte for byte, as the Linux build and accepts it; the
launcher writes the payload into its workspace exactly as it was packed; a corrupt
package shows ER2305 with the package path and the Japanese text under code page 932;
a package that another process holds without read sharing shows ER2300."""
import subprocess
import sys

import harness


def windows_sfxpack_matches(bench):
    native = bench.package(bench.package_name('native'))
    built = bench.dir / 'windows-built.exe'
    tool = bench.build_dir / 'sfxpack.exe'
    done = bench.wine(str(tool), 'build', '--stub', harness.windows_path(bench.launcher),
                      '--payload', harness.windows_path(bench.extractor), '-o', harness.windows_path(built))
    bench.equal(done.returncode, 0, 'sfxpack.exe build exit code (%s)' % done.stderr.decode(errors='replace'))
    bench.check(built.exists() and built.read_bytes() == native.read_bytes(),
                'the Windows sfxpack made a package that differs from the Linux one')
    bench.equal(bench.wine(str(tool), 'verify', harness.windows_path(native)).returncode, 0,
                'sfxpack.exe verify of the Linux-built package')


def payload_written_as_packed(bench):
    package = bench.package(bench.package_name('content'))
    tmp = bench.folder('tmp-content')
    expected = bench.extractor.read_bytes()
    # The extractor waits before it unpacks, so the payload file can be read meanwhile.
    running = bench.start(package, tmp=harness.windows_path(tmp), extractor='slow=2500', timeout=60)

    def payload_file():
        for candidate in tmp.glob('*/' + package.name):
            if candidate.stat().st_size == len(expected):
                return candidate
        return None
    found = harness.wait_for(payload_file, 30, 'the payload file in the workspace')
    bench.check(found.read_bytes() == expected, 'the payload in the workspace differs from the one packed')
    result = running.wait()
    bench.equal(result.exit_code, 0, 'exit code')
    bench.equal(result.codes, [], 'error boxes')
    bench.equal(harness.tree(tmp), [], 'left in TMP')


def corrupt_package_in_japanese(bench):
    package = bench.package(bench.package_name('cooked'))
    data = bytearray(package.read_bytes())
    data[bench.launcher.stat().st_size + 256 + 100] ^= 0x01
    package.write_bytes(bytes(data))
    tmp = bench.folder('tmp-cooked')
    result = bench.run(package, tmp=harness.windows_path(tmp), locale='ja', ok_delay=300, timeout=60)
    bench.equal(result.codes, ['ER2305'], 'error boxes')
    if result.boxes:
        bench.equal(result.boxes[0].subject, harness.windows_path(package), 'subject')
        bench.equal(result.boxes[0].message, harness.ERROR_TEXTS['ER2305'][1], 'Japanese message')
    bench.equal(result.exit_code, 2305, 'exit code')
    bench.equal(harness.tree(tmp), [], 'left in TMP')


def package_held_exclusively(bench):
    """A file held without sharing cannot be started at all, so the holder takes the
    package between the start of the process and its first read: it waits for the mutex
    the launcher takes first. If the launcher opens the package first, the holder cannot
    open it (exit code 3), or takes it only after the launcher has read it, and the run is
    normal; then the attempt is made again."""
    holder = bench.build_dir / 'fixtures' / 'holdfile.exe'
    for attempt in range(5):
        package = bench.package(bench.package_name('held%d' % attempt))
        tmp = bench.folder('tmp-held%d' % attempt)
        marker = bench.dir / ('held%d.ready' % attempt)
        hold = subprocess.Popen([harness.WINE, str(holder), harness.windows_path(package), '4000',
                                 # the launcher's mutex: the file name with its letters in capitals
                                 harness.windows_path(marker), package.name.upper()],
                                env=harness.wine_environment(bench.state, bench.marker), cwd=str(bench.dir),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        result = bench.run(package, tmp=harness.windows_path(tmp), ok_delay=300, timeout=60)
        held = hold.wait(timeout=60) == 0
        bench.equal(harness.tree(tmp), [], 'left in TMP')
        # A held file cannot be read, so a run that went through normally was not caught,
        # whatever the holder says: it may have taken the package after the launcher had
        # read and closed it.
        if not held or (not result.codes and result.events('extractor')):
            bench.equal(result.codes, [], 'error boxes of a run the holder did not catch')
            bench.equal(result.exit_code, 0, 'exit code of a run the holder did not catch')
            continue
        bench.equal(result.codes, ['ER2300'], 'error boxes')
        bench.equal(result.exit_code, 2300, 'exit code')
        if result.boxes:
            bench.equal(result.boxes[0].subject, harness.windows_path(package), 'subject')
            bench.equal(result.boxes[0].message, harness.ERROR_TEXTS['ER2300'][0], 'message')
        bench.equal(result.events('extractor'), [], 'the payload was started')
        return
    bench.check(False, 'the holder never took the package before the launcher read it')


def scenario(bench):
    windows_sfxpack_matches(bench)
    payload_written_as_packed(bench)
    corrupt_package_in_japanese(bench)
    package_held_exclusively(bench)


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
