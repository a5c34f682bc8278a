/* platform/unpack.cpp: the decoder of the packed image (format: tools/pack_image.py).
 * Small before fast: it runs once over some ten kilobytes. */
#include "platform/unpack.h"

/* Bits come most significant first from bytes taken from the stream as they are needed,
 * between the literal and offset bytes. */
typedef struct UnpackReader {
    const unsigned char *next;
    unsigned current, mask;
} UnpackReader;

static UNPACK_CODE inline unsigned ReadBit(UnpackReader *reader)
{
    if (!(reader->mask >>= 1)) {
        reader->current = *reader->next++;
        reader->mask = 0x80;
    }
    return (reader->current & reader->mask) != 0;
}

/* Interleaved Elias gamma: 1, then (1, bit)* and a closing 0. */
static UNPACK_CODE unsigned ReadGamma(UnpackReader *reader)
{
    unsigned value = 1;
    while (ReadBit(reader))
        value = value << 1 | ReadBit(reader);
    return value;
}

extern "C" UNPACK_CODE void UnpackImage(unsigned char *target, size_t size, const unsigned char *packed)
{
    UnpackReader reader = {packed, 0, 1};
    unsigned char *out = target;
    unsigned char *end = target + size;
    while (out < end) {
        if (!ReadBit(&reader)) {
            *out++ = *reader.next++;
            continue;
        }
        size_t length = ReadGamma(&reader) + 1;
        size_t distance = ((size_t)(ReadGamma(&reader) - 1) << 8 | *reader.next++) + 1;
        const unsigned char *from = out - distance;
        do
            *out++ = *from++;
        while (--length);
    }
    /* Calls and jumps were stored with their targets made absolute (offsets within the
     * image part), which repeat and so pack better; turn them back into relative ones. */
    for (size_t at = 0; at + 5 <= size; at++) {
        if ((target[at] & 0xFE) != 0xE8)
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

#ifdef UNPACK_PROGRAM_ENTRY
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
    UnpackImage(UnpackTarget, (size_t)(UnpackTargetEnd - UnpackTarget), UnpackStream);
    ResolveImports();
    UNPACK_PROGRAM_ENTRY();
}
#endif
