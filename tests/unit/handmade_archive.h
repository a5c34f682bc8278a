/* tests/unit/handmade_archive.h: archives made by hand, as a careless or hostile writer
 * may make them, for the reader's and the package builder's tests. */
#ifndef TESTS_UNIT_HANDMADE_ARCHIVE_H
#define TESTS_UNIT_HANDMADE_ARCHIVE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/pack.h"
#include "tests/unit/support.h"

namespace support {

/* An archive as a careless or hostile writer may make it, behind archiveAt bytes: the
 * names as given, unchecked; the header's fields changed by tweak before it is sealed;
 * the stream of extra bytes more than the table holds. */
struct Raw {
    std::string name;
    Bytes content;
    unsigned kind;
};

inline Bytes Handmade(const std::vector<Raw> &entries, void (*tweak)(ArchiveHeader *) = nullptr,
               const Bytes &extra = {}, size_t archiveAt = 512)
{
    Crc32Table crc;
    Crc32BuildTable(&crc);
    Bytes table, content;
    for (const Raw &entry : entries) {
        unsigned char fixed[ARCHIVE_ENTRY_FIXED] = {(unsigned char)entry.kind, 0, (unsigned char)entry.name.size(),
                                                    (unsigned char)(entry.name.size() >> 8)};
        WriteLittleEndian32(fixed + 4, (unsigned)entry.content.size());
        WriteLittleEndian32(fixed + 16, entry.kind == ARCHIVE_KIND_FILE
                                            ? Crc32Update(&crc, 0, entry.content.data(), (unsigned)entry.content.size())
                                            : 0);
        table.insert(table.end(), fixed, fixed + sizeof fixed);
        table.insert(table.end(), entry.name.begin(), entry.name.end());
        content.insert(content.end(), entry.content.begin(), entry.content.end());
    }
    Bytes streamed = content;
    streamed.insert(streamed.end(), extra.begin(), extra.end());
    unsigned char *packed = nullptr;
    unsigned packedSize = (unsigned)PackBuffer(streamed.data(), streamed.size(), 1 << 16, 0, 6,
                                               PACK_DEFAULT_PROPERTIES, &packed);
    unsigned files = 0;
    for (const Raw &entry : entries)
        files += entry.kind == ARCHIVE_KIND_FILE;
    /* The current version's layout, one block for every file, unless tweak asks for
     * version 1 (no block list, the properties and filter in the header). */
    ArchiveHeader header = {};
    header.version = ARCHIVE_VERSION;
    header.properties = PACK_DEFAULT_PROPERTIES;
    header.dictionarySize = 1 << 16;
    header.entryCount = (unsigned)entries.size();
    header.unpackedSize = content.size();
    header.packedSize = packedSize;
    const ArchiveHeader before = header;
    if (tweak)
        tweak(&header);
    if (header.version == ARCHIVE_VERSION) {
        unsigned char record[ARCHIVE_BLOCK_RECORD] = {};
        WriteLittleEndian32(record, packedSize);
        WriteLittleEndian32(record + 4, files);
        record[8] = (unsigned char)header.properties;
        record[9] = (unsigned char)header.filter;
        if (files)
            table.insert(table.end(), record, record + sizeof record);
        unsigned char count[4];
        WriteLittleEndian32(count, files ? 1 : 0);
        table.insert(table.end(), count, count + 4);
    }
    if (header.tableSize == before.tableSize)
        header.tableSize = (unsigned)table.size();
    if (header.tableCrc == before.tableCrc)
        header.tableCrc = Crc32Update(&crc, 0, table.data(), (unsigned)table.size());
    Bytes file = ShiftedPattern(archiveAt, 9);
    unsigned char sealed[ARCHIVE_HEADER_SIZE];
    ArchiveWriteHeader(sealed, &crc, &header);
    file.insert(file.end(), sealed, sealed + sizeof sealed);
    file.insert(file.end(), table.begin(), table.end());
    file.insert(file.end(), packed, packed + packedSize);
    free(packed);
    return file;
}

/* The archive in file (behind archiveAt bytes) with entry index declaring size bytes, the
 * header's unpacked size to match and both CRC-32s made to hold again: a table that
 * declares more than its stream gives. */
inline void Redeclare(Bytes *file, unsigned index, unsigned size, size_t archiveAt = 512)
{
    Crc32Table crc;
    Crc32BuildTable(&crc);
    unsigned char *at = file->data() + archiveAt;
    ArchiveHeader header;
    ASSERT_EQ(ArchiveParseHeader(at, &crc, &header), ARCHIVE_HEADER_SOUND);
    unsigned char *table = at + ARCHIVE_HEADER_SIZE;
    unsigned offset = 0, entryAt = 0;
    ArchiveEntry entry;
    for (unsigned i = 0; i <= index; i++) {
        entryAt = offset;
        ASSERT_TRUE(ArchiveNextEntry(table, header.tableSize, &offset, &entry));
    }
    header.unpackedSize = header.unpackedSize - entry.size + size;
    WriteLittleEndian32(table + entryAt + 4, size);
    header.tableCrc = Crc32Update(&crc, 0, table, header.tableSize);
    ArchiveWriteHeader(at, &crc, &header);
}

}  // namespace support

#endif
