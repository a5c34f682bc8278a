#!/usr/bin/env python3
"""tests/e2e/scenario_fault_tmp_names.py: TMP names a folder with blanks, and (under code
page 932) one with blanks and Japanese characters, among them one whose trail byte is
0x5C right before the path's backslash: the workspace is made in that folder, the run
goes through and removes it, and nothing is left there."""
import sys

import harness

CASES = [
    # tag, locale, name of the TMP folder
    ('blanks', 'en', 'temp  folder with blanks'),
    # "表" is 0x95 0x5C in code page 932: the folder's name ends in a byte that reads as
    # a backslash to code that does not step over double-byte characters.
    ('japanese', 'ja', 'テンポラリ 作業 表'),
]


def scenario(bench):
    bench.require('表'.encode('cp932')[1:] == b'\\', 'the Japanese folder name must end in a trail byte 0x5C')
    runs = []
    for tag, locale, name in CASES:
        tmp = bench.folder(tag) / name
        tmp.mkdir()
        package = bench.package(bench.package_name(tag))
        runs.append((package, tmp, bench.start(package, tmp=harness.windows_path(tmp), temp=harness.windows_path(tmp),
                                               locale=locale, installer='close-after=300', watch=tmp)))
    for (tag, locale, name), (package, tmp, running) in zip(CASES, runs):
        label = '%s (%s)' % (tag, name)
        result = running.wait()
        bench.finished(result, label)
        installer = result.first('installer', 'start')
        if not bench.check(installer and result.workspace, '%s: the payload extractor and the installer ran' % label):
            continue
        parent, _, workspace = result.workspace.rpartition('\\')
        bench.equal(parent, harness.windows_path(tmp), '%s: folder of the workspace' % label)
        bench.equal(installer['oemcp'], '932' if locale == 'ja' else '437', '%s: OEM code page of the run' % label)
        bench.equal(installer['self'], harness.windows_path(package), '%s: [CopyFile] Self' % label)
        bench.check(result.seen(lambda listing: workspace + '/' + package.name in listing),
                    '%s: the payload was never seen in %s' % (label, result.workspace))
        bench.equal(harness.tree(tmp), [], '%s: left in TMP' % label)
    bench.equal(bench.workspaces(), [], 'left in the test\'s own TMP')


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
