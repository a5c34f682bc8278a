#!/usr/bin/env python3
"""tests/e2e/harness.py: the end-to-end test bench. One Wine prefix and one Xvfb serve a
whole test run (commands `setup` and `cleanup`, run by CTest as fixtures); scenario
scripts (scenario_*.py beside this file) build packages with the native sfxpack, run
them through the runner fixture and check what it saw, what the fixtures logged and
what was left on disk."""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / 'scripts'))
import wineenv  # noqa: E402

SKIP_EXIT_CODE = 77         # CTest's SKIP_RETURN_CODE for these tests
PROBE_EXIT_CODE = 42        # what `runner.exe --probe` returns where it runs
BUILDS = ('win64', 'win32')
BUILD_LABELS = {'win64': 'x86_64 test build', 'win32': 'shipped PE32 build'}

# The error texts of the launcher and of the payload extractor, as a user reads them
# (English, Japanese), from the files the unit tests read too.
def _read_error_texts():
    texts = {}
    for name in ('error_texts.tsv', 'extractor_error_texts.tsv'):
        for line in (Path(__file__).resolve().parents[1] / name).read_text(encoding='utf-8').splitlines():
            if line and not line.startswith('#'):
                code, english, japanese = line.split('\t')
                texts[code] = (english.replace('\\n', '\n'), japanese.replace('\\n', '\n'))
    return texts


ERROR_TEXTS = _read_error_texts()

# Processes every Wine session has; they are the prefix's, not a test's.
WINE_SERVICES = ('services.exe', 'winedevice.exe', 'plugplay.exe', 'svchost.exe',
                 'rpcss.exe', 'explorer.exe', 'wineboot.exe', 'start.exe', 'conhost.exe',
                 'tabtip.exe', 'winemenubuilder.exe')


# The 64-bit Wine programs, as the demo and the benchmarks take them.
WINE = wineenv.WINE
WINESERVER = wineenv.WINESERVER


class Failure(Exception):
    """A check that failed; the scenario stops."""


def windows_path(path):
    """The Windows name of a Unix path (Wine maps Z: to /)."""
    return 'Z:' + str(Path(path).absolute()).replace('/', '\\')


def unix_path(win):
    """The Unix path of a Windows path on Z:."""
    if not re.match(r'^[zZ]:\\', win):
        raise ValueError('not a Z: path: %r' % win)
    return Path('/' + win[3:].replace('\\', '/'))


def tick():
    """Now, on the clock of GetTickCount under Wine (CLOCK_MONOTONIC in milliseconds), so
    that what the bench observes can be set against the fixtures' ticks."""
    return int(time.monotonic() * 1000) & 0xFFFFFFFF


def wait_for(predicate, timeout, what, interval=0.05):
    """Polls predicate until it returns something true; returns that. Raises Failure
    after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure('timed out after %.1f s waiting for %s' % (timeout, what))
        time.sleep(interval)


def tree(folder):
    """Everything below folder, as sorted relative POSIX paths (folders end with '/')."""
    folder = Path(folder)
    if not folder.exists():
        return []
    found = []
    for path in folder.rglob('*'):
        rel = path.relative_to(folder).as_posix()
        found.append(rel + '/' if path.is_dir() and not path.is_symlink() else rel)
    return sorted(found)


def remove_tree(folder):
    """Removes folder whatever the fixtures left in it (read-only files included)."""
    folder = Path(folder)
    if not folder.exists() and not folder.is_symlink():
        return
    for path in folder.rglob('*'):
        # Never through a link: the prefix's drive links lead to / and to devices.
        if path.is_symlink():
            continue
        try:
            path.chmod(0o755 if path.is_dir() else 0o644)
        except OSError:
            pass
    shutil.rmtree(folder, ignore_errors=True)


# ---- Run state shared by setup, scenarios and cleanup ----

def load_state(path):
    with open(path, encoding='utf-8') as f:
        return json.load(f)


def wine_environment(state, test_id=None, locale='en'):
    """The Unix environment for a Wine process of this run. locale 'en' gives OEM code
    page 437 (ANSI 1252), 'ja' gives 932 for both; both keep the Unix side in UTF-8 so
    that non-ASCII paths pass through unchanged."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(('LC_', 'WINE')) and k not in ('LANG', 'LANGUAGE', 'LOCPATH', 'DISPLAY')}
    env.update({
        'WINEPREFIX': state['prefix'],
        'WINELOADER': WINE,
        'WINEDEBUG': '-all',
        'WINEDLLOVERRIDES': 'mscoree,mshtml=,winemenubuilder.exe=d',
        'DISPLAY': state['display'],
    })
    if locale == 'ja':
        if state.get('japanese_problem'):
            raise Failure(state['japanese_problem'])
        env['LC_ALL'] = 'ja_JP.UTF-8'
        if state.get('locpath'):
            env['LOCPATH'] = state['locpath']
    elif locale == 'en':
        env['LC_ALL'] = 'C.UTF-8'
    else:
        raise ValueError('unknown locale %r' % locale)
    if test_id:
        env['E2E_TEST'] = test_id   # marks every process of the test, Wine passes it on
    return env


# ---- setup and cleanup (CTest fixtures) ----

def _start_xvfb(log_path):
    """Starts Xvfb on a free display; returns (process id, display)."""
    read_end, write_end = os.pipe()
    with open(log_path, 'w') as log:
        process = subprocess.Popen(
            ['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1024x768x24', '-nolisten', 'tcp'],
            pass_fds=(write_end,), stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    os.close(write_end)
    number = b''
    while not number.endswith(b'\n'):
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip().isdigit():
        process.kill()
        raise Failure('Xvfb did not start; see %s' % log_path)
    return process.pid, ':' + number.decode().strip()


def _japanese_locale(work):
    """Where the ja_JP.UTF-8 locale comes from: (LOCPATH or None, problem or None). Wine
    takes its code pages from LC_ALL, but without the locale on the system it reads
    Unix text (paths, arguments) as ASCII; localedef makes one under work if needed."""
    listed = subprocess.run(['locale', '-a'], capture_output=True, text=True).stdout.lower().split()
    if 'ja_jp.utf8' in listed:
        return None, None
    target = Path(work) / 'locale'
    target.mkdir(parents=True, exist_ok=True)
    made = subprocess.run(['localedef', '-i', 'ja_JP', '-f', 'UTF-8', str(target / 'ja_JP.UTF-8')],
                          capture_output=True, text=True)
    if not (target / 'ja_JP.UTF-8' / 'LC_CTYPE').exists():
        return None, 'cannot make the ja_JP.UTF-8 locale (Debian package "locales" missing?): %s' % made.stderr.strip()
    return str(target), None


def _probe(state, build_dir):
    """Runs the runner fixture of a build with --probe; returns (runs, reason)."""
    runner = Path(build_dir) / 'fixtures' / 'runner.exe'
    if not runner.exists():
        return False, 'NOT BUILT: %s' % runner
    output = Path(state['work']) / ('probe-%s.log' % Path(build_dir).name)
    try:
        with open(output, 'w') as log:
            done = subprocess.run([WINE, str(runner), '--probe'], env=wine_environment(state),
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, timeout=120)
    except subprocess.TimeoutExpired:
        return False, 'the probe did not end within 120 s'
    if done.returncode == PROBE_EXIT_CODE:
        return True, 'probe ran (exit code %d)' % done.returncode
    tail = (output.read_text(errors='replace').strip().splitlines() or ['no message'])[-1]
    return False, 'probe exit code %d: %s' % (done.returncode, tail)


def _start_keeper(state):
    """Keeps one hidden window open for the whole run. Wine's desktop process ends when
    the last window goes, and bringing it back takes about ten seconds, which would fall
    on whichever test came next."""
    work = Path(state['work'])
    env = wine_environment(state)
    env['FIXTURE_INSTALLER'] = 'hidden,hold'
    env['FIXTURE_LOG'] = windows_path(work / 'keeper.log')
    with open(work / 'keeper.out', 'w') as log:
        subprocess.Popen([WINE, str(Path(state['builds']['win64']['dir']) / 'fixtures' / 'installer.exe')],
                         env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                         start_new_session=True)
    wait_for(lambda: any(e['event'] == 'window' for e in read_log(work / 'keeper.log')), 120,
             'the hidden window that keeps Wine\'s desktop up')


def _warm_up(state, build_dir):
    """Shows one window of the build's kind in the fresh prefix: the first window of a
    Wine session takes seconds to come up, which would otherwise fall to one test."""
    env = wine_environment(state)
    env['FIXTURE_INSTALLER'] = 'close-after=100'
    with open(Path(state['work']) / ('warm-up-%s.log' % Path(build_dir).name), 'w') as log:
        subprocess.run([WINE, str(Path(build_dir) / 'fixtures' / 'installer.exe')], env=env,
                       stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, timeout=120)


def _stop_previous(state_path):
    """Ends what an earlier, interrupted run of this build tree left running."""
    try:
        old = load_state(state_path)
    except (OSError, ValueError):
        return
    _cleanup(old)


def _cleanup(state):
    env = wine_environment(state)
    keeper_log = Path(state['work']) / 'keeper.log'
    if keeper_log.exists():
        (Path(str(keeper_log) + '.release')).write_text('')
        try:
            wait_for(lambda: any(e['event'] == 'exit' for e in read_log(keeper_log)), 10, 'the keeper to end')
        except Failure:
            pass
    subprocess.run([WINESERVER, '-k'], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)
    pid = state.get('xvfb_pid')
    if pid:
        try:
            with open('/proc/%d/cmdline' % pid, 'rb') as f:
                ours = f.read().split(b'\0')[0].endswith(b'Xvfb')
            if ours:
                os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    dosdevices = Path(state['prefix']) / 'dosdevices'
    for letter in state.get('drive_letters', ''):
        link = dosdevices / (letter + ':')
        if link.is_symlink():
            link.unlink()


def command_setup(args):
    work = Path(args.work).absolute()
    state_path = Path(args.state).absolute()
    _stop_previous(state_path)
    remove_tree(work)
    work.mkdir(parents=True)
    started = time.monotonic()

    xvfb_pid, display = _start_xvfb(work / 'xvfb.log')
    state = {
        'work': str(work),
        'prefix': str(work / 'prefix'),
        'display': display,
        'xvfb_pid': xvfb_pid,
        'sfxpack': str(Path(args.sfxpack).absolute()),
        'locpath': None,
        # Drive letters the scenarios may map; each test takes its own (see Bench.drive).
        'drive_letters': 'hijklmnopqrstuvwxy',
        'builds': {'win64': {'dir': str(Path(args.win64).absolute())},
                   'win32': {'dir': str(Path(args.win32).absolute())}},
    }
    # Written now so that cleanup finds Xvfb even if the rest fails.
    state_path.write_text(json.dumps(state, indent=2))
    try:
        state['locpath'], state['japanese_problem'] = _japanese_locale(work)

        env = wine_environment(state)
        Path(state['prefix']).mkdir()
        # Wine's server and services outlive the commands that start them and would hold
        # any pipe they inherit open: their output goes to files, never to pipes.
        with open(work / 'wine-setup.log', 'w') as log:
            # A server that stays up for the whole run: Debian's wrapper would end it whenever
            # no Wine process is left, and every test would start it and its services anew.
            subprocess.run([WINESERVER, '-p'], env=env, stdin=subprocess.DEVNULL, stdout=log,
                           stderr=subprocess.STDOUT, check=True, timeout=60)
            boot = subprocess.run([WINE, 'wineboot', '-i'], env=env, stdin=subprocess.DEVNULL, stdout=log,
                                  stderr=subprocess.STDOUT, timeout=600)
            # Where 32-bit code cannot run, the prefix's 32-bit half fails to set up and
            # wineboot may say so; the probes below decide what can be tested.
            if boot.returncode != 0:
                print('e2e: wineboot ended with %d; see %s' % (boot.returncode, log.name))
            registry = work / 'settings.reg'
            # No window manager runs on Xvfb: Wine would wait two seconds for one on every
            # hidden managed window. Crashes end quietly instead of opening Wine's crash dialog.
            registry.write_text('REGEDIT4\r\n\r\n'
                                '[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n\r\n'
                                '[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n"ShowCrashDialog"=dword:00000000\r\n\r\n',
                                encoding='ascii')
            subprocess.run([WINE, 'regedit', '/S', windows_path(registry)], env=env, stdin=subprocess.DEVNULL,
                           stdout=log, stderr=subprocess.STDOUT, check=True, timeout=120)

        for build in BUILDS:
            runs, reason = _probe(state, state['builds'][build]['dir'])
            state['builds'][build].update({'runs': runs, 'reason': reason})
        _start_keeper(state)
        if state['builds']['win32']['runs']:
            _warm_up(state, state['builds']['win32']['dir'])
        state_path.write_text(json.dumps(state, indent=2))
    except BaseException:
        # Nothing runs without the prefix: leave nothing running either.
        _cleanup(state)
        raise

    print('e2e: Wine prefix %s, Xvfb on %s, ready in %.0f s' % (state['prefix'], display, time.monotonic() - started))
    for build in BUILDS:
        info = state['builds'][build]
        print('e2e: %s (%s): %s: %s' % (build, BUILD_LABELS[build], 'RUNS' if info['runs'] else 'SKIPPED', info['reason']))
    print('e2e: ja_JP.UTF-8 locale: %s' % (state['japanese_problem'] or state['locpath'] or 'from the system'))
    if not state['builds']['win64']['runs']:
        print('e2e: the x86_64 build must run everywhere; its probe failed', file=sys.stderr)
        return 1
    return 0


def command_cleanup(args):
    try:
        state = load_state(args.state)
    except (OSError, ValueError) as error:
        print('e2e: no run state to clean up (%s)' % error)
        return 0
    _cleanup(state)
    print('e2e: stopped the Wine server and Xvfb %s' % state['display'])
    return 0


# ---- What a run leaves: the runner's report and the fixtures' log ----

class Box:
    """An error box the runner saw."""

    def __init__(self, raw):
        self.raw = raw
        self.code = raw['code']
        self.text = raw['text']
        self.shown_tick = raw['shown_tick']
        self.ok_tick = raw['ok_tick']
        self.gone_tick = raw['gone_tick']
        # "subject\n\nmessage" or the message alone; messages may hold blank lines too,
        # so the known texts of the code decide where the subject ends.
        self.subject, self.message = None, self.text
        for known in ERROR_TEXTS.get(self.code, ()):
            if self.text.endswith('\n\n' + known):
                self.subject, self.message = self.text[:-len(known) - 2], known
                break

    def __repr__(self):
        return 'Box(%s, %r)' % (self.code, self.text)


class Event(dict):
    """One line of the fixtures' log: tick, who, event and its fields."""

    @property
    def tick(self):
        return self['tick']


def read_log(path):
    events = []
    try:
        text = Path(path).read_text(encoding='utf-8')
    except FileNotFoundError:
        return events
    for line in text.splitlines():
        parts = line.split('\t')
        if len(parts) < 3:
            continue
        event = Event(tick=int(parts[0]), who=parts[1], event=parts[2])
        for field in parts[3:]:
            key, _, value = field.partition('=')
            event[key] = value
        events.append(event)
    return events


class Result:
    """The outcome of one run: the runner's report, the log, the runner's own output."""

    def __init__(self, report, log, stderr, json_path, samples):
        self.report = report
        self.samples = samples          # [(tick, tree of the watched folder)] during the run
        self.log = log
        self.stderr = stderr
        self.json_path = json_path
        self.exit_code = report.get('exit_code')
        self.timed_out = report.get('timed_out')
        self.started = report.get('started')
        self.start_tick = report.get('start_tick')
        self.end_tick = report.get('end_tick')
        self.boxes = [Box(b) for b in report.get('boxes', [])]
        self.progress = report.get('progress')
        self.other_windows = report.get('other_windows', [])

    @property
    def codes(self):
        return [b.code for b in self.boxes]

    @property
    def workspace(self):
        """The workspace's Windows path, as the extractor fixture found its current
        directory; None when it never ran."""
        start = self.first('extractor', 'start')
        return start['cwd'] if start else None

    def seen(self, predicate, since=None, until=None):
        """The ticks of the samples (see Bench.start's watch) taken between since and until
        whose listing satisfies predicate."""
        return [t for t, listing in self.samples
                if (since is None or t >= since) and (until is None or t <= until) and predicate(listing)]

    def events(self, who=None, event=None):
        return [e for e in self.log if (who is None or e['who'] == who) and (event is None or e['event'] == event)]

    def first(self, who, event):
        """The first logged event of that kind, or None."""
        found = self.events(who, event)
        return found[0] if found else None

    def summary(self):
        lines = ['exit code %s%s, boxes %s, ticks %s..%s' % (
            self.exit_code, ' (TIMED OUT)' if self.timed_out else '',
            ['%s @%s' % (b.code, b.shown_tick) for b in self.boxes] or 'none', self.start_tick, self.end_tick)]
        if self.progress:
            p = self.progress
            lines.append('progress window: shown %s hidden %s close-sent %s rect %s style %#x' % (
                p['shown_tick'], p['hidden_tick'], p['close_sent_tick'], p['rect'], p['style']))
        for e in self.log:
            lines.append('  log %s %s %s %s' % (e.tick, e['who'], e['event'],
                                                 ' '.join('%s=%s' % (k, v) for k, v in e.items() if k not in ('tick', 'who', 'event'))))
        return '\n'.join(lines)


class Running:
    """A run under way (Bench.start)."""

    def __init__(self, bench, process, json_path, log_path, output_path, timeout, watch):
        self.bench = bench
        self.process = process
        self.output_path = output_path
        self.json_path = json_path
        self.log_path = log_path
        self.timeout = timeout
        self.samples = []
        self.sampler = None
        if watch is not None:
            self.sampler = threading.Thread(target=self._sample, args=(Path(watch),), daemon=True)
            self.sampler.start()

    def _sample(self, folder):
        """Lists folder every 50 ms while the run lasts."""
        while self.process.poll() is None:
            try:
                listing = tree(folder)
            except OSError:
                listing = None
            if listing is not None:
                self.samples.append((tick(), listing))
            time.sleep(0.05)

    def log(self):
        return read_log(self.log_path)

    def release(self):
        """Lets an installer fixture started with the option "hold" close its window."""
        Path(str(self.log_path) + '.release').write_text('')

    def wait_for_event(self, who, event, timeout):
        """Polls the log until that event appears; returns it."""
        def found():
            hits = [e for e in self.log() if e['who'] == who and e['event'] == event]
            return hits[0] if hits else None
        return wait_for(found, timeout, '%s to log %r' % (who, event))

    def wait(self):
        try:
            self.process.wait(timeout=self.timeout + 30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure('the runner fixture itself did not end')
        stderr = Path(self.output_path).read_text(errors='replace')
        if self.sampler:
            self.sampler.join()
        try:
            report = json.loads(Path(self.json_path).read_text(encoding='utf-8'))
        except (OSError, ValueError) as error:
            raise Failure('no report from the runner (exit code %d): %s\n%s'
                          % (self.process.returncode, error, stderr))
        result = Result(report, self.log(), stderr, self.json_path, self.samples)
        print('run %s:\n%s' % (Path(self.json_path).stem, result.summary()))
        if result.timed_out:
            self.bench.note('the run was killed after its time-out of %.0f s' % self.timeout)
        return result


# ---- The bench of one scenario ----

class Bench:
    """The working place of one scenario on one build: its own folder, TMP and package
    names, the build's files, and checks that collect failures."""

    def __init__(self, state, build, scenario):
        self.state = state
        self.build = build
        self.scenario = scenario
        self.id = '%s.%s' % (build, scenario)
        # Marks the test's processes; the work folder keeps two build trees apart.
        self.marker = '%s@%s' % (self.id, state['work'])
        self.bits = '64' if build == 'win64' else '32'
        self.build_dir = Path(state['builds'][build]['dir'])
        self.dir = Path(state['work']) / 'tests' / self.id
        remove_tree(self.dir)
        self.dir.mkdir(parents=True)
        self.tmp = self.dir / 'tmp'
        self.tmp.mkdir()
        self.launcher = self.build_dir / 'launcher.exe'
        self.extractor = self.build_dir / 'fixtures' / 'extractor.exe'
        self.installer = self.build_dir / 'fixtures' / 'installer.exe'
        # One watcher for both builds: a 64-bit program watches 32-bit windows as well.
        self.runner = Path(state['builds']['win64']['dir']) / 'fixtures' / 'runner.exe'
        self.failures = []
        self.runs = 0
        self.drives = []
        for needed in (self.launcher, self.extractor, self.runner):
            if not needed.exists():
                raise Failure('not built: %s' % needed)
        # Runs start with the root of a drive of the test's own as current directory:
        # whatever a run writes to "\" (the clean-up batch) stays in the test's folder.
        self.drive_root = self.folder('drive')
        self.drive_letter = self.drive(self.drive_root)

    # -- checks --

    def note(self, message):
        """Records a failure and goes on."""
        print('FAILED CHECK: ' + message)
        self.failures.append(message)

    def check(self, condition, message):
        if not condition:
            self.note(message)
        return bool(condition)

    def equal(self, actual, expected, what):
        return self.check(actual == expected, '%s: expected %r, got %r' % (what, expected, actual))

    def finished(self, result, label):
        """Checks that a run went through: exit code 0, no error box, not killed."""
        ok = self.equal(result.timed_out, False, '%s: killed after its time-out' % label)
        ok = self.equal(result.exit_code, 0, '%s: exit code' % label) and ok
        return self.equal(result.codes, [], '%s: error boxes' % label) and ok

    def box_over_progress(self, result, box, in_workspace, label):
        """Checks what the 21xx and 23xx texts promise: the progress window stays up as
        long as the box is, and the file they name still lies in the workspace then.
        in_workspace: a predicate on a listing of TMP (Result.seen; start with watch)."""
        progress = result.progress
        self.check(progress and progress['shown_tick'] <= box.shown_tick and
                   (progress['hidden_tick'] is None or progress['hidden_tick'] >= box.ok_tick),
                   '%s: the progress window was not up while the box was' % label)
        self.check(result.seen(in_workspace, since=box.shown_tick, until=box.ok_tick),
                   '%s: the file was not in the workspace while the box was up' % label)

    def require(self, condition, message):
        """A check the rest of the scenario depends on: stops it when false."""
        if not condition:
            raise Failure(message)

    # -- names and files --

    def package_name(self, tag=''):
        """A package file name unique to this test and build (the single-instance mutex
        is named after it)."""
        return '%s%s-%s.exe' % (self.scenario.replace('_', '-'), '-' + tag if tag else '', self.bits)

    def package(self, name=None, folder=None, stub=None, payload=None):
        """Builds a package with sfxpack from this build's launcher and extractor fixture;
        returns its Unix path."""
        folder = Path(folder) if folder else self.dir
        folder.mkdir(parents=True, exist_ok=True)
        target = folder / (name or self.package_name())
        done = subprocess.run([self.state['sfxpack'], 'build', '--stub', str(stub or self.launcher),
                               '--payload', str(payload or self.extractor), '-o', str(target)],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if done.returncode != 0 or not target.exists():
            raise Failure('sfxpack build failed (%d): %s%s' % (done.returncode, done.stdout, done.stderr))
        return target

    def folder(self, name):
        """A fresh sub-folder of the test's folder."""
        path = self.dir / name
        path.mkdir(parents=True, exist_ok=True)
        return path

    def drive(self, target):
        """Maps a drive letter of its own to the Unix folder target; returns 'X:'. The
        mapping goes away at the end of the scenario."""
        dosdevices = Path(self.state['prefix']) / 'dosdevices'
        for letter in self.state['drive_letters']:
            link = dosdevices / (letter + ':')
            try:
                os.symlink(str(Path(target).absolute()), str(link))
            except FileExistsError:
                continue
            self.drives.append(link)
            return letter.upper() + ':'
        raise Failure('no free drive letter')

    # -- runs --

    def start(self, command, args='', tmp='own', temp='own', env=None, unset=(), installer=None,
              extractor=None, ok_delay=0, close_progress_after=None, timeout=90, locale='en', cwd=None,
              watch=None):
        """Starts a run of command (a Unix path of a package, quoted for the command line,
        or a Windows command line as it stands) through the runner fixture.
        tmp, temp: 'own' for the test's TMP folder, None to leave the variable unset, or a
        value (a Windows path). installer, extractor: the fixtures' option strings.
        locale: 'en' (OEM code page 437) or 'ja' (932). cwd: a Unix Path or a Windows
        path; by default the root of the test's own drive. watch: a Unix folder to list
        every 50 ms during the run (Result.samples). Returns a Running; wait() gives the
        Result."""
        self.runs += 1
        label = 'run%d' % self.runs
        json_path = self.dir / (label + '.json')
        log_path = self.dir / (label + '.log')
        output_path = self.dir / (label + '.out')
        if isinstance(command, Path):
            line = '"%s"' % windows_path(command) + (' ' + args if args else '')
        else:
            line = command + (' ' + args if args else '')
        variables = {'FIXTURE_LOG': windows_path(log_path)}
        removed = list(unset)
        for name, value in (('TMP', tmp), ('TEMP', temp)):
            if value == 'own':
                variables[name] = windows_path(self.tmp)
            elif value is None:
                removed.append(name)
            else:
                variables[name] = value
        if installer is not None:
            variables['FIXTURE_INSTALLER'] = installer
        if extractor is not None:
            variables['FIXTURE_EXTRACTOR'] = extractor
        variables.update(env or {})
        argv = [WINE, str(self.runner), '--out', windows_path(json_path), '--timeout', str(int(timeout * 1000)),
                '--ok-delay', str(ok_delay)]
        for name, value in variables.items():
            argv += ['--env', '%s=%s' % (name, value)]
        for name in removed:
            argv += ['--unset', name]
        if cwd is None:
            cwd = self.drive_letter + '\\'
        argv += ['--cwd', windows_path(cwd) if isinstance(cwd, Path) else cwd]
        if close_progress_after is not None:
            argv += ['--close-progress-after', str(close_progress_after)]
        argv += ['--', line]
        # Output to a file: a Wine service started on the way would hold a pipe open.
        with open(output_path, 'w') as output:
            process = subprocess.Popen(argv, env=wine_environment(self.state, self.marker, locale), cwd=str(self.dir),
                                       stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)
        return Running(self, process, json_path, log_path, output_path, timeout, watch)

    def run(self, command, **options):
        """start() and wait()."""
        return self.start(command, **options).wait()

    def wine(self, *argv, cwd=None, timeout=120):
        """Runs a program under this test's Wine, without the runner (no boxes are
        dismissed); its output captured. cwd: a Unix path, the test's folder by default."""
        return subprocess.run([WINE, *argv], env=wine_environment(self.state, self.marker), cwd=str(cwd or self.dir),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)

    # -- what is left --

    def processes(self):
        """(pid, command line) of every process of this test still running."""
        marker = ('E2E_TEST=%s' % self.marker).encode()
        found = []
        for entry in Path('/proc').iterdir():
            if not entry.name.isdigit():
                continue
            try:
                environ = (entry / 'environ').read_bytes().split(b'\0')
                cmdline = (entry / 'cmdline').read_bytes().replace(b'\0', b' ').decode('utf-8', 'replace').strip()
            except OSError:
                continue
            if marker not in environ:
                continue
            program = re.split(r'[\\/]', cmdline.split(' ')[0])[-1].lower() if cmdline else ''
            if 'wineserver' in program or program in WINE_SERVICES:
                continue
            found.append((int(entry.name), cmdline))
        return found

    def expect_no_processes(self, timeout=10):
        """Checks that no process of the test outlives it (a short grace for ones that are
        ending); kills any that do."""
        try:
            wait_for(lambda: not self.processes(), timeout, 'the test\'s processes to end', interval=0.2)
        except Failure:
            left = self.processes()
            self.note('processes left running: %s' % left)
            for pid, _ in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass

    def workspaces(self, folder=None):
        """The workspace folders (or stray files) left in a TMP folder."""
        return tree(folder or self.tmp)

    def close(self):
        for link in self.drives:
            if link.is_symlink():
                link.unlink()


def main(scenario):
    """Entry point of a scenario script: `scenario_NAME.py --state FILE --build win64|win32`."""
    parser = argparse.ArgumentParser()
    parser.add_argument('--state', required=True)
    parser.add_argument('--build', required=True, choices=BUILDS)
    args = parser.parse_args()
    name = Path(sys.argv[0]).stem
    name = name[len('scenario_'):] if name.startswith('scenario_') else name
    state = load_state(args.state)
    info = state['builds'][args.build]
    if info.get('reason', '').startswith('NOT BUILT'):
        print('FAILED: the %s (%s) is not built: %s' % (args.build, BUILD_LABELS[args.build], info['reason']))
        return 1
    if not info.get('runs'):
        print('SKIP: %s (%s) does not run on this machine: %s' % (args.build, BUILD_LABELS[args.build], info.get('reason')))
        return SKIP_EXIT_CODE
    print('e2e %s on the %s (%s)' % (name, BUILD_LABELS[args.build], args.build))
    bench = None
    try:
        bench = Bench(state, args.build, name)
        scenario(bench)
    except Failure as failure:
        print('FAILED: %s' % failure)
        if bench is None:
            return 1
        bench.failures.append(str(failure))
    finally:
        if bench is not None:
            bench.expect_no_processes()
            bench.close()
    if bench.failures:
        print('%d check(s) failed in %s' % (len(bench.failures), bench.id))
        return 1
    print('passed: %s' % bench.id)
    return 0


def _command_line():
    parser = argparse.ArgumentParser(description=__doc__)
    sub = parser.add_subparsers(dest='command', required=True)
    setup = sub.add_parser('setup', help='make the Wine prefix, start Xvfb, probe the builds')
    setup.add_argument('--state', required=True)
    setup.add_argument('--work', required=True)
    setup.add_argument('--win32', required=True)
    setup.add_argument('--win64', required=True)
    setup.add_argument('--sfxpack', required=True)
    cleanup = sub.add_parser('cleanup', help='stop the Wine server and Xvfb')
    cleanup.add_argument('--state', required=True)
    args = parser.parse_args()
    try:
        return command_setup(args) if args.command == 'setup' else command_cleanup(args)
    except Failure as failure:
        print('e2e %s failed: %s' % (args.command, failure), file=sys.stderr)
        return 1


if __name__ == '__main__':
    sys.exit(_command_line())
