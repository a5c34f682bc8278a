/* platform/unpack.cpp: the decoder of the packed image (format: tools/pack_image.py).
 * Small before fast: it runs once over some ten kilobytes. */
#include "platform/unpack.h"

/* The slots of the adaptive bits, as tools/pack_image.py places them. */
enum {
    UNPACK_IS_MATCH = 0, UNPACK_IS_REPEAT = 4, UNPACK_DISTANCE = 6, UNPACK_LENGTH = 54,
    UNPACK_LITERAL = 102, UNPACK_SLOTS = 358
};

/* A binary range decoder: each bit is read with the chance of a 0 its slot holds (in
 * 1/2048), and the slot moves a 32nd of the way towards what came. */
typedef struct UnpackReader {
    const unsigned char *next;
    unsigned range, code;
    unsigned slots[UNPACK_SLOTS];
} UnpackReader;

static UNPACK_CODE unsigned ReadBit(UnpackReader *reader, unsigned *chance)
{
    unsigned range = reader->range, code = reader->code;
    while (range < 1u << 24) {
        range <<= 8;
        code = code << 8 | *reader->next++;
    }
    unsigned bound = (range >> 11) * *chance;
    unsigned bit = code >= bound;
    if (bit) {
        code -= bound;
        range -= bound;
        *chance -= *chance >> 5;
    } else {
        range = bound;
        *chance += (2048 - *chance) >> 5;
    }
    reader->range = range;
    reader->code = code;
    return bit;
}

/* Interleaved Elias gamma: 1, then (1, bit)* and a closing 0, a pair of slots for each
 * place. */
static UNPACK_CODE unsigned ReadGamma(UnpackReader *reader, unsigned *slot)
{
    unsigned value = 1;
    while (ReadBit(reader, slot)) {
        value = value << 1 | ReadBit(reader, slot + 1);
        slot += 2;
    }
    return value;
}

/* Inlined into the entry routine of a packed program (its three arguments are then
 * addresses the linker fills in), called through UnpackImage by the tests. */
static UNPACK_CODE __attribute__((always_inline)) inline void Unpack(unsigned char *target, size_t size,
                                                                      const unsigned char *packed)
{
    UnpackReader reader;
    reader.next = packed;
    /* The first bit reads the first three bytes. */
    reader.range = 1;
    reader.code = 0;
    for (int i = 0; i < UNPACK_SLOTS; i++)
        reader.slots[i] = 1024;
    unsigned char *out = target;
    unsigned char *end = target + size;
    unsigned kinds = 0; /* the last two steps, a bit each: 1 for a match */
    size_t distance = 0;
    while (out < end) {
        if (!ReadBit(&reader, reader.slots + UNPACK_IS_MATCH + kinds)) {
            /* A literal from the top bit down, each bit's slot chosen by the bits above. */
            unsigned node = 1;
            do
                node = node << 1 | ReadBit(&reader, reader.slots + UNPACK_LITERAL + node);
            while (node < 256);
            *out++ = (unsigned char)node;
            kinds = kinds << 1 & 3;
            continue;
        }
        /* Right after a literal a match may take the last distance again, for one byte
         * or more; a new distance comes with a length of two or more. */
        size_t length = 0;
        if (kinds & 1 || !ReadBit(&reader, reader.slots + UNPACK_IS_REPEAT + (kinds >> 1))) {
            distance = ReadGamma(&reader, reader.slots + UNPACK_DISTANCE);
            length = 1;
        }
        kinds = (kinds << 1 | 1) & 3;
        length += ReadGamma(&reader, reader.slots + UNPACK_LENGTH);
        const unsigned char *from = out - distance;
        do
            *out++ = *from++;
        while (--length);
    }
    /* Calls were stored with their targets made absolute (offsets within the image
     * part), which repeat and so pack better; turn them back into relative ones. */
    for (size_t at = 0; at + 5 <= size; at++) {
        if (target[at] != 0xE8)
            continue;
        unsigned char *field = target + at + 1;
        unsigned value = field[0] | field[1] << 8 | field[2] << 16 | (unsigned)field[3] << 24;
        value -= (unsigned)(at + 5);
        field[0] = (unsigned char)value;
        field[1] = (unsigned char)(value >> 8);
        field[2] = (unsigned char)(value >> 16);
        field[3] = (unsigned char)(value >> 24);
        at += 4;
    }
}

#ifndef UNPACK_PROGRAM_ENTRY
extern "C" void UnpackImage(unsigned char *target, size_t size, const unsigned char *packed)
{
    Unpack(target, size, packed);
}
#else
/* Placed by cmake/packed.ld: the part to unpack and, at the end of the stored section,
 * the stream that tools/pack_image.py appends. Named as the linker script spells them. */
extern "C" unsigned char UnpackTarget[] __asm__("__unpack_target");
extern "C" unsigned char UnpackTargetEnd[] __asm__("__unpack_target_end");
extern "C" const unsigned char UnpackStream[] __asm__("__unpack_stream");
extern "C" void __stdcall UNPACK_PROGRAM_ENTRY(void);

/* A packed program starts here: its code and data are unpacked, the functions it finds
 * by name looked up (platform/imports_win32.cpp, unpacked by now), then it runs. Being
 * compiled apart, no load of a function's address can be moved before the look-up. */
extern "C" UNPACK_CODE void __stdcall UnpackEntry(void)
{
    Unpack(UnpackTarget, (size_t)(UnpackTargetEnd - UnpackTarget), UnpackStream);
    ResolveImports();
    UNPACK_PROGRAM_ENTRY();
}
#endif
