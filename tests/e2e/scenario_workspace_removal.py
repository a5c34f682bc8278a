#!/usr/bin/env python3
"""tests/e2e/scenario_workspace_removal.py: what the installer leaves in the workspace
is removed with it (nested folders, a folder whose name begins with a dot, a read-only
file, folders whose paths pass 260 characters); a file held open is waited for (five attempts two seconds apart) and, if it
stays, ER2200 names the workspace after about ten seconds and only what could not be
deleted stays behind. That failure comes after the installer has ended: the package's
exit code stays the installer's."""
# e2e-timeout: 150
import subprocess
import sys

import harness

# Settle pause before the first attempt and the pause after each of five failures.
FIRST_ATTEMPT_MS = 2000
ALL_ATTEMPTS_MS = FIRST_ATTEMPT_MS + 5 * 2000

CASES = [
    # tag, installer options, ER2200 expected, what stays in the workspace
    ('released', 'lockfile=4000', False, None),
    # Another program holds the installer's INI file for longer than the run waits (the
    # installer itself, ended, no longer holds anything).
    ('held', 'hold,exit=1641', True, ['^$Setup/', '^$Setup/Setup.ini']),
    ('nested', 'nested', False, None),
    ('dotdir', 'dotdir', False, None),
    ('readonly', 'readonly', False, None),
    ('deep', 'deep', False, None),
]


def hold_installer_ini(bench, running):
    """Has holdfile keep the installer's Setup.ini open without sharing for 16 s, from
    while the installer's window is up; then lets the installer close."""
    start = running.wait_for_event('installer', 'start', 60)
    marker = bench.dir / 'held.ready'
    holder = subprocess.Popen([harness.WINE, str(bench.build_dir / 'fixtures' / 'holdfile.exe'),
                               start['cwd'] + '\\Setup.ini', '16000', harness.windows_path(marker)],
                              env=harness.wine_environment(bench.state, bench.marker), cwd=str(bench.dir),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    harness.wait_for(marker.exists, 30, 'the holder to open Setup.ini')
    running.release()
    return holder


def scenario(bench):
    runs = []
    for tag, options, _, _ in CASES:
        package = bench.package(bench.package_name(tag))
        tmp = bench.folder('tmp-' + tag)
        runs.append((tmp, bench.start(package, tmp=harness.windows_path(tmp), temp=None,
                                      installer='close-after=500,' + options, timeout=90)))
    hold = hold_installer_ini(bench, runs[[c[0] for c in CASES].index('held')][1])

    for (tag, options, box_expected, stays), (tmp, running) in zip(CASES, runs):
        label = '%s (%s)' % (tag, options)
        result = running.wait()
        bench.equal(result.exit_code, 1641 if tag == 'held' else 0, '%s: exit code' % label)
        bench.equal(result.codes, ['ER2200'] if box_expected else [], '%s: error boxes' % label)
        closed = result.first('installer', 'closed')
        if not bench.check(closed and result.workspace, '%s: the installer ran and closed' % label):
            continue
        workspace_name = result.workspace.rpartition('\\')[2]
        if box_expected:
            box = result.boxes[0] if result.boxes else None
            if box:
                bench.equal(box.subject, result.workspace, '%s: subject of ER2200' % label)
                bench.equal(box.message, harness.ERROR_TEXTS['ER2200'][0], '%s: message of ER2200' % label)
                bench.check(box.shown_tick - closed.tick >= ALL_ATTEMPTS_MS - 100,
                            '%s: ER2200 came %d ms after the installer closed, before five attempts '
                            'two seconds apart could have been made' % (label, box.shown_tick - closed.tick))
            bench.equal(harness.tree(tmp), [workspace_name + '/'] + ['%s/%s' % (workspace_name, p) for p in stays],
                        '%s: left in TMP' % label)
        else:
            bench.equal(harness.tree(tmp), [], '%s: left in TMP' % label)
        unlocked = result.first('installer', 'unlocked')
        if tag == 'released' and bench.check(unlocked, '%s: the installer released its file' % label):
            bench.check(result.end_tick >= unlocked.tick,
                        '%s: the run ended before the file was released' % label)
        if tag == 'held':
            # The holder keeps the file a little longer than the run lasts.
            bench.equal(hold.wait(timeout=60), 0, 'the holder of the INI file')


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
