#!/usr/bin/env python3
"""tests/e2e/scenario_quoted_paths.py: the payload and the installer are started by
their exact paths, blanks and all: a program that a path cut at its first blank would
name ("TMP\\My.exe" for a workspace "TMP\\My 1a2b.tmp" made from "My Setup.exe", or
"...\\Temp.exe" beside a TMP "...\\Temp Dir") is never run, and the run goes through."""
# e2e-timeout: 150
import shutil
import sys

import harness


def scenario(bench):
    stranger = bench.build_dir / 'fixtures' / 'stranger.exe'
    bench.require(stranger.exists(), 'not built: %s' % stranger)

    # The workspace's name begins with the package name's first three characters.
    tmp_a = bench.folder('tmp-a')
    shutil.copyfile(stranger, tmp_a / 'My.exe')
    package_a = bench.package('My Setup ' + bench.package_name())
    # A TMP with a blank beside a program named like its first word.
    outer = bench.folder('outer')
    tmp_b = outer / 'Temp Dir'
    tmp_b.mkdir()
    shutil.copyfile(stranger, outer / 'Temp.exe')
    package_b = bench.package(bench.package_name('temp-dir'))

    for label, package, tmp in (('package name with a blank', package_a, tmp_a),
                                ('TMP with a blank', package_b, tmp_b)):
        result = bench.run(package, tmp=harness.windows_path(tmp), temp=None, installer='close-after=300', timeout=90)
        bench.finished(result, label)
        extractor = result.first('extractor', 'start')
        installer = result.first('installer', 'start')
        bench.check(extractor and installer, '%s: the payload and the installer ran' % label)
        if extractor:
            bench.equal(extractor['exe'], result.workspace + '\\' + package.name, '%s: the payload run' % label)
            bench.equal(extractor['cmdline'], '"%s"' % extractor['exe'], '%s: the payload\'s command line' % label)
        if installer:
            bench.equal(installer['cmdline'], '"%s"' % installer['exe'], '%s: the installer\'s command line' % label)
        bench.equal(sorted(p.name for p in bench.dir.rglob('*.ran')), [], '%s: strangers run' % label)
        bench.equal([p for p in harness.tree(tmp) if not p.endswith('.exe')], [], '%s: left in TMP' % label)


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
