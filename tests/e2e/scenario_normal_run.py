#!/usr/bin/env python3
"""tests/e2e/scenario_normal_run.py: a whole setup run. The payload is written under the
package's file name in the workspace and started hidden there; the installer starts
visibly in "^$Setup" and finds the package path under [CopyFile] Self with the rest of
its INI file intact; the progress window is centred and captionless, stays up until two
seconds after the installer's first window and is then hidden; the run ends after the
installer's windows are gone, removes the workspace and exits with 0."""
import sys

import harness

WS_POPUP = 0x80000000
WS_CAPTION = 0x00C00000
WS_SYSMENU = 0x00080000
SW_HIDE, SW_SHOW = '0', '5'
HIDE_DELAY_MS = 2000
SETTLE_MS = 2000
PROGRESS_TEXT = 'I am getting ready to setup.\nWait a moment, please.\n\nExtracting...\n'


def truncated_half(value):
    """Halves toward zero, as C's integer division does."""
    return int(value / 2)


def scenario(bench):
    package = bench.package()
    result = bench.run(package, installer='close-after=3500', watch=bench.tmp)
    bench.finished(result, 'the run')
    extractor = result.first('extractor', 'start')
    installer = result.first('installer', 'start')
    window = result.first('installer', 'window')
    closed = result.first('installer', 'closed')
    bench.require(extractor and installer and window and closed, 'the payload extractor and the installer ran')

    workspace = result.workspace
    name = workspace.rpartition('\\')[2]
    bench.equal(workspace.rpartition('\\')[0], harness.windows_path(bench.tmp), 'folder of the workspace')
    bench.equal(extractor['exe'], workspace + '\\' + package.name, 'the payload is written under the package\'s name')
    # Quoted, so that no blank in the path can make the system start another program.
    bench.equal(extractor['cmdline'], '"%s\\%s"' % (workspace, package.name), 'command line of the payload')
    bench.equal(extractor['show'], SW_HIDE, 'show state the payload is started with')
    bench.equal(installer['cwd'], workspace + '\\^$Setup', 'current directory of the installer')
    bench.equal(installer['cmdline'], '"%s\\^$Setup\\Setup.exe"' % workspace, 'command line of the installer')
    bench.equal(installer['show'], SW_SHOW, 'show state the installer is started with')
    bench.equal(installer['self'], harness.windows_path(package), '[CopyFile] Self in Setup.ini')
    bench.equal(installer['fixture-name'], 'installer fixture', 'the INI file\'s own section after the handshake')
    bench.check(result.seen(lambda listing: {name + '/' + package.name, name + '/^$Setup/Setup.exe',
                                             name + '/^$Setup/Setup.ini'} <= set(listing)),
                'the payload and the installer\'s files were never seen together in the workspace')

    progress = result.progress
    if bench.check(progress, 'a progress window was shown'):
        left, top, right, bottom = progress['rect']
        desktop = progress['desktop']
        width, height = right - left, bottom - top
        bench.equal([left, top], [truncated_half(desktop[2] - width), truncated_half(desktop[3] - height)],
                    'position of the progress window (%dx%d on %dx%d)' % (width, height, desktop[2], desktop[3]))
        bench.check(progress['style'] & WS_POPUP, 'the progress window is a pop-up (style %#x)' % progress['style'])
        bench.equal(progress['style'] & (WS_CAPTION | WS_SYSMENU), 0, 'caption and system menu bits of the progress window')
        bench.check(progress['text'].startswith(PROGRESS_TEXT),
                    'text of the progress window: %r' % progress['text'])
        bench.check(progress['shown_tick'] < window.tick, 'the progress window was up before the installer\'s window')
        hidden = progress['hidden_tick']
        if bench.check(hidden, 'the progress window was hidden'):
            # Against the earliest moment the launcher could have seen the window: the
            # fixture logs "window" only after making and showing it.
            creating = result.first('installer', 'creating-window')
            bench.check(creating and hidden >= creating.tick + HIDE_DELAY_MS - 50,
                        'progress window hidden %d ms after the installer began its first window'
                        % (hidden - (creating or window).tick))
            bench.check(hidden <= closed.tick, 'the progress window was hidden only after the installer closed')
        bench.equal(len(progress['visibility']), 2, 'shown and hidden once each (%r)' % progress['visibility'])
    bench.check(result.end_tick >= closed.tick + SETTLE_MS,
                'the run ended %d ms after the installer\'s window closed' % (result.end_tick - closed.tick))
    bench.equal(bench.workspaces(), [], 'left in TMP')
    bench.check(package.exists(), 'the package is still there')


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
