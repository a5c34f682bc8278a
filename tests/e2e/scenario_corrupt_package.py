#!/usr/bin/env python3
"""tests/e2e/scenario_corrupt_package.py: a package that fails its checks starts no
process: a changed byte (of the payload or of the launcher's image) gives ER2305, a
package cut short ER2304, a launcher without separator block ER2302, each naming the
package; the box comes up over the progress window, and the workspace, with the
payload file in it until OK is pressed, is removed."""
import shutil
import sys

import harness

OK_DELAY_MS = 1500


def flip(path, offset):
    data = bytearray(path.read_bytes())
    data[offset] ^= 0x20
    path.write_bytes(bytes(data))


def scenario(bench):
    image = bench.launcher.stat().st_size          # a multiple of 256: the separator block follows
    payload = bench.extractor.stat().st_size
    middle = image + 256 + payload // 2

    def payload_byte(path):
        flip(path, middle)

    def dos_stub_byte(path):
        # Inside "This program cannot be run in DOS mode": checksummed, never executed.
        offset = path.read_bytes().index(b'cannot be run')
        flip(path, offset)

    def cut_short(path):
        data = path.read_bytes()
        path.write_bytes(data[:image + 256 + payload - 1000])

    def no_separator(path):
        shutil.copyfile(bench.launcher, path)

    cases = [
        # tag, how the package is spoilt, code
        ('payload', payload_byte, 'ER2305'),
        ('image', dos_stub_byte, 'ER2305'),
        ('short', cut_short, 'ER2304'),
        ('nosep', no_separator, 'ER2302'),
    ]
    runs = []
    for tag, spoil, _ in cases:
        package = bench.package(bench.package_name(tag))
        spoil(package)
        tmp = bench.folder('tmp-' + tag)
        runs.append((package, tmp, bench.start(package, tmp=harness.windows_path(tmp), ok_delay=OK_DELAY_MS,
                                               timeout=60, watch=tmp)))

    for (tag, _, code), (package, tmp, running) in zip(cases, runs):
        label = '%s (%s)' % (tag, code)
        result = running.wait()
        # The error's number: a deployment tool must not take a damaged package for a success.
        bench.equal(result.exit_code, int(code[2:]), '%s: exit code' % label)
        bench.equal(result.codes, [code], '%s: error boxes' % label)
        bench.equal(result.events('extractor'), [], '%s: the payload was started' % label)
        bench.equal(harness.tree(tmp), [], '%s: left in TMP' % label)
        if not result.boxes:
            continue
        box = result.boxes[0]
        bench.equal(box.subject, harness.windows_path(package), '%s: subject' % label)
        bench.equal(box.message, harness.ERROR_TEXTS[code][0], '%s: message' % label)
        # The payload file (whole, cut short, or empty without a separator block) stays
        # in the workspace until OK is pressed.
        bench.box_over_progress(result, box, lambda listing: any(p.endswith('/' + package.name) for p in listing),
                                label)


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
