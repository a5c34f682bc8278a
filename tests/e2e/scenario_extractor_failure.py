#!/usr/bin/env python3
"""tests/e2e/scenario_extractor_failure.py: a program that cannot be started gives one
box naming its path: ER2101 for a payload that is no program, ER2100 for a Setup.exe
that is none; the workspace with that file stays until OK is pressed, then the run
removes it and exits with 0."""
import sys

import harness

OK_DELAY_MS = 2000


def scenario(bench):
    garbage = bench.dir / 'not-a-program.bin'
    garbage.write_bytes(b'this is no program, only text that a package carries\r\n' * 200)
    cases = [
        # label, package, extractor options, code, the file named (relative to the workspace)
        ('payload not a program', bench.package(bench.package_name('payload'), payload=garbage), None, 'ER2101',
         None),
        ('installer not a program', bench.package(bench.package_name('installer')), 'broken-setup', 'ER2100',
         '^$Setup\\Setup.exe'),
    ]
    for label, package, extractor, code, relative in cases:
        relative = relative or package.name
        result = bench.run(package, extractor=extractor, ok_delay=OK_DELAY_MS, watch=bench.tmp, timeout=60)
        bench.equal(result.exit_code, int(code[2:]), '%s: exit code' % label)
        bench.equal(result.codes, [code], '%s: error boxes' % label)
        bench.equal(result.events('installer'), [], '%s: the installer ran' % label)
        bench.equal(bench.workspaces(), [], '%s: left in TMP' % label)
        if not result.boxes:
            continue
        box = result.boxes[0]
        bench.equal(box.message, harness.ERROR_TEXTS[code][0], '%s: message' % label)
        tmp = harness.windows_path(bench.tmp) + '\\'
        subject = box.subject or ''
        workspace_name, _, rest = subject[len(tmp):].partition('\\')
        bench.check(subject.startswith(tmp) and rest == relative,
                    '%s: subject %r is not <workspace in TMP>\\%s' % (label, subject, relative))
        named = workspace_name + '/' + relative.replace('\\', '/')
        bench.box_over_progress(result, box, lambda listing: named in listing, '%s (%s)' % (label, named))


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
