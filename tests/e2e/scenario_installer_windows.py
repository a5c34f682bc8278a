#!/usr/bin/env python3
"""tests/e2e/scenario_installer_windows.py: the run follows the installer by its
top-level windows: a hidden window counts, once the windows are gone the run waits for
the process to end (it may still be working, and its files could not be removed while
it runs) before it removes the workspace, and an installer that ends without a window or
crashes does not hold the run."""
# e2e-timeout: 120
import sys

import harness

HIDE_DELAY_MS = 2000

CASES = [
    # tag, installer options
    ('hidden', 'hidden,close-after=3000'),
    # Lives on a while after its window, but ends before the last removal attempt.
    ('linger', 'close-after=500,linger=5000'),
    ('nowindow', 'nowindow'),
    ('crash', 'crash'),
]


def scenario(bench):
    runs = []
    for tag, options in CASES:
        tmp = bench.folder('tmp-' + tag)
        runs.append((tag, options, bench.start(bench.package(bench.package_name(tag)), tmp=harness.windows_path(tmp),
                                               installer=options, timeout=90, watch=tmp)))
    results = {}
    for tag, options, running in runs:
        label = '%s (%s)' % (tag, options)
        result = results[tag] = running.wait()
        if tag == 'crash':
            # The installer's end is the package's: a crash is no success (Wine ends the
            # process with a code of its own, not always the exception's).
            bench.equal(result.timed_out, False, '%s: killed after its time-out' % label)
            bench.check(result.exit_code not in (0, None), '%s: exit code %r' % (label, result.exit_code))
            bench.equal(result.codes, [], '%s: error boxes' % label)
        else:
            bench.finished(result, label)
        bench.check(result.first('installer', 'start'), '%s: the installer ran' % label)
        bench.equal(harness.tree(bench.dir / ('tmp-' + tag)), [], '%s: left in TMP' % label)

    hidden = results['hidden']
    window = hidden.first('installer', 'window')
    if window and bench.check(hidden.progress and hidden.progress['hidden_tick'], 'hidden: progress window hidden'):
        bench.equal(window['visible'], '0', 'hidden: the installer\'s window is invisible')
        # Against the earliest moment the launcher could have seen the window.
        creating = hidden.first('installer', 'creating-window')
        bench.check(creating and hidden.progress['hidden_tick'] >= creating.tick + HIDE_DELAY_MS - 50,
                    'hidden: the progress window went %d ms after the installer began its hidden window'
                    % (hidden.progress['hidden_tick'] - (creating or window).tick))

    # Removal began only after the installer's process had ended: until then the payload
    # lay untouched in the workspace.
    linger = results['linger']
    lingered = linger.first('installer', 'lingered')
    closed = linger.first('installer', 'closed')
    ws = linger.workspace.rpartition('\\')[2] if linger.workspace else '?'
    extractor = linger.first('extractor', 'start')
    payload = ws + '/' + extractor['exe'].rpartition('\\')[2] if extractor else '?'
    if bench.check(lingered and closed, 'linger: the installer lived on after its window'):
        bench.check(linger.seen(lambda listing: payload in listing, since=closed.tick, until=lingered.tick - 100),
                    'linger: no listing of the workspace while the installer lived on')
        bench.check(not linger.seen(lambda listing: payload not in listing, since=closed.tick, until=lingered.tick),
                    'linger: the workspace was being removed while the installer\'s process still ran')
        bench.check(linger.end_tick >= lingered.tick, 'linger: the run ended before the installer\'s process')

    crash = results['crash']
    bench.check(crash.first('installer', 'crash') and not crash.first('installer', 'closed'),
                'crash: the installer crashed with its window open')


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
