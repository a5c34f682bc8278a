#!/usr/bin/env python3
"""tests/e2e/scenario_second_instance.py: while a setup run is under way, a second run
of a package with the same file name is refused with ER2001 (wherever that file lies,
and in whatever case its name is written) and leaves the first alone; a copy under another file name runs side by side."""
# e2e-timeout: 150
import shutil
import sys

import harness


def scenario(bench):
    package = bench.package()
    elsewhere = bench.folder('elsewhere') / package.name
    shutil.copyfile(package, elsewhere)
    # File names are not case-sensitive on Windows: the same name in capitals.
    upper = bench.folder('upper') / package.name.upper()
    shutil.copyfile(package, upper)
    other_name = bench.dir / bench.package_name('copy')
    shutil.copyfile(package, other_name)

    # The first run is held in its installer until the others have had their turn.
    first = bench.start(package, installer='hold', timeout=120)
    first.wait_for_event('installer', 'window', 60)
    workspaces_before = bench.workspaces()

    for label, second_package in (('same file', package), ('same name in another folder', elsewhere),
                                  ('same name in capitals', upper)):
        second = bench.run(second_package, timeout=60)
        bench.equal(second.exit_code, 1, '%s: exit code of the second run' % label)
        bench.equal(second.codes, ['ER2001'], '%s: error boxes of the second run' % label)
        if second.boxes:
            box = second.boxes[0]
            bench.equal(box.subject, second_package.name, '%s: subject of ER2001' % label)
            bench.equal(box.message, harness.ERROR_TEXTS['ER2001'][0], '%s: message of ER2001' % label)
        bench.equal(second.progress, None, '%s: the second run shows no progress window' % label)
        bench.equal(second.events('extractor', 'start'), [], '%s: the second run starts no payload' % label)
        bench.equal(bench.workspaces(), workspaces_before, '%s: the second run makes no workspace' % label)

    # A copy under another name takes its own mutex and runs through.
    copy = bench.run(other_name, installer='close-after=500', timeout=90)
    bench.equal(copy.exit_code, 0, 'copy under another name: exit code')
    bench.equal(copy.codes, [], 'copy under another name: error boxes')
    bench.check(copy.first('installer', 'window'), 'copy under another name: its installer ran')

    # The first run was not disturbed: end its installer and let it finish.
    first.release()
    result = first.wait()
    bench.equal(result.exit_code, 0, 'first run: exit code')
    bench.equal(result.codes, [], 'first run: error boxes')
    bench.check(result.first('installer', 'closed'), 'first run: its installer closed normally')
    bench.equal(bench.workspaces(), [], 'TMP after both runs')


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
