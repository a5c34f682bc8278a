#!/usr/bin/env python3
"""Builds the demo package from a folder (the demo installer as Setup.exe, its Setup.ini
and a few files from demo/folder/) with `sfxpack build --dir` and runs it under
Wine, printing what happens and saving screenshots of the progress window and the demo
installer to build/demo/ (docs/ holds copies of them, committed). The demo installer clicks Install by itself and asks for the package
to be deleted afterwards, so the run ends with the package gone."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wineenv  # noqa: E402

ROOT = wineenv.ROOT


def make_demo_folder(build):
    """build/demo-folder: demo/folder/, the demo installer as Setup.exe and its Setup.ini."""
    folder = os.path.join(ROOT, "build", "demo-folder")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(os.path.join(ROOT, "demo", "folder"), folder)
    shutil.copy(os.path.join(ROOT, "build", build, "demo", "installer.exe"), os.path.join(folder, "Setup.exe"))
    shutil.copy(os.path.join(ROOT, "demo", "extractor", "Setup.ini"), os.path.join(folder, "Setup.ini"))
    return folder


def log(start, text):
    print(f"[{time.time() - start:6.2f}s] {text}", flush=True)


def windows(env, *query):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", *query], env=env, capture_output=True, text=True)
    return result.stdout.split()


def geometry(env, window):
    out = subprocess.run(["xdotool", "getwindowgeometry", window], env=env, capture_output=True, text=True).stdout
    position = size = None
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("Position:"):
            position = line.split()[1]
        elif line.startswith("Geometry:"):
            size = line.split()[1]
    return position, size


def wait_for(predicate, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--keep", action="store_true", help="leave the package (do not tick the delete box)")
    parser.add_argument("--build", choices=["win32", "win64"], help="which stub build to run (default: the "
                        "shipped 32-bit one where this machine runs 32-bit code)")
    args = parser.parse_args()

    build = args.build or ("win32" if wineenv.runs_32bit() else "win64")
    work = os.path.join(ROOT, "build", "demo")
    drive = os.path.join(work, "drive")
    os.makedirs(drive, exist_ok=True)
    shots = work

    xvfb = None
    display = os.environ.get("DISPLAY")
    if not wineenv.display_works(display):
        xvfb, display = wineenv.start_xvfb()
    prefix = os.path.join(work, "wineprefix")
    start = time.time()
    try:
        log(start, f"stub build: {build} ({'shipped PE32' if build == 'win32' else 'x86_64 test vehicle'}), "
                   f"display {display}{' (virtual)' if xvfb else ''}")
        wineenv.ensure_prefix(prefix, display)
        env = wineenv.wine_environment(prefix, display)
        # The package gets a drive of its own: the clean-up batch is written to the root
        # of the current drive, which must not be the Unix root behind Z:.
        letter = os.path.join(prefix, "dosdevices", "d:")
        if os.path.islink(letter):
            os.unlink(letter)
        os.symlink(drive, letter)

        package = os.path.join(drive, "DemoSetup.exe")
        stub = os.path.join(ROOT, "build", build, "launcher.exe")
        folder = make_demo_folder(build)
        extractor = os.path.join(ROOT, "build", build, "extractor.exe")
        subprocess.run([os.path.join(ROOT, "build", "native", "sfxpack"), "build", "--stub", stub,
                        "--dir", folder, "--extractor", extractor, "-o", package], check=True,
                       stdout=subprocess.DEVNULL)
        files = sum(len(names) for _, _, names in os.walk(folder))
        log(start, f"package built from {files} files in {folder}: {package} "
                   f"({os.path.getsize(package)} bytes: stub {os.path.getsize(stub)}, "
                   f"extractor {os.path.getsize(extractor)}, archive the rest)")
        subprocess.run([os.path.join(ROOT, "build", "native", "sfxpack"), "verify", package], check=True)

        temp = os.path.join(prefix, "drive_c", "users", os.environ.get("USER", "root"), "Temp")
        before = set(os.listdir(temp)) if os.path.isdir(temp) else set()
        env.update(DEMO_AUTOCLICK="3500", DEMO_TARGET="D:\\Installed")
        if not args.keep:
            env["DEMO_DELETE"] = "1"
        log(start, "starting D:\\DemoSetup.exe under Wine")
        run = subprocess.Popen([wineenv.WINE, "D:\\DemoSetup.exe"], cwd=drive, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        installer_up = lambda: windows(env, "--name", "^Demo Setup$")
        progress = wait_for(lambda: windows(env, "--class", "DemoSetup.exe"), 30)
        if progress:
            appeared = time.time()
            position, size = geometry(env, progress[0])
            log(start, f"progress window up at {position}, size {size}")
            # The window shows for a moment only: shots are taken until one has had time to
            # be painted, each kept only when the installer was not up yet once it was taken.
            path, scratch = os.path.join(shots, "demo-progress.png"), os.path.join(shots, "demo-progress.tmp.png")
            kept = False
            while time.time() - appeared < 5 and not installer_up():
                wineenv.screenshot(display, scratch, "400x200+312+284")
                if installer_up():
                    break
                os.replace(scratch, path)
                kept = True
                if time.time() - appeared >= 0.4:
                    break
            if os.path.exists(scratch):
                os.remove(scratch)
            log(start, f"screenshot: {os.path.relpath(path, ROOT)}" if kept else
                       "no screenshot of the progress window: the installer came first")
        installer = wait_for(installer_up, 60)
        if installer:
            log(start, "demo installer up (it shows the package path it was given)")
            time.sleep(1.0)
            path = os.path.join(shots, "demo-installer.png")
            wineenv.screenshot(display, path, "480x240+272+272")
            log(start, f"screenshot: {os.path.relpath(path, ROOT)}")
        if wait_for(lambda: not windows(env, "--class", "DemoSetup.exe"), 30):
            log(start, "progress window hidden")
        code = run.wait(timeout=120)
        log(start, f"setup run ended, exit code {code}")
        after = set(os.listdir(temp)) if os.path.isdir(temp) else set()
        left = sorted(after - before)
        log(start, "workspace removed" if not left else f"left in the temporary folder: {left}")
        if args.keep:
            log(start, f"package kept: {os.path.exists(package)}")
        else:
            gone = wait_for(lambda: not os.path.exists(package), 60)
            batch = any(re.fullmatch(r"delus[0-9a-f]+(-[0-9]+)?\.bat", name) for name in os.listdir(drive))
            log(start, f"package {'deleted by the clean-up instance' if gone else 'still there'}"
                       f"{', clean-up batch still there' if batch else ''}")
        subprocess.run([wineenv.WINESERVER, "-w"], env=env, timeout=60)
        return 0 if code == 0 else 1
    finally:
        if xvfb:
            subprocess.run([wineenv.WINESERVER, "-k"], env=wineenv.wine_environment(prefix, display), check=False)
            xvfb.kill()


if __name__ == "__main__":
    sys.exit(main())
