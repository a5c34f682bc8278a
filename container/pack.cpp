/* container/pack.cpp: the writing side of the layout, for the package builder and tests. */
#include "container/container.h"

// Zeroes the whole block first, then lays the text, length and checksum over it, so that bytes
// outside them stay 0.
void FillSeparatorBlock(unsigned char *block, unsigned totalLength, const PackageChecksum *sum)
{
    char text[SEPARATOR_BUFFER_SIZE];
    unsigned length = JoinSeparatorText(text);
    unsigned i;

    for (i = 0; i < PACKAGE_BLOCK_SIZE; ++i)
        block[i] = 0;
    for (i = 0; i < length; ++i)
        block[i] = (unsigned char)text[i];
    WriteLittleEndian32(block + SEPARATOR_LENGTH_OFFSET, totalLength);
    for (i = 0; i < CHECKSUM_SIZE; ++i)
        block[SEPARATOR_CHECKSUM_OFFSET + i] = sum->column[i];
}

void WriteIntegrityRecord(unsigned char *block, const Crc32Table *table, unsigned crc)
{
    unsigned char *record = block + RECORD_OFFSET;
    WriteLittleEndian32(record, RECORD_MARKER);
    record[4] = RECORD_VERSION;
    record[5] = record[6] = record[7] = 0;
    WriteLittleEndian32(record + 8, crc);
    // The record's own CRC covers its first 12 bytes (marker, version, three zeros and crc), so it
    // comes last: a change to them after this would leave it stale.
    WriteLittleEndian32(record + 12, Crc32Update(table, 0, record, 12));
}
