#!/usr/bin/env python3
"""tests/e2e/scenario_worker_start_failure.py: when the installation worker's thread cannot
be created, the run says so with ER2004 (subject: the package's file name) and still ends:
no payload is started, the workspace is removed, exit code 2004. The failure is made by a copy
of the stub whose import of CreateThread names LockFileEx instead: same number of
arguments on both builds (so the 32-bit stack stays balanced), and with the worker's
arguments (a non-zero "reserved" value) it fails at once and returns 0, as a CreateThread
short of resources would."""
import sys

import harness


def stub_without_threads(bench):
    data = bytearray(bench.launcher.read_bytes())
    name = b'\0CreateThread\0'
    where = data.find(name)
    bench.require(where >= 0 and data.find(name, where + 1) < 0, 'one import of CreateThread in the stub')
    replacement = b'\0LockFileEx\0\0\0'
    data[where:where + len(name)] = replacement
    patched = bench.folder('stub') / 'launcher-nothreads.exe'
    patched.write_bytes(bytes(data))
    return patched


def scenario(bench):
    package = bench.package(bench.package_name('nothread'), stub=stub_without_threads(bench))
    tmp = bench.folder('tmp')
    result = bench.run(package, tmp=harness.windows_path(tmp), ok_delay=500, timeout=60, watch=tmp)
    bench.equal(result.exit_code, 2004, 'exit code')
    bench.equal(result.codes, ['ER2004'], 'error boxes')
    if result.boxes:
        bench.equal(result.boxes[0].subject, package.name, 'subject')
        bench.equal(result.boxes[0].message, harness.ERROR_TEXTS['ER2004'][0], 'message')
    bench.equal(result.events('extractor'), [], 'the payload was started')
    bench.check(result.seen(lambda listing: len(listing) > 0), 'the workspace was never made')
    bench.equal(harness.tree(tmp), [], 'left in TMP')


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
