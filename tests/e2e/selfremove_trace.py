"""tests/e2e/selfremove_trace.py: what the self-removal scenarios share: Wine's relay trace
of the few system calls that show the hand-off from a setup run to its clean-up instance
and how that instance deletes the package, read back as per-process calls in the order
in which they happened."""

import re
import struct
import subprocess
from pathlib import Path

import harness

# The calls that tell the story; the fixtures use the wide forms, so the "A" calls are
# the launcher's own. One fixed list for every scenario: it is a setting of the shared
# prefix, and only processes started with WINEDEBUG=+relay look at it.
RELAY_FUNCTIONS = ('CreateProcessA', 'OpenProcess', 'GetExitCodeProcess', 'CreateFileA',
                   'FreeLibrary', 'DeleteFileA', 'ExitProcess')
RELAY_ENV = {'WINEDEBUG': '+relay,+pid'}

# A clean-up instance's batch: "\\delus" + its process id in hex (+ "-" and a count
# where that name was taken) + ".bat", in the root of the current drive.
BATCH_NAME = re.compile(r'delus[0-9a-f]{1,8}(-[0-9]+)?\.bat', re.IGNORECASE)


def batches(root):
    """The clean-up batches in a drive's root, as Unix paths."""
    root = Path(root)
    return sorted(p for p in root.iterdir() if BATCH_NAME.fullmatch(p.name)) if root.is_dir() else []


def is_batch_path(windows_path):
    """A batch path as the launcher names it: from the root of the current drive."""
    return windows_path.startswith('\\') and BATCH_NAME.fullmatch(windows_path[1:]) is not None
SYNCHRONIZE = 0x00100000
PROCESS_QUERY_INFORMATION = 0x0400
IDLE_PRIORITY_CLASS = 0x40
CREATE_SUSPENDED = 0x4

_LINE = re.compile(r'^([0-9a-f]{4,8}):([0-9a-f]{4,8}):(Call|Ret)\s+(\w+)\.(\w+)\((.*)\)'
                   r'(?: retval=([0-9a-f]+))? ret=([0-9a-f]+)\s*$')


def enable_relay(bench):
    """Sets the relay filter of the shared prefix (idempotent)."""
    done = subprocess.run([harness.WINE, 'reg', 'add', r'HKCU\Software\Wine\Debug', '/v', 'RelayInclude',
                           '/d', ';'.join(RELAY_FUNCTIONS), '/f'],
                          env=harness.wine_environment(bench.state), capture_output=True, text=True, timeout=120)
    bench.require(done.returncode == 0, 'cannot set the relay filter: %s' % done.stderr.strip())


def _arguments(text):
    """Splits a relay argument list; quoted strings are unescaped."""
    values, i = [], 0
    while i < len(text):
        if text[i] == ' ' or text[i] == ',':
            i += 1
            continue
        match = re.match(r'[0-9a-f]+', text[i:])
        value = match.group(0) if match else ''
        i += len(value)
        while i < len(text) and text[i] == ' ':
            i += 1
        if i < len(text) and text[i] == '"':   # the string the pointer points to
            j, chars = i + 1, []
            while j < len(text) and text[j] != '"':
                if text[j] == '\\' and j + 1 < len(text):
                    j += 1
                chars.append(text[j])
                j += 1
            value = ''.join(chars)
            i = j + 1
        values.append(value)
        while i < len(text) and text[i] != ',':
            i += 1
    return values


class Call(dict):
    """One relayed call and its return: pid, function, args, retval, ret (the caller's
    address), and where in the trace the call and its return stand."""


def read_trace(stderr):
    """The relayed calls of every traced process, in the order in which they were made.
    A call's return is matched to it by thread."""
    calls, open_calls = [], {}
    for index, line in enumerate(stderr.splitlines()):
        match = _LINE.match(line)
        if not match:
            continue
        pid, tid, kind, _, function, args, retval, ret = match.groups()
        key = (pid, tid, function)
        if kind == 'Call':
            call = Call(pid=int(pid, 16), function=function, args=_arguments(args), retval=None,
                        ret=int(ret, 16), index=index, returned=None)
            calls.append(call)
            open_calls.setdefault(key, []).append(call)
        elif open_calls.get(key):
            call = open_calls[key].pop()
            call['retval'] = int(retval, 16) if retval else None
            call['returned'] = index
    return calls


def settle(bench, result, package_path):
    """Waits until the clean-up instance of package_path has ended and takes the run's
    trace again: that instance writes to the same output as the setup run, but after the
    setup run (and with it the runner) has ended, so the output read then may lack its
    calls."""
    try:
        harness.wait_for(lambda: not [p for p in bench.processes() if package_path in p[1]], 30,
                         'the clean-up instance to end', interval=0.2)
    except harness.Failure:
        pass    # still running: its calls so far are what the checks get
    result.stderr = Path(result.json_path).with_suffix('.out').read_text(errors='replace')


def keep(result):
    """Keeps a run's trace beside its report, for a look after a failure."""
    Path(result.json_path).with_suffix('.trace').write_text(result.stderr, encoding='utf-8')


def number(text):
    """A relayed integer argument; 64-bit traces show a DWORD with stale upper bits."""
    return int(text, 16) & 0xFFFFFFFF


def select(calls, function, pid=None):
    return [c for c in calls if c['function'] == function and (pid is None or c['pid'] == pid)]


def image_span(exe):
    """(ImageBase, SizeOfImage) of a PE file."""
    data = exe.read_bytes()
    pe = struct.unpack_from('<I', data, 0x3C)[0]
    optional = pe + 24
    if struct.unpack_from('<H', data, optional)[0] == 0x10B:
        base = struct.unpack_from('<I', data, optional + 28)[0]
    else:
        base = struct.unpack_from('<Q', data, optional + 24)[0]
    return base, struct.unpack_from('<I', data, optional + 56)[0]


def set_windows_version(bench, exe_name, version):
    """Makes Wine report another Windows version to programs of that file name."""
    done = subprocess.run([harness.WINE, 'reg', 'add', r'HKCU\Software\Wine\AppDefaults' + '\\' + exe_name,
                           '/v', 'Version', '/d', version, '/f'],
                          env=harness.wine_environment(bench.state), capture_output=True, text=True, timeout=120)
    bench.require(done.returncode == 0, 'cannot set the Windows version: %s' % done.stderr.strip())


def wait_gone(bench, path, timeout, what):
    """Polls until path no longer exists; a failed check when it still does then."""
    try:
        harness.wait_for(lambda: not path.exists(), timeout, what, interval=0.2)
        return True
    except harness.Failure as failure:
        bench.note(str(failure))
        return False
