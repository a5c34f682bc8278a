#!/usr/bin/env python3
"""Packs a shipped program's image after linking (build time).

The image comes from the linker laid out by cmake/packed.ld in three sections, in this
order: .text (the program's code and every kind of data), .rsrc when there are resources
(stored as they are: the shell reads the icons from the file) and .idata (the import table,
the decoder and the entry routine that runs it). This tool replaces the stored .text by a
packed stream appended to .idata, where the decoder finds it (the linker's __unpack_stream),
and leaves .text in the image only as memory to unpack into. Addresses do not change, so
nothing needs relocating: the import and resource tables keep their places.

Stream (decoded by platform/unpack.cpp): first the calls and jumps are made absolute
(E8/E9 followed by a 32-bit offset: the offset plus the end of the instruction, within the
part), then LZ77 with an optimal parse. Bits come most significant first from bytes taken
as needed, in between the other bytes. Each step: bit 0 and a literal byte; or bit 1, the
length less 1 (at least 1) as interleaved Elias gamma, the distance less 1 shifted right by
8, plus 1, as gamma, then the distance's low byte. Gamma of v: for each bit of v below the
top one, from high to low, 1 and the bit; then 0. The decoder stops at the part's size.

Usage: pack_image.py IMAGE            packs IMAGE in place (removed on failure, so that
                                      the build links it again); IMAGE.linked keeps it
                                      as linked, for the disassembler and the checks
"""
import os
import struct
import sys

SECTION_ALIGNMENT = 0x1000
FILE_ALIGNMENT = 0x200
# Section flags: code, initialised data, uninitialised data; execute, read, write.
CODE, DATA, UDATA = 0x20, 0x40, 0x80
EXECUTE, READ, WRITE = 0x20000000, 0x40000000, 0x80000000


def filter_calls(data, encode):
    out = bytearray(data)
    at = 0
    while at + 5 <= len(out):
        if out[at] & 0xFE == 0xE8:
            value = struct.unpack_from("<I", out, at + 1)[0]
            value = value + at + 5 if encode else value - (at + 5)
            struct.pack_into("<I", out, at + 1, value & 0xFFFFFFFF)
            at += 5
        else:
            at += 1
    return bytes(out)


def gamma_bits(value):
    return 2 * value.bit_length() - 1


def match_bits(length, distance):
    return 1 + gamma_bits(length - 1) + gamma_bits(((distance - 1) >> 8) + 1) + 8


def common_length(data, at, source):
    length, end = 0, len(data)
    while at + length + 64 <= end and data[at + length:at + length + 64] == data[source + length:source + length + 64]:
        length += 64
    while at + length < end and data[at + length] == data[source + length]:
        length += 1
    return length


def parse(data, candidates=512):
    """Cheapest steps by bit count (dynamic programming over positions)."""
    size = len(data)
    cost = [0] + [None] * size
    step = [None] * (size + 1)
    seen = {}
    for at in range(size):
        here = cost[at]
        if cost[at + 1] is None or here + 9 < cost[at + 1]:
            cost[at + 1], step[at + 1] = here + 9, (at, 0)
        if at + 2 > size:
            continue
        key = data[at:at + 2]
        positions = seen.setdefault(key, [])
        longest = 1
        # Nearest first: a farther source only pays for lengths the nearer ones lack.
        for source in reversed(positions[-candidates:]):
            length = common_length(data, at, source)
            distance = at - source
            # Every length up to a bound, beyond it only the longest: O(n) per position
            # would make long runs quadratic, and splitting a long match rarely pays.
            takes = range(longest + 1, length + 1)
            if len(takes) > 64:
                takes = list(takes[:64]) + [length]
            for take in takes:
                total = here + match_bits(take, distance)
                if cost[at + take] is None or total < cost[at + take]:
                    cost[at + take], step[at + take] = total, (at, distance)
            longest = max(longest, length)
            if at + longest == size:
                break
        positions.append(at)
    steps = []
    at = size
    while at:
        start, distance = step[at]
        steps.append((start, at - start, distance))
        at = start
    steps.reverse()
    return steps


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.holder = None
        self.used = 8

    def bit(self, value):
        if self.used == 8:
            self.holder, self.used = len(self.out), 0
            self.out.append(0)
        if value:
            self.out[self.holder] |= 0x80 >> self.used
        self.used += 1

    def gamma(self, value):
        for shift in range(value.bit_length() - 2, -1, -1):
            self.bit(1)
            self.bit(value >> shift & 1)
        self.bit(0)


def encode(data):
    data = filter_calls(data, True)
    writer = BitWriter()
    for start, length, distance in parse(data):
        if distance == 0:
            writer.bit(0)
            writer.out.append(data[start])
        else:
            writer.bit(1)
            writer.gamma(length - 1)
            writer.gamma(((distance - 1) >> 8) + 1)
            writer.out.append((distance - 1) & 0xFF)
    return bytes(writer.out)


def decode(stream, size):
    """The reference decoder, step for step as platform/unpack.cpp."""
    out = bytearray()
    state = {"next": 0, "current": 0, "mask": 1}

    def byte():
        value = stream[state["next"]]
        state["next"] += 1
        return value

    def bit():
        state["mask"] >>= 1
        if not state["mask"]:
            state["current"], state["mask"] = byte(), 0x80
        return 1 if state["current"] & state["mask"] else 0

    def gamma():
        value = 1
        while bit():
            value = value << 1 | bit()
        return value

    while len(out) < size:
        if not bit():
            out.append(byte())
            continue
        length = gamma() + 1
        distance = ((gamma() - 1) << 8 | byte()) + 1
        if distance > len(out):
            raise ValueError("distance before the start")
        for _ in range(length):
            out.append(out[-distance])
    if len(out) != size:
        raise ValueError("the last step runs past the end")
    return filter_calls(bytes(out), False), state["next"]


def align(value, to):
    return (value + to - 1) // to * to


def pe_checksum(data):
    """The PE checksum of data whose checksum field is zero."""
    total = 0
    for (word,) in struct.iter_unpack("<H", data + b"\0" * (len(data) % 2)):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def pack(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    count, optional_size = struct.unpack_from("<H", image, pe + 6)[0], struct.unpack_from("<H", image, pe + 20)[0]
    opt = pe + 24
    if struct.unpack_from("<I", image, opt + 32)[0] != SECTION_ALIGNMENT or \
            struct.unpack_from("<I", image, opt + 36)[0] != FILE_ALIGNMENT:
        raise ValueError("section or file alignment not as expected")
    table = opt + optional_size
    sections = []
    for index in range(count):
        name, vsize, rva, rawsize, rawptr = struct.unpack_from("<8sIIII", image, table + 40 * index)
        sections.append({"name": name.rstrip(b"\0").decode("latin-1"), "vsize": vsize, "rva": rva,
                         "rawsize": rawsize, "rawptr": rawptr,
                         "flags": struct.unpack_from("<I", image, table + 40 * index + 36)[0]})
    names = [s["name"] for s in sections]
    if names not in ([".text", ".rsrc", ".idata"], [".text", ".idata"]):
        raise ValueError(f"sections {names}, expected .text, .rsrc (if any) and .idata")
    text, unpack, rsrc = sections[0], sections[-1], sections[1] if len(sections) == 3 else None
    if not text["rawsize"]:
        raise ValueError(".text holds nothing: packed already")
    headers_size = align(table + 40 * count, FILE_ALIGNMENT)
    if headers_size != FILE_ALIGNMENT:
        raise ValueError(f"headers take {table + 40 * count} bytes, more than {FILE_ALIGNMENT}")
    if len(image) > unpack["rawptr"] + unpack["rawsize"]:
        raise ValueError("data after the last section")

    part = (image[text["rawptr"]:text["rawptr"] + min(text["rawsize"], text["vsize"])]).ljust(text["vsize"], b"\0")
    stream = encode(part)
    decoded, used = decode(stream, len(part))
    if decoded != part or used != len(stream):
        raise ValueError("the stream does not decode to the part")

    # Files: headers, .rsrc, then .idata with the stream after what the linker put there.
    unpack_data = image[unpack["rawptr"]:unpack["rawptr"] + min(unpack["rawsize"], unpack["vsize"])]
    unpack_data = unpack_data.ljust(unpack["vsize"], b"\0") + stream
    out = bytearray(image[:headers_size])
    text.update(rawptr=0, rawsize=0, flags=CODE | UDATA | EXECUTE | READ | WRITE)
    rsrc_size = 0
    if rsrc:
        rsrc_data = image[rsrc["rawptr"]:rsrc["rawptr"] + rsrc["rawsize"]]
        rsrc_size = align(len(rsrc_data), FILE_ALIGNMENT)
        rsrc.update(rawptr=len(out), rawsize=rsrc_size)
        out += rsrc_data.ljust(rsrc_size, b"\0")
    unpack.update(rawptr=len(out), rawsize=align(len(unpack_data), FILE_ALIGNMENT), vsize=len(unpack_data),
                  flags=CODE | DATA | EXECUTE | READ | WRITE)
    out += unpack_data.ljust(unpack["rawsize"], b"\0")
    for index, section in enumerate(sections):
        struct.pack_into("<IIII", out, table + 40 * index + 8, section["vsize"], section["rva"], section["rawsize"],
                         section["rawptr"])
        struct.pack_into("<I", out, table + 40 * index + 36, section["flags"])
    # SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData; SizeOfImage; CheckSum.
    struct.pack_into("<III", out, opt + 4, unpack["rawsize"], rsrc_size + unpack["rawsize"], text["vsize"])
    struct.pack_into("<I", out, opt + 56, align(unpack["rva"] + unpack["vsize"], SECTION_ALIGNMENT))
    struct.pack_into("<I", out, opt + 64, 0)
    struct.pack_into("<I", out, opt + 64, pe_checksum(bytes(out)))
    return bytes(out), len(part), len(stream)


def main(argv):
    if len(argv) != 2:
        print(__doc__.split("Usage: ")[1], file=sys.stderr)
        return 2
    path = argv[1]
    try:
        image = open(path, "rb").read()
        packed, part, stream = pack(image)
    except (ValueError, struct.error) as problem:
        print(f"pack_image: {path}: {problem}", file=sys.stderr)
        os.remove(path)
        return 1
    # The image as linked, for the disassembler and the map file.
    with open(path + ".linked", "wb") as out:
        out.write(image)
    with open(path + ".packing", "wb") as out:
        out.write(packed)
    os.replace(path + ".packing", path)
    print(f"pack_image: {path}: code and data {part} bytes packed into {stream}; image {len(packed)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
