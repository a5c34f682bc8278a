/* container/crc32.cpp: the CRC-32 that zlib computes (reflected polynomial 0xEDB88320).
 * The table is built at run time into the caller's record, so it costs no file bytes
 * and the portable core keeps no state. */
#include "container/container.h"

void Crc32BuildTable(Crc32Table *table)
{
    for (unsigned n = 0; n < 256; n++) {
        unsigned c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table->entry[n] = c;
    }
}

unsigned Crc32Update(const Crc32Table *table, unsigned crc, const void *data, unsigned count)
{
    const unsigned char *bytes = (const unsigned char *)data;
    crc = ~crc;
    while (count--)
        crc = table->entry[(crc ^ *bytes++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
