#!/usr/bin/env python3
"""Checks the code of a packed shipped program where the compiler no longer can.

    check_code.py OBJDUMP LINKED_IMAGE UNPACK_OBJECT ENTRY

- Frames: the code is built without stack probes, which is safe only while no frame
  reaches the guard page; the compiler's own limit does not see the code made at link
  time, so the linked image (IMAGE.linked, as tools/pack_image.py keeps it) is read: no
  frame of 2 KiB or more may be made other than through the probe.
- The decoder's object (platform/unpack.cpp as built for the program) runs before the
  rest of the image is unpacked: it may hold nothing outside its own section and refer
  to nothing but the linker's three symbols, the look-up of the functions found by name
  and the program's entry point ENTRY, both called once it is done (no run-time routine,
  no constant or pointer kept in .rdata).
"""
import re
import subprocess
import sys

FRAME_LIMIT = 2048
ALLOWED = {"__unpack_target", "__unpack_target_end", "__unpack_stream", "_ResolveImports", "ResolveImports"}


def objdump(tool, *arguments):
    return subprocess.run([tool, *arguments], check=True, capture_output=True, text=True).stdout


def frame_problems(disassembly):
    problems = []
    for line in disassembly.splitlines():
        match = re.search(r"^\s*([0-9a-f]+):.*\bsub\s+\$0x([0-9a-f]+),%[er]sp\b", line)
        if match and int(match.group(2), 16) >= FRAME_LIMIT:
            problems.append(f"frame of {int(match.group(2), 16)} bytes without a probe at {match.group(1)}")
    return problems


def unpack_problems(headers, relocations, entry):
    problems = []
    for line in headers.splitlines():
        match = re.match(r"\s*\d+\s+(\S+)\s+([0-9a-f]+)\s", line)
        if match and match.group(1) != ".unpack" and int(match.group(2), 16):
            problems.append(f"section {match.group(1)} of {int(match.group(2), 16)} bytes beside .unpack")
    if not re.search(r"^\s*\d+\s+\.unpack\s", headers, re.M):
        problems.append("no .unpack section")
    section = None
    for line in relocations.splitlines():
        match = re.match(r"RELOCATION RECORDS FOR \[(.*)\]:", line)
        if match:
            section = match.group(1)
            continue
        fields = line.split()
        if len(fields) != 3 or not re.fullmatch(r"[0-9a-f]+", fields[0]):
            continue
        symbol = fields[2]
        if section != ".unpack":
            problems.append(f"relocation in {section} to {symbol}")
        elif symbol not in ALLOWED | {entry, ".unpack"}:
            problems.append(f"the decoder refers to {symbol}")
    return problems


def main(tool, linked, unpack_object, entry):
    problems = frame_problems(objdump(tool, "-d", "--no-show-raw-insn", linked))
    problems += unpack_problems(objdump(tool, "-h", unpack_object), objdump(tool, "-r", unpack_object), entry)
    for problem in problems:
        print("FAIL: " + problem)
    if problems:
        return 1
    print(f"{linked}: no frame of {FRAME_LIMIT} bytes or more without a probe; "
          f"{unpack_object}: refers only to its own section, the linker's symbols and {entry}")
    print("OK")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
