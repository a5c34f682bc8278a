#!/usr/bin/env python3
"""tests/e2e/scenario_extractor_variants.py: the run waits for the payload extractor as
it should: while the extractor shows a window, until "Setup.exe" exists and is no longer
read-only, and through a slow extraction; only then is the installer started."""
# e2e-timeout: 120
import sys

import harness

CASES = [
    # tag, extractor options, the extractor's event the installer must come after
    ('window', 'window=2000', 'window-closed'),
    ('readonly', 'readonly-setup=2000', 'writable'),
    ('slow', 'slow=2000', 'wrote-ini'),
]


def scenario(bench):
    runs = []
    for tag, options, _ in CASES:
        package = bench.package(bench.package_name(tag))
        tmp = bench.folder('tmp-' + tag)
        runs.append((package, tmp, bench.start(package, tmp=harness.windows_path(tmp), extractor=options,
                                               installer='close-after=300')))
    for (tag, options, after), (package, tmp, running) in zip(CASES, runs):
        label = '%s (%s)' % (tag, options)
        result = running.wait()
        bench.finished(result, label)
        awaited = result.first('extractor', after)
        installer = result.first('installer', 'start')
        if bench.check(awaited and installer, '%s: the extractor logged %r and the installer ran' % (label, after)):
            bench.check(installer.tick >= awaited.tick,
                        '%s: the installer started %d ms before the extractor\'s %r'
                        % (label, awaited.tick - installer.tick, after))
            bench.equal(installer['self'], harness.windows_path(package), '%s: [CopyFile] Self' % label)
        bench.equal(harness.tree(tmp), [], '%s: left in TMP' % label)


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
