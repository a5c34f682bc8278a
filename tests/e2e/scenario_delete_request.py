#!/usr/bin/env python3
"""tests/e2e/scenario_delete_request.py: the installer's answer under [Check] Del: any
value but 2 (or none) leaves the package file where it is; with every value the run
goes through and removes its workspace."""
import sys

import harness

CASES = [
    # tag, installer options, the package must stay
    ('del2', 'del=2', None),          # deletion is the clean-up instance's business
    ('del1', 'del=1', True),
    ('del0', 'del=0', True),
    ('nodel', '', True),
]


def scenario(bench):
    runs = []
    for tag, options, _ in CASES:
        package = bench.package(bench.package_name(tag))
        tmp = bench.folder('tmp-' + tag)
        runs.append((package, tmp, bench.start(package, tmp=harness.windows_path(tmp),
                                               installer=','.join(filter(None, ['close-after=500', options])))))
    for (tag, options, stays), (package, tmp, running) in zip(CASES, runs):
        label = '%s (%s)' % (tag, options or 'no Del')
        result = running.wait()
        bench.finished(result, label)
        written = result.first('installer', 'del')
        bench.equal(written['value'] if written else None, options.partition('=')[2] or None,
                    '%s: the value the installer wrote' % label)
        bench.equal(harness.tree(tmp), [], '%s: left in TMP' % label)
        if stays:
            bench.check(package.exists(), '%s: the package file was deleted' % label)


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
