#!/usr/bin/env python3
"""Packs a shipped program's image after linking (build time).

The image comes from the linker laid out by cmake/packed.ld in three sections, in this
order: .text (the program's code and every kind of data), .rsrc when there are resources
(stored as they are: the shell reads the icons from the file) and .idata (the import table,
the decoder and the entry routine that runs it). This tool replaces the stored .text by a
packed stream appended to .idata, where the decoder finds it (the linker's __unpack_stream),
and leaves .text in the image only as memory to unpack into. Addresses do not change, so
nothing needs relocating: the import and resource tables keep their places.

Stream (decoded by platform/unpack.cpp): first the calls are made absolute (E8 followed
by a 32-bit offset: the offset plus the end of the instruction, within the part), then
LZ77 with an optimal parse, its bits written by a binary range coder. Each bit is coded
with the chance of a 0 held by its slot (in 1/2048, starting at one half), and the slot
moves a 32nd of the way towards the bit that came. Each step: a bit (slot "is a match",
one for each kind, literal or match, of the two steps before); 0 and a literal, its 8
bits from the top, each with the slot of the bits above it (a tree of 255 slots); or 1
and a match. Right after a literal a match has a bit of its own (a slot for each kind of
the step before the literal): 1 for a match at the last distance and its length (at
least 1), 0 for a match whose distance follows, then its length less 1 (at least 1).
The numbers are written as interleaved Elias gamma, with a pair of slots for each
place. Gamma of v: for each bit of v below the top one, from high to low, 1 and the
bit; then 0. The coder
starts with a range of 1 << 24 and takes a byte whenever the range falls below it; the
stream ends with the last byte the decoder takes, and the decoder stops at the part's
size.

Usage: pack_image.py IMAGE            packs IMAGE in place (removed on failure, so that
                                      the build links it again); IMAGE.linked keeps it
                                      as linked, for the disassembler and the checks
"""
import math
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
        if out[at] == 0xE8:
            value = struct.unpack_from("<I", out, at + 1)[0]
            value = value + at + 5 if encode else value - (at + 5)
            struct.pack_into("<I", out, at + 1, value & 0xFFFFFFFF)
            at += 5
        else:
            at += 1
    return bytes(out)


# The slots of the adaptive bits (see the docstring): their places in one table.
IS_MATCH = 0            # 4: a match or a literal, by the kinds of the last two steps
IS_REPEAT = 4           # 2: after a literal, a match at the last distance; by the step before
DISTANCE = 6            # 48: 2 a place, the distance's gamma (numbers below 1 << 24)
LENGTH = 54             # 48: likewise the length's
LITERAL = 102           # 256: a literal's bits as a tree, from the top bit (1 to 255)
SLOTS = 358
PROBABILITY_BITS = 11   # a slot holds the chance of a 0 in 1/2048
ADAPT_SHIFT = 5         # and moves by its distance to certainty >> this for each bit


class RangeEncoder:
    def __init__(self):
        self.low, self.range, self.cache, self.pending = 0, 1 << 24, 0, 1
        self.out = bytearray()
        self.slots = [1 << (PROBABILITY_BITS - 1)] * SLOTS
        self.counts = [[0, 0] for _ in range(SLOTS)]

    def shift(self):
        if self.low < 0xFF000000 or self.low > 0xFFFFFFFF:
            carry, byte = self.low >> 32, self.cache
            while self.pending:
                self.out.append((byte + carry) & 0xFF)
                byte, self.pending = 0xFF, self.pending - 1
            self.cache = self.low >> 24 & 0xFF
        self.pending += 1
        self.low = (self.low & 0xFFFFFF) << 8

    def bit(self, slot, value):
        chance = self.slots[slot]
        self.counts[slot][value] += 1
        bound = (self.range >> PROBABILITY_BITS) * chance
        if value:
            self.low += bound
            self.range -= bound
            self.slots[slot] = chance - (chance >> ADAPT_SHIFT)
        else:
            self.range = bound
            self.slots[slot] = chance + ((1 << PROBABILITY_BITS) - chance >> ADAPT_SHIFT)
        while self.range < 1 << 24:
            self.range <<= 8
            self.shift()

    def tree(self, base, byte):
        node = 1
        for shift in range(7, -1, -1):
            self.bit(base + node, byte >> shift & 1)
            node = node << 1 | byte >> shift & 1

    def gamma(self, base, value):
        for shift in range(value.bit_length() - 2, -1, -1):
            self.bit(base, 1)
            self.bit(base + 1, value >> shift & 1)
            base += 2
        self.bit(base, 0)

    def finish(self):
        for _ in range(5):
            self.shift()
        # Starting with a range of 1 << 24, the first two bytes are always 0: the
        # decoder starts without them.
        return bytes(self.out[2:])


class Costs:
    """Bits each step takes, from how often each slot saw a 0 or a 1 (the adaptive slots
    settle near those shares); at first every bit costs 1."""

    def __init__(self, counts=None):
        if counts is None:
            self.bit = [(1.0, 1.0)] * SLOTS
        else:
            self.bit = [(-math.log2((zeros + 0.4) / (zeros + ones + 0.8)), -math.log2((ones + 0.4) / (zeros + ones + 0.8)))
                        for zeros, ones in counts]
        self.literal = [self.tree(LITERAL, byte) for byte in range(256)]

    def tree(self, base, byte):
        node, total = 1, 0.0
        for shift in range(7, -1, -1):
            total += self.bit[base + node][byte >> shift & 1]
            node = node << 1 | byte >> shift & 1
        return total

    def gamma(self, base, value):
        total = 0.0
        for shift in range(value.bit_length() - 2, -1, -1):
            total += self.bit[base][1] + self.bit[base + 1][value >> shift & 1]
            base += 2
        return total + self.bit[base][0]


def common_length(data, at, source):
    length, end = 0, len(data)
    while at + length + 64 <= end and data[at + length:at + length + 64] == data[source + length:source + length + 64]:
        length += 64
    while at + length < end and data[at + length] == data[source + length]:
        length += 1
    return length


def lengths(shortest, longest):
    """Every length up to a bound, beyond it only the longest: O(n) per position would
    make long runs quadratic, and splitting a long match rarely pays."""
    takes = range(shortest, longest + 1)
    return list(takes[:64]) + [longest] if len(takes) > 64 else takes


def parse(data, costs, candidates=512, keep=4):
    """Cheapest steps by the estimated bits (dynamic programming over positions). The
    cost of a step depends on the last distance and on the kinds of the last two steps,
    so each position keeps its few cheapest paths for each of those."""
    size = len(data)
    bit = costs.bit
    # paths[at]: {(last distance, the last two steps, a bit each, 1 for a match): (bits, previous key, step)}
    paths = [dict() for _ in range(size + 1)]
    paths[0][(0, 0)] = (0.0, None, None)

    def offer(at, key, total, previous, step):
        known = paths[at].get(key)
        if known is None or total < known[0]:
            paths[at][key] = (total, previous, step)

    seen = {}
    for at in range(size):
        here = paths[at]
        if len(here) > keep:
            here = paths[at] = dict(sorted(here.items(), key=lambda item: item[1][0])[:keep])
        best = [None] * 4
        for key, (total, _, _) in here.items():
            last, kinds = key
            offer(at + 1, (last, kinds << 1 & 3), total + bit[IS_MATCH + kinds][0] + costs.literal[data[at]], key, (1, 0))
            if best[kinds] is None or total < here[best[kinds]][0]:
                best[kinds] = key
            if not kinds & 1 and last:
                repeat = total + bit[IS_MATCH + kinds][1] + bit[IS_REPEAT + (kinds >> 1)][1]
                for take in lengths(1, common_length(data, at, at - last)):
                    offer(at + take, (last, (kinds << 1 | 1) & 3), repeat + costs.gamma(LENGTH, take), key, (take, last))
        if at + 2 > size:
            continue
        starts = [(here[key][0] + bit[IS_MATCH + kinds][1] + (0 if kinds & 1 else bit[IS_REPEAT + (kinds >> 1)][0]), key)
                  for kinds, key in enumerate(best) if key is not None]
        positions = seen.setdefault(data[at:at + 2], [])
        longest = 1
        # Nearest first: a farther source only pays for lengths the nearer ones lack.
        for source in reversed(positions[-candidates:]):
            length = common_length(data, at, source)
            distance = at - source
            far = costs.gamma(DISTANCE, distance)
            for take in lengths(longest + 1, length):
                step = far + costs.gamma(LENGTH, take - 1)
                for total, key in starts:
                    offer(at + take, (distance, (key[1] << 1 | 1) & 3), total + step, key, (take, -distance))
            longest = max(longest, length)
            if at + longest == size:
                break
        positions.append(at)
    steps = []
    at, key = size, min(paths[size], key=lambda key: paths[size][key][0]) if size else None
    while at:
        _, previous, step = paths[at][key]
        at -= step[0]
        steps.append(step)
        key = previous
    steps.reverse()
    return steps


def write(data, steps):
    """The stream of the steps (length, 0) for a literal, (length, distance) for a match
    at the last distance, (length, -distance) for one whose distance is written; and how
    often each slot took a 0 and a 1."""
    encoder = RangeEncoder()
    at, kinds = 0, 0
    for length, distance in steps:
        encoder.bit(IS_MATCH + kinds, distance != 0)
        if not distance:
            encoder.tree(LITERAL, data[at])
        else:
            if not kinds & 1:
                encoder.bit(IS_REPEAT + (kinds >> 1), distance > 0)
            if distance < 0:
                encoder.gamma(DISTANCE, -distance)
            encoder.gamma(LENGTH, length - 1 if distance < 0 else length)
        kinds = (kinds << 1 | (distance != 0)) & 3
        at += length
    return encoder.finish(), encoder.counts


def encode_steps(data):
    """The stream of data, and the steps it holds (as write takes them)."""
    data = filter_calls(data, True)
    if len(data) >= 1 << 24:
        raise ValueError("more than 16 MiB to pack")
    # The parse is priced by the shares of the stream before: a few rounds settle it.
    best, costs = None, Costs()
    for _ in range(3):
        steps = parse(data, costs)
        stream, counts = write(data, steps)
        if best is None or len(stream) < len(best[0]):
            best = stream, steps
        costs = Costs(counts)
    # The last bytes written only settle the value: the decoder reads no further than
    # it needs, and the bytes it does not read are left out.
    stream, steps = best
    return stream[:decode(stream, len(data))[1]], steps


def encode(data):
    return encode_steps(data)[0]


def decode(stream, size):
    """The reference decoder, step for step as platform/unpack.cpp."""
    out = bytearray()
    slots = [1 << (PROBABILITY_BITS - 1)] * SLOTS
    state = {"next": 0, "range": 1, "code": 0}

    def bit(slot):
        while state["range"] < 1 << 24:
            state["range"] <<= 8
            state["code"] = (state["code"] << 8 | stream[state["next"]]) & 0xFFFFFFFF
            state["next"] += 1
        chance = slots[slot]
        bound = (state["range"] >> PROBABILITY_BITS) * chance
        if state["code"] < bound:
            state["range"] = bound
            slots[slot] = chance + ((1 << PROBABILITY_BITS) - chance >> ADAPT_SHIFT)
            return 0
        state["range"] -= bound
        state["code"] -= bound
        slots[slot] = chance - (chance >> ADAPT_SHIFT)
        return 1

    def gamma(slot):
        value = 1
        while bit(slot):
            value = value << 1 | bit(slot + 1)
            slot += 2
            if slot >= SLOTS:
                raise ValueError("a number past its slots")
        return value

    def tree(base):
        node = 1
        while node < 256:
            node = node << 1 | bit(base + node)
        return node & 0xFF

    kinds, distance = 0, 0
    while len(out) < size:
        if not bit(IS_MATCH + kinds):
            out.append(tree(LITERAL))
            kinds = kinds << 1 & 3
            continue
        length = 0
        if kinds & 1 or not bit(IS_REPEAT + (kinds >> 1)):
            distance = gamma(DISTANCE)
            length = 1
        kinds = (kinds << 1 | 1) & 3
        length += gamma(LENGTH)
        if not distance or distance > len(out):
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
