"""Shared by the demo and the benchmarks: a virtual display, a Wine prefix and the probe
that tells whether this machine runs 32-bit x86 code at all."""
import os
import shutil
import struct
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _wine_binary(name, fallback):
    """The 64-bit Wine programs, which run 32-bit programs too where the machine allows:
    /usr/bin/wine prefers the 32-bit loader, which cannot even start where 32-bit code
    does not run."""
    path = os.path.join("/usr/lib/wine", name)
    return path if os.path.exists(path) else (shutil.which(fallback) or fallback)


WINE = _wine_binary("wine64", "wine")
WINESERVER = _wine_binary("wineserver64", "wineserver")


def runs_32bit():
    """Runs a tiny hand-made 32-bit Linux program (exit code 42). Machines without a
    32-bit user mode refuse it with "Exec format error", and so does Wine's 32-bit loader."""
    code = bytes([0xB8, 1, 0, 0, 0, 0xBB, 42, 0, 0, 0, 0xCD, 0x80])
    base = 0x08048000
    header = b"\x7fELF\x01\x01\x01" + bytes(9)
    header += struct.pack("<HHIIIIIHHHHHH", 2, 3, 1, base + 84, 52, 0, 0, 52, 32, 1, 0, 0, 0)
    program = struct.pack("<IIIIIIII", 1, 0, base, base, 84 + len(code), 84 + len(code), 5, 0x1000)
    fd, path = tempfile.mkstemp(prefix="probe32-")
    try:
        os.write(fd, header + program + code)
        os.close(fd)
        os.chmod(path, 0o755)
        try:
            return subprocess.run([path], timeout=10).returncode == 42
        except OSError:
            return False
    finally:
        os.unlink(path)


def wine_environment(prefix, display):
    env = dict(os.environ)
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY=display)
    return env


def display_works(display):
    if not display or not shutil.which("xdotool"):
        return False
    env = dict(os.environ, DISPLAY=display)
    return subprocess.run(["xdotool", "getdisplaygeometry"], env=env, capture_output=True).returncode == 0


def start_xvfb():
    """Starts Xvfb on a free display; returns (process, display)."""
    for number in range(90, 140):
        if os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        process = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            if display_works(f":{number}"):
                return process, f":{number}"
            if process.poll() is not None:
                break
            time.sleep(0.1)
        process.kill()
    raise RuntimeError("no free display for Xvfb")


def ensure_prefix(prefix, display):
    if os.path.exists(os.path.join(prefix, "system.reg")):
        return
    env = wine_environment(prefix, display)
    subprocess.run([WINE, "wineboot", "-i"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([WINESERVER, "-w"], env=env, check=False)


def screenshot(display, path, crop=None):
    xwd = subprocess.run(["xwd", "-root", "-silent", "-display", display], capture_output=True, check=True).stdout
    args = ["convert", "xwd:-"]
    if crop:
        args += ["-crop", crop, "+repage"]
    subprocess.run(args + ["png:" + path], input=xwd, check=True)
