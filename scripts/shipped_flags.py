"""scripts/shipped_flags.py: the code generation of the shipped 32-bit programs, for the
native builds that stand in for them (g++ -m32: the 386 decoder's test, the folder bench's
decoding row). The architecture flags are read from cmake/windows.cmake, which gives them
to the Windows tree; -Os as there; the frame pointer kept, as the Windows compiler keeps
it at -Os and g++ for Linux does not."""
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def i486_flags():
    text = open(os.path.join(ROOT, "cmake", "windows.cmake")).read()
    found = re.search(r"set\(LAUNCHER_ARCH_FLAGS ([^)]+)\)", text)
    if not found:
        raise RuntimeError("cmake/windows.cmake no longer sets LAUNCHER_ARCH_FLAGS for 32-bit builds")
    return ["-m32"] + found.group(1).split() + ["-Os", "-fno-omit-frame-pointer"]
