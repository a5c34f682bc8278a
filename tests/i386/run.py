#!/usr/bin/env python3
"""tests/i386/run.py BUILD_DIR: builds tests/i386/bit_decoder.cpp with g++ -m32 and the
extractor's code generation (i486, -Os, 4-byte stack alignment, frame pointer kept) and
runs it. Exit code 77 (a skip) only where this machine cannot run 32-bit code or is not
an x86 machine; a build that fails is a failure."""
import errno
import os
import platform
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import shipped_flags  # noqa: E402


def main():
    if platform.machine() not in ("x86_64", "i686", "i386"):
        print("skipped: not an x86 machine")
        return 77
    program = os.path.join(sys.argv[1], "bit_decoder_i386")
    built = subprocess.run(["g++", "-std=c++17"] + shipped_flags.i486_flags() +
                           ["-Wall", "-Werror", "-I", ROOT, "-o", program,
                            os.path.join(ROOT, "tests", "i386", "bit_decoder.cpp")],
                           capture_output=True, text=True)
    if built.returncode != 0:
        print("g++ -m32 did not build the test (is g++-multilib installed?)\n" + built.stderr)
        return 1
    try:
        ran = subprocess.run([program], capture_output=True, text=True, timeout=300)
    except OSError as error:
        if error.errno == errno.ENOEXEC:
            print("skipped: this machine cannot run 32-bit code")
            return 77
        raise
    sys.stdout.write(ran.stdout + ran.stderr)
    return ran.returncode


if __name__ == "__main__":
    sys.exit(main())
