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

/* An entry as the table is to hold it. */
struct Raw {
    std::string name;
    Bytes content;
    unsigned kind;
};

/* A block record as it is written: the hook below may change any of it, or add and take
 * away records, before the table is sealed. */
struct Record {
    unsigned packedSize, fileCount, properties, filter;
    unsigned char reserved[2];
};

/* An archive as a careless or hostile writer may make it, behind archiveAt bytes: the
 * names as given, unchecked; the header's fields changed by tweak before it is sealed;
 * the stream of extra bytes more than the table holds. Blocks: the next that many files
 * each, every one a stream of its own (none given: one block of every file); records
 * may change their records. */
inline Bytes Handmade(const std::vector<Raw> &entries, void (*tweak)(ArchiveHeader *) = nullptr,
               const Bytes &extra = {}, size_t archiveAt = 512, const std::vector<unsigned> &blockFiles = {},
               void (*records)(std::vector<Record> *) = nullptr)
{
    Crc32Table crc;
    Crc32BuildTable(&crc);
    Bytes table;
    unsigned long long unpacked = 0;
    std::vector<Bytes> blocks(1);
    std::vector<unsigned> counts(1, 0);
    for (const Raw &entry : entries) {
        unsigned char fixed[ARCHIVE_ENTRY_FIXED] = {(unsigned char)entry.kind, 0, (unsigned char)entry.name.size(),
                                                    (unsigned char)(entry.name.size() >> 8)};
        WriteLittleEndian32(fixed + 4, (unsigned)entry.content.size());
        WriteLittleEndian32(fixed + 16, entry.kind == ARCHIVE_KIND_FILE
                                            ? Crc32Update(&crc, 0, entry.content.data(), (unsigned)entry.content.size())
                                            : 0);
        table.insert(table.end(), fixed, fixed + sizeof fixed);
        table.insert(table.end(), entry.name.begin(), entry.name.end());
        unpacked += entry.content.size();
        if (entry.kind != ARCHIVE_KIND_FILE)
            continue;
        /* A block full as given makes way for the next; the last takes what is left. */
        if (counts.size() < blockFiles.size() && counts.back() == blockFiles[counts.size() - 1]) {
            blocks.emplace_back();
            counts.push_back(0);
        }
        blocks.back().insert(blocks.back().end(), entry.content.begin(), entry.content.end());
        counts.back()++;
    }
    blocks.back().insert(blocks.back().end(), extra.begin(), extra.end());
    Bytes streams;
    std::vector<Record> list;
    for (size_t b = 0; b < blocks.size(); b++) {
        unsigned char *packed = nullptr;
        unsigned packedSize = (unsigned)PackBuffer(blocks[b].data(), blocks[b].size(), 1 << 16, 0, 6,
                                                   PACK_DEFAULT_PROPERTIES, &packed);
        streams.insert(streams.end(), packed, packed + packedSize);
        free(packed);
        list.push_back({packedSize, counts[b], PACK_DEFAULT_PROPERTIES, ARCHIVE_FILTER_NONE, {0, 0}});
    }
    /* The current version's layout unless tweak asks for version 1 (no block list, the
     * properties and filter in the header). */
    ArchiveHeader header = {};
    header.version = ARCHIVE_VERSION;
    header.properties = PACK_DEFAULT_PROPERTIES;
    header.dictionarySize = 1 << 16;
    header.entryCount = (unsigned)entries.size();
    header.unpackedSize = unpacked;
    header.packedSize = (unsigned)streams.size();
    const ArchiveHeader before = header;
    if (tweak)
        tweak(&header);
    if (header.version == ARCHIVE_VERSION) {
        for (Record &r : list) {
            r.properties = header.properties;
            r.filter = header.filter;
        }
        if (!counts[0])
            list.clear();
        if (records)
            records(&list);
        for (const Record &r : list) {
            unsigned char record[ARCHIVE_BLOCK_RECORD] = {};
            WriteLittleEndian32(record, r.packedSize);
            WriteLittleEndian32(record + 4, r.fileCount);
            record[8] = (unsigned char)r.properties;
            record[9] = (unsigned char)r.filter;
            record[10] = r.reserved[0];
            record[11] = r.reserved[1];
            table.insert(table.end(), record, record + sizeof record);
        }
        unsigned char count[4];
        WriteLittleEndian32(count, (unsigned)list.size());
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
    file.insert(file.end(), streams.begin(), streams.end());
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
