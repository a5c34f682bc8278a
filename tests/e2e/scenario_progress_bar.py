#!/usr/bin/env python3
"""tests/e2e/scenario_progress_bar.py: the progress record end to end. A folder package
built with --progress: its extractor writes the share of bytes it has written into the
record the launcher offers, and the launcher draws it as a thin bar along the bottom of
its window, under the text. Screenshots taken while the folder unpacks must show the bar
partly filled and never shrinking. Built without --progress, the window never shows one."""
# e2e-timeout: 600
import random
import subprocess
import sys
import threading

import folder_support
import harness

BAR_ROWS = 12           # the bar lies within the window's last rows


def capture(display, running, shots):
    """Screenshots of the whole display while the run lasts, as xwd bytes."""
    while running.process.poll() is None:
        done = subprocess.run(['xwd', '-root', '-silent', '-display', display], capture_output=True)
        if done.returncode == 0:
            shots.append(done.stdout)


def bar_shares(shot, rect):
    """The bar's filled share in a screenshot of the window at rect, or None when the
    window's last rows hold no bar: the row with the most bar pixels (the highlight's blue
    filled part and the grey track), at least half the window's width."""
    left, top, right, bottom = rect
    width = right - left
    ppm = subprocess.run(['convert', 'xwd:-', '-crop', '%dx%d+%d+%d' % (width, BAR_ROWS, left, bottom - BAR_ROWS),
                          '+repage', '-depth', '8', 'ppm:-'], input=shot, capture_output=True, check=True).stdout
    # P6 header: magic, width, height, maximum (comment lines between), then the pixels.
    fields, at = [], 0
    while len(fields) < 4:
        while ppm[at:at + 1].isspace():
            at += 1
        if ppm[at:at + 1] == b'#':
            at = ppm.index(b'\n', at) + 1
            continue
        end = at
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[at:end])
        at = end
    w, h, pixels = int(fields[1]), int(fields[2]), ppm[at + 1:]
    # A bar row: its track and fill (darker than the window's face) across all but the
    # ends, while the window's face shows just inside the frame (the frame's own rows are
    # dark all along).
    best = None
    for y in range(h):
        row = pixels[y * w * 3:(y + 1) * w * 3]
        def at(x):
            return row[3 * x:3 * x + 3]
        if sum(at(6)) < 600:
            continue
        span = [at(x) for x in range(14, w - 14)]
        dark = [p for p in span if sum(p) < 540]
        if len(dark) < 0.9 * len(span):
            continue
        filled = sum(1 for r, g, b in dark if b > r + 40 and b > g + 20)
        best = (len(dark), filled / len(dark))
    return None if best is None else best[1]


def run_and_watch(bench, package, label):
    display = harness.wine_environment(bench.state, bench.marker)['DISPLAY']
    running = bench.start(package, installer='close-after=300', timeout=240)
    shots = []
    watcher = threading.Thread(target=capture, args=(display, running, shots), daemon=True)
    watcher.start()
    result = running.wait()
    watcher.join(timeout=30)
    bench.finished(result, label)
    if not bench.check(result.progress, '%s: a progress window was shown' % label):
        return None
    rect = result.progress['rect']
    shares = [bar_shares(shot, rect) for shot in shots]
    # The window nearest half full, kept beside the test's logs (docs/ shows one).
    seen = [(abs(s - 0.5), i) for i, s in enumerate(shares) if s is not None]
    if seen:
        left, top, right, bottom = rect
        subprocess.run(['convert', 'xwd:-', '-crop', '%dx%d+%d+%d' % (right - left + 40, bottom - top + 40, left - 20,
                                                                       top - 20), '+repage',
                        'png:' + str(bench.dir / ('%s.png' % label.replace(' ', '-').strip('-')))],
                       input=shots[min(seen)[1]], check=False)
    print('%s: %d screenshots, bar shares %s' % (
        label, len(shots), ' '.join('-' if s is None else '%.2f' % s for s in shares)))
    return shares


def scenario(bench):
    # Incompressible content, so that the unpacking lasts long enough to be seen, in
    # blocks for two workers.
    files = {'data/part%d.bin' % i: random.Random(i).randbytes(8 << 20) for i in range(3)}
    files['Setup.ini'] = b'[Fixture]\r\nName=progress\r\n'
    source = folder_support.make_folder(bench, bench.folder('app'), files)
    with_bar = folder_support.package(bench, source, name=bench.package_name('bar'),
                                      options=['--progress', '--block-size', '8M', '--dict-size', '1M'])
    shares = run_and_watch(bench, with_bar, 'with --progress')
    if shares is not None:
        seen = [s for s in shares if s is not None]
        bench.check(any(0.02 < s < 0.98 for s in seen), 'the bar was never seen partly filled')
        bench.check(all(a <= b + 0.01 for a, b in zip(seen, seen[1:])), 'the bar shrank: %s' % seen)
    without = folder_support.package(bench, source, name=bench.package_name('plain'),
                                     options=['--block-size', '8M', '--dict-size', '1M'])
    shares = run_and_watch(bench, without, 'without --progress')
    if shares is not None:
        bench.check(len(shares) > 0, 'without --progress: no screenshot was taken')
        bench.check(all(s is None for s in shares), 'without --progress: a bar was drawn')
    bench.equal(harness.tree(bench.tmp), [], 'left in TMP')


if __name__ == '__main__':
    sys.exit(harness.main(scenario))
