#!/usr/bin/env python3
"""tests/fuzz/make_corpus.py: seed inputs for the fuzz harnesses.

Packages are built by the native package builder from a real launcher stub and the demo
payload extractor, and from a small stand-in stub with payloads of the lengths where the
checksum's groups and the 256-byte pieces meet; then cut, lengthened and altered where the
reader decides between its outcomes. Command lines, paths and report inputs are written
directly, Japanese ones as code page 932. Files are named by their SHA-1, as libFuzzer
names what it finds, so running this again adds nothing twice.

usage: make_corpus.py --sfxpack PATH --stub LAUNCHER.EXE --payload EXTRACTOR.EXE [--out DIR]
"""
import argparse
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from package_layout import SEPARATOR, SEPARATOR_BLOCK_SIZE  # noqa: E402


def save(folder, data):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, hashlib.sha1(data).hexdigest())
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(data)


def pattern(length, seed):
    """Deterministic bytes with no backslash, so no block passes for a separator by chance."""
    out = bytearray()
    state = seed * 2654435761 + 12345
    while len(out) < length:
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        b = (state >> 16) & 0xFF
        out.append(0x5D if b == 0x5C else b)
    return bytes(out)


def build(sfxpack, work, stub, payload):
    stub_path = os.path.join(work, "stub.exe")
    payload_path = os.path.join(work, "payload.exe")
    package_path = os.path.join(work, "package.exe")
    with open(stub_path, "wb") as f:
        f.write(stub)
    with open(payload_path, "wb") as f:
        f.write(payload)
    subprocess.run([sfxpack, "build", "--stub", stub_path, "--payload", payload_path,
                    "-o", package_path], check=True, stdout=subprocess.DEVNULL)
    with open(package_path, "rb") as f:
        return f.read()


def separator_offset(package):
    for at in range(0, len(package), SEPARATOR_BLOCK_SIZE):
        if package.startswith(SEPARATOR, at):
            return at
    raise ValueError("no separator block")


def package_seeds(folder, sfxpack, stub, extractor):
    with tempfile.TemporaryDirectory() as work:
        # The real thing: launcher stub and demo extractor, whole and cut in its payload.
        real = build(sfxpack, work, stub, extractor)
        save(folder, real)
        save(folder, real[:len(real) - 1000])

        # The lengths where whole groups of 16 and pieces of 256 meet; 214 and 470 leave
        # an unchecksummed tail of 6 bytes after a short last piece.
        small_stub = b"MZ" + pattern(300, 7)
        lengths = [0, 1, 15, 16, 17, 214, 255, 256, 257, 470]
        for length in lengths:
            save(folder, build(sfxpack, work, small_stub, pattern(length, length + 1)))
        for length in (0, 17, 470):
            save(folder, build(sfxpack, work, stub, pattern(length, length + 1)))

        base = build(sfxpack, work, small_stub, pattern(470, 3))
        s = separator_offset(base)
        total = struct.unpack_from("<I", base, s + 24)[0]

        def altered(at, value):
            b = bytearray(base)
            b[at] = value
            return bytes(b)

        def stored_length(value):
            b = bytearray(base)
            struct.pack_into("<I", b, s + 24, value & 0xFFFFFFFF)
            return bytes(b)

        # Cut: inside the text, before the length field, inside the block, in the payload,
        # one byte short.
        for cut in (s + 10, s + 20, s + 27, s + 100, s + 256, s + 256 + 100, total - 1):
            save(folder, base[:cut])
        save(folder, base + b"appended after the stored length")
        save(folder, altered(s + 256 + 5, base[s + 256 + 5] ^ 0x01))   # checksummed payload
        save(folder, altered(total - 1, base[total - 1] ^ 0xFF))       # unchecksummed tail
        save(folder, altered(17, base[17] ^ 0x40))                     # image
        save(folder, altered(s + 100, 0xEE))                           # filler
        save(folder, altered(s + 18, 0x01))                            # text not ended
        save(folder, stored_length(s + 256))                           # nothing to copy
        save(folder, stored_length(s + 100))                           # wraps: rest of file
        save(folder, stored_length(0xFFFFFFFF))
        # The text away from a multiple of 256, and a second block after the first.
        save(folder, base[:s] + b"\x00" * 16 + base[s:s + 240] + base[s + 256:])
        save(folder, base[:total] + base[s:s + 256] + pattern(32, 9))
        save(folder, b"")
        save(folder, SEPARATOR)
        # The file ends after the text, before its zero, where the block before had a zero:
        # only the bytes of the last read may take part in the match.
        block = bytearray(pattern(256, 11))
        block[18] = 0
        save(folder, bytes(block) + SEPARATOR[:18])


def sjis(text):
    return text.encode("cp932")


def cmdline_seeds(folder):
    lines = [
        b"",
        b"setup.exe",
        b"\"C:\\Program Files\\Setup\\setup.exe\"",
        b"\"C:\\Program Files\\Setup\\setup.exe\" +1234",
        b"setup.exe +108",
        b"setup.exe   \t+  -42",
        b"a.exe x+99999999999999999999",
        b"a.exe +2147483648",
        b"a.exe +-2147483647",
        b"\"unterminated quote +5",
        sjis("\"C:\\ソフト\\表示\\setup.exe\" +77"),   # trail bytes 0x5C
        sjis("C:\\ソフト\\setup.exe"),
        b"\x83+\x83\x2B+12",                          # a lead byte before '+'
        b"x.exe \x81",                                # a lead byte at the very end
    ]
    for line in lines:
        save(folder, line)


def basename_seeds(folder):
    paths = [
        b"setup.exe",
        b"C:\\Downloads\\setup.exe",
        b"C:\\dir\\",
        b"\\\\server\\share\\Pack.exe",
        sjis("C:\\ソフト\\表示\\セットアップ.exe"),   # 0x5C trail bytes
        sjis("D:\\データ\\能力.exe"),
        b"C:\\a\\\x83",                               # a lead byte at the very end
        b"C:\\" + b"d" * 240 + b"\\" + b"n" * 30 + b".exe",  # near the buffer sizes
    ]
    for path in paths:
        save(folder, path)


def report_seeds(folder):
    def seed(size, choices, subject, text):
        save(folder, struct.pack("<HB", size, choices) + subject + b"\x00" + text + b"\x00")

    subject = b"C:\\WINDOWS\\TEMP\\Pac1A2.tmp\\setup.exe"
    text = b"Could not find separator.\nIs this file broken?"
    seed(4096, 1 | (10 << 3), subject, text)                 # English, whole
    seed(4096, 1 | 2 | 4 | (13 << 3), sjis("C:\\ソフト\\setup.exe"), sjis("表示できません．"))
    seed(len(subject) + 2 + len(text), 1, subject, text)     # one byte short
    seed(len(text) + 3, 1 | 2, sjis("ソフト"), text)           # subject cut to nothing
    seed(40, 1 | 2, sjis("ソフトソフトソフトソフトソフト"), b"x")  # cut between characters
    seed(5, 0, b"", text)                                     # no subject, text cut
    seed(0, 1, subject, text)
    seed(4096, 1 | 4 | (7 << 3), b"A" * 5000, b"")            # subject past the buffer


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sfxpack", required=True)
    parser.add_argument("--stub", required=True, help="launcher.exe of the 32-bit build")
    parser.add_argument("--payload", required=True, help="the demo extractor.exe")
    parser.add_argument("--out", default=os.path.join(here, "corpus"))
    args = parser.parse_args()
    with open(args.stub, "rb") as f:
        stub = f.read()
    with open(args.payload, "rb") as f:
        extractor = f.read()
    package_seeds(os.path.join(args.out, "package"), args.sfxpack, stub, extractor)
    cmdline_seeds(os.path.join(args.out, "cmdline"))
    basename_seeds(os.path.join(args.out, "basename"))
    report_seeds(os.path.join(args.out, "report"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
