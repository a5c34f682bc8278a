#!/usr/bin/env python3
"""tests/stub/test_pack_image.py: the packer's stream against both decoders, and the
packer on a linked image.

    test_pack_image.py UNPACK_TOOL [PACKED_IMAGE ...]

UNPACK_TOOL is platform/unpack.cpp built natively under the sanitizers (unpack_tool.cpp);
each PACKED_IMAGE is a packed program with its IMAGE.linked beside it.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, HERE)
import check_stub  # noqa: E402
import pack_image  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what)


def cases():
    rng = random.Random(7)
    noise = bytes(rng.randrange(256) for _ in range(3000))
    code = bytearray()
    for i in range(400):        # calls and jumps to a few targets, as compiled code has
        code += bytes([0xE8 if i % 3 else 0xE9]) + struct.pack("<i", rng.choice((-4000, -50, 300, 9000)) - len(code))
        code += bytes(rng.randrange(256) for _ in range(rng.randrange(4)))
    far = bytes(rng.randrange(256) for _ in range(70000))
    return [
        ("empty", b""),
        ("one byte", b"\x41"),
        ("a call opcode in the last four bytes", b"xx\xe8\x01\x02\x03"),
        ("a call opcode exactly five before the end", b"x\xe9\xff\xff\xff\xff"),
        ("opcodes one after another", b"\xe8" * 23),
        ("a run overlapping its source", b"ab" * 1000),
        ("zeros, one long match", bytes(20000)),
        ("noise, no matches", noise),
        ("text", open(os.path.join(HERE, "..", "..", "README.md"), "rb").read()[:8000]),
        ("calls", bytes(code)),
        ("matches 70,000 bytes back", far + far[:3000] + b"end"),
    ]


def main(tool, images):
    with tempfile.TemporaryDirectory() as work:
        for name, data in cases():
            stream = pack_image.encode(data)
            decoded, used = pack_image.decode(stream, len(data))
            check(decoded == data and used == len(stream), f"{name}: the reference decoder gives it back")
            packed_path, out_path = os.path.join(work, "stream"), os.path.join(work, "out")
            open(packed_path, "wb").write(stream)
            run = subprocess.run([tool, packed_path, str(len(data)), out_path], capture_output=True, text=True)
            check(run.returncode == 0 and open(out_path, "rb").read() == data,
                  f"{name}: unpack_tool gives it back (exit {run.returncode}) {run.stderr[-500:]}")
            print(f"{name}: {len(data)} bytes, stream {len(stream)}")
        # Packing pays: the noise costs one bit a byte, text and code far less.
        check(len(pack_image.encode(bytes(20000))) < 40, "zeros pack into a few bytes")

    # The table of functions found by name, as check_stub reads it out of the code.
    table = b"KERNEL32.dll\0CloseHandle\0Sleep\0\0USER32.dll\0ShowWindow\0\0\0"
    for what, part, expected in (
            ("one table among other bytes", b"\x90KERNEL32\0" + table + b"\xc3",
             {"KERNEL32.dll": ["CloseHandle", "Sleep"], "USER32.dll": ["ShowWindow"]}),
            ("two tables", table + table, None),
            ("a DLL without functions", b"KERNEL32.dll\0\0\0", None),
            ("a name that is no function's", table.replace(b"Sleep", b"Sl ep"), None),
            ("no table", b"KERNEL32.dll", None)):
        found = check_stub.names_by_table(part)
        check(found == expected, f"names by table, {what}: {found}")

    for image in images:
        linked = open(image + ".linked", "rb").read()
        packed, part, stream = pack_image.pack(linked)
        check(packed == open(image, "rb").read()[:len(packed)], f"{image}: packing again gives the same bytes")
        check(not check_stub.packing_problems(packed, linked), f"{image}: the packed image holds the linked one")
        # The tool refuses what it cannot pack, rather than write a broken image.
        for what, broken in (("a packed image", packed), ("not a PE image", b"MZ" + bytes(200))):
            try:
                pack_image.pack(broken)
                check(False, f"{image}: {what} refused")
            except (ValueError, struct.error):
                pass
        corrupt = bytearray(packed)
        sections = check_stub.sections_of(packed)
        corrupt[sections[".idata"][3] + sections[".idata"][0] - stream // 2] ^= 0x40
        check(check_stub.packing_problems(bytes(corrupt), linked),
              f"{image}: a changed byte in the stream is caught")
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
