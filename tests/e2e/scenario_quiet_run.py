#!/usr/bin/env python3
"""tests/e2e/scenario_quiet_run.py: a package started with a silent switch of the common
installer builders (any case, "/" or "-") shows no window at all, hands the switch on to
the installer, and otherwise runs as usual: the installer's request to delete the package
is carried out (by the batch), and nothing is left in TMP. The launcher's own switch,
first on the line, makes a run quiet too and is not handed on. A quiet second start of a
package that is running shows no box either: exit code 1, as for every start-up failure,
and ER2001 in the log."""
# e2e-timeout: 150
import sys

import harness

CASES = [
    # tag, arguments, what the installer gets after its quoted path
    ('nsis', '/S', ' /S'),
    ('inno', '/SP- -verysilent /DIR="C:\\Program Files\\A+B"', ' /SP- -verysilent /DIR="C:\\Program Files\\A+B"'),
    ('msi', '/qn REBOOT=ReallySuppress', ' /qn REBOOT=ReallySuppress'),
    ('own', '/LauncherQuiet --unattended-mode 1', ' --unattended-mode 1'),
    ('own-alone', '-LAUNCHERQUIET', ''),
]


def check_no_window(bench, result, label):
    bench.equal(result.progress, None, '%s: the progress window' % label)
    bench.equal(result.codes, [], '%s: error boxes' % label)
    bench.equal([w['class'] for w in result.other_windows], [], '%s: other windows of the launcher' % label)


def scenario(bench):
    runs = []
    for tag, arguments, _ in CASES:
        package = bench.package(bench.package_name(tag), folder=bench.folder('pkg-' + tag))
        tmp = bench.folder('tmp-' + tag)
        runs.append((package, tmp, bench.start(package, args=arguments, tmp=harness.windows_path(tmp),
                                               installer='del=2,close-after=300', timeout=90)))
    for (tag, arguments, passed), (package, tmp, running) in zip(CASES, runs):
        label = '%s [%s]' % (tag, arguments)
        result = running.wait()
        bench.equal(result.timed_out, False, '%s: killed after its time-out' % label)
        bench.equal(result.exit_code, 0, '%s: exit code' % label)
        check_no_window(bench, result, label)
        start = result.first('installer', 'start')
        if bench.check(start, '%s: the installer was started' % label):
            bench.equal(start['cmdline'], '"%s"%s' % (start['exe'], passed), '%s: the installer\'s command line' % label)
        harness.wait_for(lambda: not package.exists(), 30, '%s: the package to be deleted' % label)
        bench.equal(harness.tree(tmp), [], '%s: left in TMP' % label)

    # A second start of a package that is running: refused without a box.
    package = bench.package(bench.package_name('second'))
    tmp = bench.folder('tmp-second')
    first = bench.start(package, tmp=harness.windows_path(tmp), installer='hold', timeout=90)
    first.wait_for_event('installer', 'start', 60)
    second = bench.run(package, args='/S', tmp=harness.windows_path(tmp), timeout=60)
    first.release()
    bench.finished(first.wait(), 'first start')
    bench.equal(second.exit_code, 1, 'second start: exit code')
    check_no_window(bench, second, 'second start')
    log = tmp / (package.name + '.log')
    text = log.read_bytes().decode('cp1252') if log.exists() else ''
    bench.check(text.endswith(' ER2001 %s %s\r\n' % (package.name, harness.ERROR_TEXTS['ER2001'][0].replace('\n', ' '))),
                'second start: the log says why: %r' % text)


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
