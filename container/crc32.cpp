/* container/crc32.cpp: the CRC-32 that zlib computes (reflected polynomial 0xEDB88320).
 * The table is built at run time into the caller's record, so it costs no file bytes
 * and the portable core keeps no state. Sixteen bytes a step (sixteen tables): a byte
 * at a time ran at a fifth of the speed, eight at two thirds. */
#include "container/container.h"

/* Inline here: the shared ReadLittleEndian32 lies in another file. */
__attribute__((always_inline)) static inline unsigned Load32(const unsigned char *bytes)
{
    return (unsigned)bytes[0] | (unsigned)bytes[1] << 8 | (unsigned)bytes[2] << 16 |
           (unsigned)bytes[3] << 24;
}

void Crc32BuildTable(Crc32Table *table)
{
    for (unsigned n = 0; n < 256; n++) {
        unsigned c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table->entry[n] = c;
    }
    /* slice[k][n]: the CRC of byte n followed by k + 1 zero bytes. */
    for (unsigned n = 0; n < 256; n++) {
        unsigned c = table->entry[n];
        for (int k = 0; k < 15; k++) {
            c = table->entry[c & 0xFF] ^ (c >> 8);
            table->slice[k][n] = c;
        }
    }
}

/* The four lookups for one 32-bit word of a 16-byte step, its first byte advanced the
 * furthest (by the bytes that follow it in the step). */
__attribute__((always_inline)) static inline unsigned CrcWord(const unsigned *first,
                                                              const unsigned *second,
                                                              const unsigned *third,
                                                              const unsigned *fourth, unsigned word)
{
    return first[word & 0xFF] ^ second[(word >> 8) & 0xFF] ^ third[(word >> 16) & 0xFF] ^
           fourth[word >> 24];
}

unsigned Crc32Update(const Crc32Table *table, unsigned crc, const void *data, unsigned count)
{
    const unsigned char *bytes = (const unsigned char *)data;
    crc = ~crc;
    for (; count >= 16; count -= 16, bytes += 16) {
        unsigned a = crc ^ Load32(bytes);
        unsigned b = Load32(bytes + 4);
        unsigned c = Load32(bytes + 8);
        unsigned d = Load32(bytes + 12);
        const unsigned (*slice)[256] = table->slice;
        crc = CrcWord(slice[14], slice[13], slice[12], slice[11], a) ^
              CrcWord(slice[10], slice[9], slice[8], slice[7], b) ^
              CrcWord(slice[6], slice[5], slice[4], slice[3], c) ^
              CrcWord(slice[2], slice[1], slice[0], table->entry, d);
    }
    while (count--)
        crc = table->entry[(crc ^ *bytes++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
