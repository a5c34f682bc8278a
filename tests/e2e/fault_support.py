"""tests/e2e/fault_support.py: what the fault scenarios (scenario_fault_*.py) share: small
file systems of their own (a tmpfs, a read-only mount), a way to report a scenario as
skipped where the machine cannot make them, and the catching of a clean-up instance
while it still waits for its setup run."""

import contextlib
import hashlib
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import harness


class Skipped(Exception):
    """The scenario cannot be carried out on this machine; the reason says why."""


def main(scenario):
    """harness.main for a scenario that may raise Skipped, which it must do before its
    first check (it mounts what it needs first): reported as SKIPPED, exit code 77."""
    try:
        return harness.main(scenario)
    except Skipped as reason:
        print('SKIPPED: %s' % reason)
        return harness.SKIP_EXIT_CODE


# ---- Mounts ----

def _mount_root(bench):
    """Where this test's mount points lie: outside the bench's work tree, so that a mount
    left by a killed run can never stop the next setup from clearing that tree; unique
    per work tree and test."""
    tree = hashlib.sha1(bench.state['work'].encode()).hexdigest()[:10]
    return Path(tempfile.gettempdir()) / ('e2e-mounts-' + tree) / bench.id


def _mounted(path):
    target = str(Path(path).absolute())
    with open('/proc/self/mounts') as mounts:
        return any(line.split()[1] == target for line in mounts)


def _unmount(path):
    """Unmounts path (lazily when busy: a Wine process may still hold a file there)."""
    for _ in range(2):
        if not _mounted(path):
            return
        if subprocess.run(['umount', str(path)], capture_output=True).returncode != 0:
            subprocess.run(['umount', '-l', str(path)], capture_output=True)


def _drop_mount_point(point):
    """Removes an unmounted mount point and the folders above it that it leaves empty."""
    for folder in (point, point.parent, point.parent.parent):
        try:
            folder.rmdir()
        except OSError:
            return


def _fresh_mount_point(bench, name):
    point = _mount_root(bench) / name
    _unmount(point)                     # left by a run that was killed
    point.mkdir(parents=True, exist_ok=True)
    return point


def _mount(arguments, what, point):
    done = subprocess.run(['mount'] + arguments, capture_output=True, text=True)
    if done.returncode != 0:
        _drop_mount_point(point)
        raise Skipped('cannot mount %s here (mount %s: %s)'
                      % (what, ' '.join(arguments), (done.stderr or done.stdout).strip()))


@contextlib.contextmanager
def tmpfs(bench, name, size, readonly=False):
    """A tmpfs of size bytes (rounded up to pages) mounted for the block's duration;
    yields its Unix path. readonly: mounted read-only from the start. Raises Skipped
    where mounting is not allowed."""
    point = _fresh_mount_point(bench, name)
    options = 'size=%d,mode=0755' % size + (',ro' if readonly else '')
    _mount(['-t', 'tmpfs', '-o', options, 'tmpfs', str(point)], 'a tmpfs', point)
    try:
        yield point
    finally:
        _unmount(point)
        _drop_mount_point(point)


@contextlib.contextmanager
def readonly_view(bench, source, name):
    """The folder source, seen read-only through a bind mount for the block's duration;
    yields the Unix path of the view. Raises Skipped where mounting is not allowed."""
    point = _fresh_mount_point(bench, name)
    _mount(['--bind', str(source), str(point)], 'a bind mount', point)
    try:
        _mount(['-o', 'remount,bind,ro', str(point)], 'a read-only bind mount', point)
        probe = point / '.write-probe'
        try:
            probe.write_bytes(b'')
            probe.unlink()
            raise Skipped('the read-only bind mount of %s can still be written' % source)
        except OSError:
            pass
        yield point
    finally:
        _unmount(point)
        _drop_mount_point(point)


# ---- Clean-up instances ----

def _windows_command(cmdline):
    """The Windows command line of a Wine process as /proc shows it: right after its
    start still behind the loader's path, later on its own, without its quotes."""
    first, _, rest = cmdline.partition(' ')
    return rest if re.search(r'/wine(64)?(-preloader)?$', first) else cmdline


def cleanup_instances(bench, package):
    """(pid, command line) of the running clean-up instances of package: the package
    path, a blank and a "+"."""
    marked = harness.windows_path(package) + ' +'
    return [p for p in bench.processes() if _windows_command(p[1]).startswith(marked)]


def setup_runs(bench, package):
    """(pid, command line) of the running setup runs of package."""
    path = harness.windows_path(package)
    return [p for p in bench.processes() if _windows_command(p[1]) == path]


def _instance_started(trace_text):
    """Whether the relay trace shows a setup run back from starting a clean-up instance
    (a command line with a "+") with success."""
    for match in re.finditer(r'^([0-9a-f]+:[0-9a-f]+):Call\s+KERNEL32\.CreateProcessA\([^\n]*\\" \+',
                             trace_text, re.MULTILINE):
        returned = re.compile(r'^%s:Ret\s+KERNEL32\.CreateProcessA\(\) retval=0*1 ' % match.group(1), re.MULTILINE)
        if returned.search(trace_text, match.end()):
            return True
    return False


def hold_cleanup_instance(bench, running, package, timeout):
    """Stops (SIGSTOP) the clean-up instance of package before its setup run ends, so
    that it keeps waiting as long as the test likes, also after the setup run has ended.
    The run must have been started with selfremove_trace.RELAY_ENV (after
    selfremove_trace.enable_relay): the instance is stopped only once the setup run's
    CreateProcess for it has returned, as under Wine that call waits until the new
    process has made itself known, and would wait for ever on one stopped earlier. The
    setup run ends half a second after that moment; the trace is polled every 10 ms.
    Returns (pid, tick at which it was stopped, whether the setup run was alive then)."""
    deadline = time.monotonic() + timeout
    while True:
        text = Path(running.output_path).read_text(errors='replace')
        found = cleanup_instances(bench, package) if _instance_started(text) else []
        if found:
            pid = found[0][0]
            os.kill(pid, signal.SIGSTOP)
            stopped = harness.tick()
            return pid, stopped, bool(setup_runs(bench, package))
        if time.monotonic() >= deadline:
            raise harness.Failure('no clean-up instance of %s came within %.0f s' % (package.name, timeout))
        time.sleep(0.01)


def thaw(pid):
    """Lets a process stopped by hold_cleanup_instance go on (nothing if it is gone)."""
    try:
        os.kill(pid, signal.SIGCONT)
    except OSError:
        pass


# ---- Windows outside the runner's watch ----

class WindowWatch:
    """Lists, every 200 ms while it runs, the visible X windows of one program (Wine
    names a window's X class after its program's file name): for the processes that the
    runner does not watch, such as a clean-up instance. Use as a context manager;
    afterwards `seen` holds (tick, window name) of every such window."""

    def __init__(self, bench, program):
        self.env = {'DISPLAY': bench.state['display'], 'PATH': os.environ.get('PATH', '')}
        self.pattern = '^%s$' % re.escape(program)
        self.seen = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)

    def _visible(self):
        found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--classname', self.pattern],
                               env=self.env, capture_output=True, text=True)
        names = []
        for window in found.stdout.split():
            named = subprocess.run(['xdotool', 'getwindowname', window], env=self.env, capture_output=True, text=True)
            names.append(named.stdout.strip())
        return names

    def _sample(self):
        while not self._stop.is_set():
            self.seen += [(harness.tick(), name) for name in self._visible()]
            self._stop.wait(0.2)

    def __enter__(self):
        if not shutil.which('xdotool'):
            raise harness.Failure('xdotool is missing (Debian package "xdotool")')
        self._thread.start()
        return self

    def __exit__(self, *unused):
        self._stop.set()
        self._thread.join()
