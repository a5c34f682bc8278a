#!/usr/bin/env python3
"""tests/fuzz/make_archive_corpus.py: seed inputs for the archive harness.

Real archives come from the native package builder (`sfxpack build --dir`) over small
folders: nested and empty folders, a read-only file, a code page 932 name, a piece of an
x86 program, a folder packed in several blocks; the archive is cut out of the package's
payload. Hostile ones are written here directly with sound CRCs, so that the reader gets
past its checks to the rule they break: names that climb out (.., a drive, a leading
backslash, an empty part), names Windows would shorten or open as a device, Setup.exe
before other files, a content CRC that differs, sizes the stream cannot give, a stream
longer than its table, a dictionary beyond the harness's memory, an unknown version, a
code page (EBCDIC) that would turn bytes into "../", and in the block list of format
version 2 file counts and packed sizes that do not add up, an empty block, a damaged
block among sound ones.
Files are named by their SHA-1, so running this again adds nothing twice.

usage: make_archive_corpus.py --sfxpack PATH --stub LAUNCHER.EXE --extractor EXTRACTOR.EXE [--out DIR]
"""
import argparse
import lzma
import os
import struct
import subprocess
import tempfile
import zlib

from make_corpus import save  # seeds named by their SHA-1, written once
from package_layout import payload_of  # make_corpus put scripts/ on the path

MAGIC = b"SFXARCH\x00"


def archive(entries, x86=False, dictionary=4096, codepage=0, stream=None, version=1, more=b""):
    """entries: (kind, attributes, name bytes, content bytes or None, crc or None); more:
    bytes the stream holds beyond the table's files."""
    table = b""
    content = b""
    for kind, attributes, name, data, crc in entries:
        data = data or b""
        table += struct.pack("<BBHIQI", kind, attributes, len(name), len(data), 0,
                             zlib.crc32(data) if crc is None else crc) + name
        content += data
    filters = ([{"id": lzma.FILTER_X86}] if x86 else []) + [
        {"id": lzma.FILTER_LZMA1, "dict_size": max(dictionary, 4096), "lc": 3, "lp": 0, "pb": 2}]
    if stream is None:
        stream = lzma.compress(content + more, format=lzma.FORMAT_RAW, filters=filters)
    header = MAGIC + struct.pack("<HBBIIIIQII", version, 93, 1 if x86 else 0, dictionary, len(entries),
                                 len(table), zlib.crc32(table), len(content), len(stream), codepage)
    return header + struct.pack("<I", zlib.crc32(header)) + table + stream


def archive2(entries, blocks, dictionary=65536, flags=0, tamper=None):
    """Format version 2. blocks: (file count, x86) each, over the files in table order;
    tamper(records, streams) may change the block records (a list of bytearrays) and the
    streams before they are sealed."""
    table = b""
    files = []
    for kind, attributes, name, data, crc in entries:
        data = data or b""
        table += struct.pack("<BBHIQI", kind, attributes, len(name), len(data), 0,
                             zlib.crc32(data) if crc is None else crc) + name
        if kind == 0:
            files.append(data)
    records, streams, at = [], [], 0
    for count, x86 in blocks:
        content = b"".join(files[at:at + count])
        at += count
        filters = ([{"id": lzma.FILTER_X86}] if x86 else []) + [
            {"id": lzma.FILTER_LZMA1, "dict_size": max(dictionary, 4096), "lc": 2, "lp": 0, "pb": 1}]
        stream = lzma.compress(content, format=lzma.FORMAT_RAW, filters=filters)
        records.append(bytearray(struct.pack("<IIBBH", len(stream), count, 47, 1 if x86 else 0, 0)))
        streams.append(stream)
    if tamper:
        tamper(records, streams)
    table += b"".join(records) + struct.pack("<I", len(records))
    packed = b"".join(streams)
    total = sum(len(f) for f in files)
    header = MAGIC + struct.pack("<HBBIIIIQII", 2, flags, 0, dictionary, len(entries), len(table),
                                 zlib.crc32(table), total, len(packed), 0)
    return header + struct.pack("<I", zlib.crc32(header)) + table + packed


def blocks_v2(out):
    setup = (0, 0, b"Setup.exe", b"MZ" + b"\x90" * 300, None)
    ini = (0, 0, b"Setup.ini", b"", None)
    entries = [(1, 0, b"d", None, None), (0, 0, b"d\\a", b"alpha " * 400, None),
               (0, 1, b"b", bytes(range(256)) * 20, None), (0, 0, b"c", b"", None), setup, ini]
    save(out, archive2(entries, [(2, False), (1, False), (2, True)]))
    save(out, archive2(entries, [(5, True)], flags=1))

    def more_files(records, streams):
        records[0][4] += 1
    def packed_short(records, streams):
        records[1][0] -= 1
    def empty_block(records, streams):
        records.insert(1, bytearray(struct.pack("<IIBBH", 0, 0, 47, 0, 0)))
    def reserved(records, streams):
        records[2][10] = 1
    def bad_properties(records, streams):
        records[1][8] = 225
    def damaged_middle(records, streams):
        middle = bytearray(streams[1])
        middle[len(middle) // 2] ^= 0x40
        streams[1] = bytes(middle)
    def swapped(records, streams):
        records[0], records[2] = records[2], records[0]
        streams[0], streams[2] = streams[2], streams[0]
    for tamper in (more_files, packed_short, empty_block, reserved, bad_properties, damaged_middle, swapped):
        save(out, archive2(entries, [(2, False), (1, False), (2, True)], tamper=tamper))
    save(out, archive2(entries, [(2, False), (3, False)], dictionary=64 << 20))


def from_packages(args, out):
    with tempfile.TemporaryDirectory() as scratch:
        def folder(name, files):
            root = os.path.join(scratch, name)
            for path, data in files.items():
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full) if data is not None else full, exist_ok=True)
                if data is not None:
                    with open(full, "wb") as f:
                        f.write(data)
            return root

        program = open(args.extractor, "rb").read()[:3000]
        folders = [
            (folder("minimal", {"Setup.exe": b"MZ setup"}), []),
            (folder("nested", {"Setup.exe": program, "Setup.ini": b"[Check]\r\n",
                               "a/b/c.txt": b"text " * 40, "empty": None, "ro.txt": b"read only"}), []),
            (folder("japanese", {"Setup.exe": b"MZ", "\u65e5\u672c\u8a9e.txt": b"\x83\x5c" * 30}),
             ["--codepage", "932"]),
            (folder("blocks", {"Setup.exe": program, "a.bin": bytes(range(256)) * 40, "b/c.txt": b"block " * 900,
                               "d.txt": b"", "e.bin": program[::-1]}), ["--block-size", "4096", "--progress"]),
        ]
        os.chmod(os.path.join(scratch, "nested", "ro.txt"), 0o444)
        for root, extra in folders:
            package = root + ".exe"
            subprocess.run([args.sfxpack, "build", "--stub", args.stub, "--dir", root, "--extractor",
                            args.extractor, "-o", package] + extra, check=True, stdout=subprocess.DEVNULL)
            payload = payload_of(package)
            start = payload.index(MAGIC)
            save(out, payload[start:])
            save(out, payload[start:start + (len(payload) - start) // 2])


def hostile(out):
    setup = (0, 0, b"Setup.exe", b"MZ" + b"\x90" * 100, None)
    for name in [b"..\\x", b"a\\..\\..\\x", b"C:x", b"\\abs", b"a\\\\b", b"a/b", b"x\x01", b".", b"a\\"]:
        save(out, archive([(0, 0, name, b"evil", None), setup]))
    save(out, archive([(1, 0, b"dir", None, None), (0, 0, b"dir\\f", b"data" * 50, 12345), setup]))
    save(out, archive([(0, 0, b"big", b"x" * 5000, None), setup], dictionary=64 << 20))
    save(out, archive([(0, 1, b"ro", b"r" * 10, None), setup], x86=True))
    save(out, archive([(0, 0, b"\x83\x5c\\f", b"sjis", None), setup], codepage=932))
    for name in [b"CON", b"aux.txt", b"com1 .log", b"x.", b"x ", b"..."]:
        save(out, archive([(0, 0, name, b"evil", None), setup]))
    save(out, archive([setup, (0, 0, b"after", b"late", None)]))
    save(out, archive([(0, 0, b"f", b"abc" * 100, None), setup], more=b"more"))
    save(out, archive([(0, 0, b"f", b"abc", None), setup], version=2))
    save(out, archive([(0, 0, b"\x4b\x4b\x61x", b"evil", None), setup], codepage=500))
    good = archive([(0, 0, b"f", b"abc" * 1000, None), setup])
    save(out, good[:-10])
    save(out, b"\0" * 512 + good)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sfxpack", required=True)
    parser.add_argument("--stub", required=True)
    parser.add_argument("--extractor", required=True)
    parser.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "corpus", "archive"))
    args = parser.parse_args()
    from_packages(args, args.out)
    hostile(args.out)
    blocks_v2(args.out)


if __name__ == "__main__":
    main()
