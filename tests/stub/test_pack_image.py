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


LITERAL, MATCH, REPEAT = "literal", "match", "repeat"


def kinds(steps):
    return {LITERAL if not distance else REPEAT if distance > 0 else MATCH for _, distance in steps}


def cases():
    """(name, data, kinds of step its stream must hold at least, its longest repeat or 0)."""
    rng = random.Random(7)
    noise = bytes(rng.randrange(256) for _ in range(3000))
    code = bytearray()
    for i in range(400):        # calls and jumps to a few targets, as compiled code has
        code += bytes([0xE8 if i % 3 else 0xE9]) + struct.pack("<i", rng.choice((-4000, -50, 300, 9000)) - len(code))
        code += bytes(rng.randrange(256) for _ in range(rng.randrange(4)))
    # No call opcodes: their operands, made absolute, would differ in the copy.
    far = bytes(rng.randrange(256) for _ in range(70000)).replace(b"\xe8", b"\xe7")
    # A match, one changed byte, then the same distance again.
    again = noise[:40] + noise[:20] + b"!" + noise[21:40]
    # Matches at a few recurring distances with literals between, as structures have.
    record = bytearray()
    for i in range(200):
        record += noise[i * 7:i * 7 + 5] + bytes([i & 0xFF]) + noise[i * 7 + 6:i * 7 + 12]
    return [
        ("empty", b"", set(), 0),
        ("one byte", b"\x41", {LITERAL}, 0),
        ("a call opcode in the last four bytes", b"xx\xe8\x01\x02\x03", {LITERAL}, 0),
        ("a call opcode exactly five before the end", b"x\xe8\xff\xff\xff\xff", {LITERAL}, 0),
        ("a jump opcode exactly five before the end", b"x\xe9\xff\xff\xff\xff", {LITERAL}, 0),
        ("opcodes one after another", b"\xe8" * 23, {LITERAL, MATCH}, 0),
        ("a run overlapping its source", b"ab" * 1000, {LITERAL, MATCH}, 1998),
        ("zeros, one long match", bytes(20000), {LITERAL, MATCH}, 19999),
        ("noise, no matches", noise, {LITERAL}, 0),
        ("the last distance again after a literal", again, {LITERAL, MATCH, REPEAT}, 0),
        ("repeated records", bytes(record), {LITERAL, MATCH, REPEAT}, 0),
        ("text", open(os.path.join(HERE, "..", "..", "README.md"), "rb").read()[:8000], {LITERAL, MATCH, REPEAT}, 0),
        ("calls", bytes(code), {LITERAL, MATCH}, 0),
        ("matches 70,000 bytes back", far + far[:3000] + b"end", {LITERAL, MATCH}, 3000),
    ]


def main(tool, images):
    with tempfile.TemporaryDirectory() as work:
        for name, data, expected, longest in cases():
            stream, steps = pack_image.encode_steps(data)
            check(stream == pack_image.encode(data), f"{name}: packing again gives the same stream")
            check(expected <= kinds(steps), f"{name}: steps of the kinds {sorted(expected)}, not {sorted(kinds(steps))}")
            # Most of a long repeat in one match (the parse may split off a few bytes).
            if longest:
                check(max(length for length, _ in steps) >= longest * 9 // 10, f"{name}: a match of {longest} bytes or so")
            if name.startswith("matches 70,000"):
                check(any(-distance >= 70000 for _, distance in steps), f"{name}: a match from 70,000 bytes back")
            decoded, used = pack_image.decode(stream, len(data))
            check(decoded == data and used == len(stream), f"{name}: the reference decoder gives it back")
            packed_path, out_path = os.path.join(work, "stream"), os.path.join(work, "out")
            open(packed_path, "wb").write(stream)
            run = subprocess.run([tool, packed_path, str(len(data)), out_path], capture_output=True, text=True)
            check(run.returncode == 0 and open(out_path, "rb").read() == data,
                  f"{name}: unpack_tool gives it back (exit {run.returncode}) {run.stderr[-500:]}")
            # A stream cut short cannot decode: each byte of it is needed.
            if stream:
                try:
                    pack_image.decode(stream[:-1], len(data))
                    check(False, f"{name}: a stream one byte short refused")
                except (ValueError, IndexError):
                    pass
            print(f"{name}: {len(data)} bytes, stream {len(stream)}, steps {sorted(kinds(steps))}")
        # Packing pays: the noise costs about a byte a byte, text and code far less.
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
