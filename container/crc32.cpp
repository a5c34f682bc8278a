/* container/crc32.cpp: the CRC-32 that zlib computes (reflected polynomial 0xEDB88320).
 * The table is built at run time into the caller's record, so it costs no file bytes
 * and the portable core keeps no state. Eight bytes a step (eight tables): a byte at a
 * time cost the package check a third of its extraction speed. */
#include "container/container.h"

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
        for (int k = 0; k < 7; k++) {
            c = table->entry[c & 0xFF] ^ (c >> 8);
            table->slice[k][n] = c;
        }
    }
}

unsigned Crc32Update(const Crc32Table *table, unsigned crc, const void *data, unsigned count)
{
    const unsigned char *bytes = (const unsigned char *)data;
    crc = ~crc;
    for (; count >= 8; count -= 8, bytes += 8) {
        unsigned low = crc ^ ReadLittleEndian32(bytes);
        unsigned high = ReadLittleEndian32(bytes + 4);
        crc = table->slice[6][low & 0xFF] ^ table->slice[5][(low >> 8) & 0xFF] ^
              table->slice[4][(low >> 16) & 0xFF] ^ table->slice[3][low >> 24] ^
              table->slice[2][high & 0xFF] ^ table->slice[1][(high >> 8) & 0xFF] ^
              table->slice[0][(high >> 16) & 0xFF] ^ table->entry[high >> 24];
    }
    while (count--)
        crc = table->entry[(crc ^ *bytes++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
