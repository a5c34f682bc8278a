#!/usr/bin/env python3
"""tests/e2e/scenario_dbcs_path.py: a package whose folder and file name hold a
double-byte character with trail byte 0x5C ("表" is 0x95 0x5C in code page 932) runs
normally, and its whole file name (not the piece after the trail byte) names the
payload and is the subject of ER2001."""
import sys

import harness


def scenario(bench):
    folder = bench.folder('表')
    package = bench.package(bench.package_name('表'), folder=folder)
    bench.require('表'.encode('cp932')[1:] == b'\\', 'the folder name must hold a trail byte 0x5C')

    first = bench.start(package, locale='ja', installer='hold')
    first.wait_for_event('installer', 'window', 60)
    second = bench.run(package, locale='ja', timeout=60)
    bench.equal(second.exit_code, 1, 'second run: exit code')
    bench.equal(second.codes, ['ER2001'], 'second run: error boxes')
    if second.boxes:
        bench.equal(second.boxes[0].subject, package.name, 'second run: subject of ER2001')
    first.release()
    result = first.wait()

    bench.finished(result, 'first run')
    installer = result.first('installer', 'start')
    extractor = result.first('extractor', 'start')
    bench.require(installer and extractor, 'the payload extractor and the installer ran')
    bench.equal(installer['oemcp'], '932', 'OEM code page of the run')
    bench.equal(extractor['exe'], result.workspace + '\\' + package.name, 'path of the payload')
    bench.equal(installer['self'], harness.windows_path(package), 'package path handed to the installer')
    bench.equal(bench.workspaces(), [], 'left in TMP')


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
