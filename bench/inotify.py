"""bench/inotify.py: Linux inotify through the C library, for the bench scripts that
watch from outside what Wine does to files (a file that lives for a moment only, a copy's
start and end)."""
import ctypes
import os
import struct

IN_CLOSE_WRITE = 0x00000008
IN_MOVED_TO = 0x00000080
IN_CREATE = 0x00000100
IN_DELETE = 0x00000200
IN_ISDIR = 0x40000000

_libc = ctypes.CDLL(None, use_errno=True)


def open_watch():
    """A new, non-blocking inotify descriptor."""
    fd = _libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    if fd < 0:
        raise OSError(ctypes.get_errno(), 'inotify_init1')
    return fd


def add_watch(fd, path, mask):
    """The watch descriptor for path, or -1 (errno kept) where it cannot be watched."""
    return _libc.inotify_add_watch(fd, str(path).encode(), mask)


def read_events(fd):
    """[(watch descriptor, mask, name)] of what is waiting on fd; [] when nothing is."""
    try:
        data = os.read(fd, 65536)
    except BlockingIOError:
        return []
    events = []
    at = 0
    while at + 16 <= len(data):
        wd, mask, _cookie, length = struct.unpack_from('iIII', data, at)
        name = data[at + 16:at + 16 + length].split(b'\0', 1)[0].decode(errors='replace')
        events.append((wd, mask, name))
        at += 16 + length
    return events
