#!/usr/bin/env python3
"""tests/e2e/scenario_close_progress.py: Alt+F4 on the progress window while the payload
extractor is still at work is ignored: the window stays, the installer is started as
usual and the run finishes normally."""
# e2e-timeout: 120
import sys

import harness

CLOSE_AFTER_MS = 300
HIDE_DELAY_MS = 2000

CASES = [
    # tag, extractor options: the worker waits for files, or while the extractor has a window
    ('slow', 'slow=2500'),
    ('window', 'window=2500'),
]


def scenario(bench):
    runs = []
    for tag, options in CASES:
        package = bench.package(bench.package_name(tag))
        tmp = bench.folder('tmp-' + tag)
        runs.append((package, tmp, bench.start(package, tmp=harness.windows_path(tmp), extractor=options,
                                               installer='close-after=2500', close_progress_after=CLOSE_AFTER_MS)))
    for (tag, options), (package, tmp, running) in zip(CASES, runs):
        label = '%s (%s)' % (tag, options)
        result = running.wait()
        bench.finished(result, label)
        progress = result.progress
        wrote = result.first('extractor', 'wrote-exe')
        window = result.first('installer', 'window')
        creating = result.first('installer', 'creating-window')
        if not bench.check(progress and wrote and window and creating,
                           '%s: progress window, extraction and installer all seen' % label):
            continue
        sent = progress['close_sent_tick']
        bench.check(sent and sent < wrote.tick, '%s: the close request did not come while the extractor worked' % label)
        bench.equal(result.first('installer', 'start')['self'], harness.windows_path(package),
                    '%s: [CopyFile] Self' % label)
        # Against the earliest moment the launcher could have seen the installer's window:
        # the fixture logs "window" only after making and showing it.
        hidden = progress['hidden_tick']
        bench.check(hidden and hidden >= creating.tick + HIDE_DELAY_MS - 50,
                    '%s: the progress window went %s ms after the installer began its window, before two seconds'
                    % (label, hidden and hidden - creating.tick))
        bench.equal(len(progress['visibility']), 2, '%s: shown and hidden once each (%r)' % (label, progress['visibility']))
        bench.equal(harness.tree(tmp), [], '%s: left in TMP' % label)


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
