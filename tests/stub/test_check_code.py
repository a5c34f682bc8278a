#!/usr/bin/env python3
"""tests/stub/test_check_code.py: check_code.py passes sound code and catches each fault
it is there for, on disassembler output as objdump prints it."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_code  # noqa: E402

HEADERS = """
Idx Name          Size      VMA       LMA       File off  Algn
  0 .text         00000000  00000000  00000000  00000000  2**2
                  ALLOC, LOAD, READONLY, CODE
  3 .unpack       00000134  00000000  00000000  000000b4  2**2
                  CONTENTS, ALLOC, LOAD, RELOC, READONLY, CODE
"""
RELOCATIONS = """
RELOCATION RECORDS FOR [.unpack]:
OFFSET   TYPE              VALUE
0000010f dir32             __unpack_target_end
0000011b dir32             __unpack_stream
0000012f DISP32            _LauncherEntry@0
"""
ENTRY = "_LauncherEntry@0"

FRAMES = [
    # (disassembly line, faults expected)
    ("  401990:\tsub    $0x7f8,%esp", 0),
    ("  401990:\tsub    %eax,%esp", 0),
    ("  401990:\tsub    $0x800,%esp", 1),
    ("  140001990:\tsub    $0x1008,%rsp", 1),
    ("  401990:\tsub    $0x800,%ebx", 0),
]
UNPACK = [
    # (headers, relocations, faults expected)
    (HEADERS, RELOCATIONS, 0),
    (HEADERS + "  4 .rdata         00000010  00000000  00000000  00000000  2**2\n", RELOCATIONS, 1),
    (HEADERS, RELOCATIONS + "00000040 DISP32            _memcpy\n", 1),
    (HEADERS, RELOCATIONS + "00000040 IMAGE_REL_AMD64_REL32  .refptr.__unpack_stream\n", 1),
    (HEADERS, RELOCATIONS + "\nRELOCATION RECORDS FOR [.rdata]:\nOFFSET   TYPE              VALUE\n00000000 dir32  .unpack\n", 1),
    (HEADERS.replace(".unpack", ".text$x"), "", 1),
]


def main():
    failed = 0
    for line, expected in FRAMES:
        found = check_code.frame_problems(line)
        if len(found) != expected:
            print(f"FAIL: {line.strip()!r}: {found}, expected {expected} fault(s)")
            failed += 1
    for headers, relocations, expected in UNPACK:
        found = check_code.unpack_problems(headers, relocations, ENTRY)
        if (len(found) > 0) != (expected > 0):
            print(f"FAIL: decoder case {UNPACK.index((headers, relocations, expected))}: {found}")
            failed += 1
    print("OK" if not failed else f"{failed} case(s) failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
