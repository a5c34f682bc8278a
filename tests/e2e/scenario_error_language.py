#!/usr/bin/env python3
"""tests/e2e/scenario_error_language.py: error boxes speak English where the OEM code
page is 437 and Japanese where it is 932; the text is the subject, a blank line and the
message, exactly."""
import sys

import harness

LANGUAGES = (('en', 0, 'OEM code page 437'), ('ja', 1, 'OEM code page 932'))


def scenario(bench):
    package = bench.package()
    # ER2002 comes from a package of its own: the run below holds the first one's mutex.
    tmp_package = bench.package(bench.package_name('tmp'))
    too_long = harness.windows_path(bench.folder('long-' + 'x' * 200))   # past what GetTempPathA gives
    bench.require(len(too_long) >= 259, 'the long TMP is not long enough')
    cases = [
        # code, package, run options
        ('ER2001', package, {}),
        ('ER2002', tmp_package, {'tmp': too_long, 'temp': too_long}),
    ]

    # ER2001 needs a run of the package under way.
    first = bench.start(package, installer='hold')
    first.wait_for_event('installer', 'window', 60)
    for locale, index, label in LANGUAGES:
        for code, command, options in cases:
            result = bench.run(command, locale=locale, timeout=60, **options)
            bench.equal(result.codes, [code], '%s, %s: error boxes' % (code, label))
            bench.equal(result.exit_code, 1, '%s, %s: exit code' % (code, label))
            if result.boxes:
                bench.equal(result.boxes[0].text, command.name + '\n\n' + harness.ERROR_TEXTS[code][index],
                            '%s, %s: box text' % (code, label))
    first.release()
    bench.finished(first.wait(), 'the run that held the package')


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
