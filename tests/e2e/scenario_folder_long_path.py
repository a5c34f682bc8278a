#!/usr/bin/env python3
"""tests/e2e/scenario_folder_long_path.py: our extractor checks each entry's path as the
system takes it, the workspace it lies in counted. An entry of 227 characters, which fits
below "^$Setup" alone, is refused with ER2404 naming it before anything is written when
TMP is long enough to carry the whole path past 259 characters; the installer never
starts, the launcher reports ER2101 once the extractor has been gone for its grace time,
and nothing is left in TMP. With a TMP of a few characters the same package installs."""
# e2e-timeout: 180
import sys

import folder_support
import harness
from scenario_long_tmp import long_folder

# A folder of 100 characters and a file of 126 below it.
ENTRY = ('d' * 100, 'f' * 126)
# "^$Setup\" and the entry: well within 259. The workspace adds TMP and 10 to 13 more.
LONG_TMP = 73


def scenario(bench):
    folder = folder_support.make_folder(bench, bench.folder('content'),
                                        {'/'.join(ENTRY): b'far down', 'Setup.ini': b''})
    # Two names: two runs of one file name at once would meet as ER2001.
    package = folder_support.package(bench, folder, name=bench.package_name('long'))
    short_package = folder_support.package(bench, folder, name=bench.package_name('short'))
    entry = '\\'.join(ENTRY)
    short_tmp = bench.drive(bench.folder('short')) + '\\t'
    long_tmp = long_folder(bench.folder('long'), LONG_TMP)
    label = 'TMP of %d characters' % LONG_TMP
    running = bench.start(package, tmp=harness.windows_path(long_tmp), temp=harness.windows_path(long_tmp),
                          installer='close-after=300', ok_delay=500, timeout=120, watch=long_tmp)

    # Meanwhile, the same package where the whole path fits.
    (bench.dir / 'short' / 't').mkdir()
    fits = bench.run(short_package, tmp=short_tmp, temp=short_tmp, installer='close-after=300', timeout=90)
    bench.finished(fits, 'TMP of %d characters' % len(short_tmp))
    check = fits.first('installer', 'check')
    if bench.check(check, 'TMP of %d characters: the installer did not check its folder' % len(short_tmp)):
        bench.equal((check['files'], check['bad']), ('1', '0'), 'TMP of %d characters: files checked, wrong (%s)'
                    % (len(short_tmp), check['first']))
    bench.equal(harness.tree(bench.dir / 'short' / 't'), [], 'TMP of %d characters: left in TMP' % len(short_tmp))

    result = running.wait()
    bench.equal(result.timed_out, False, '%s: killed after its time-out' % label)
    bench.equal(result.exit_code, 2101, '%s: exit code (the launcher\'s failure)' % label)
    bench.equal(result.codes, ['ER2404', 'ER2101'], '%s: error boxes' % label)
    bench.equal(result.events('installer'), [], '%s: the installer was started' % label)
    if result.boxes:
        box = result.boxes[0]
        bench.equal(box.message, harness.ERROR_TEXTS['ER2404'][0], '%s: message' % label)
        bench.equal(box.subject, entry, '%s: subject' % label)
    # Nothing of the folder was ever written: the workspace held only the payload.
    bench.check(result.seen(lambda listing: any(name.endswith('/' + package.name) for name in listing)),
                '%s: the payload never seen in the workspace' % label)
    bench.equal(result.seen(lambda listing: any('^$Setup' in name for name in listing)), [],
                '%s: "^$Setup" made at these ticks' % label)
    bench.equal(harness.tree(long_tmp), [], '%s: left in TMP' % label)


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
