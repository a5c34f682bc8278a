/* archive/format.cpp: the archive's header and file table: reading, writing, the rules
 * every entry must keep. */
#include "archive/archive.h"
#include "platform/seam.h"

const char kArchiveMagic[8] = {'S', 'F', 'X', 'A', 'R', 'C', 'H', 0};

static unsigned Read16(const unsigned char *bytes)
{
    return bytes[0] | ((unsigned)bytes[1] << 8);
}

static unsigned long long Read64(const unsigned char *bytes)
{
    return ReadLittleEndian32(bytes) | ((unsigned long long)ReadLittleEndian32(bytes + 4) << 32);
}

int ArchiveCodePageIsKnown(unsigned codePage)
{
    /* The ANSI code pages Windows gives a system: single-byte ones keep ASCII as it is,
     * and the double-byte ones only add characters of two bytes. Any other (EBCDIC, UTF-7)
     * could turn bytes the name check passed into a separator or "..". */
    static const unsigned short kKnown[] = {874, 932, 936, 949, 950, 1250, 1251, 1252,
                                            1253, 1254, 1255, 1256, 1257, 1258};
    if (codePage == 0)
        return 1;
    for (unsigned i = 0; i < sizeof kKnown / sizeof kKnown[0]; i++)
        if (kKnown[i] == codePage)
            return 1;
    return 0;
}

int ArchiveParseHeader(const unsigned char *bytes, const Crc32Table *crc, ArchiveHeader *header)
{
    unsigned lc, lp, pb;
    for (int i = 0; i < 8; i++)
        if (bytes[i] != (unsigned char)kArchiveMagic[i])
            return ARCHIVE_HEADER_NONE;
    if (Crc32Update(crc, 0, bytes, 44) != ReadLittleEndian32(bytes + 44))
        return ARCHIVE_HEADER_NONE;
    header->version = Read16(bytes + 8);
    header->properties = bytes[10];
    header->filter = bytes[11];
    header->flags = 0;
    if (header->version == ARCHIVE_VERSION) {
        header->flags = bytes[10];
        header->properties = 0;
        if (header->flags & ~ARCHIVE_FLAG_PROGRESS || bytes[11])
            return ARCHIVE_HEADER_UNUSABLE;
    }
    /* Eight 32-bit fields from offset 12 on, in the order the layout gives them. */
    unsigned field[8];
    for (int i = 0; i < 8; i++)
        field[i] = ReadLittleEndian32(bytes + 12 + 4 * i);
    header->dictionarySize = field[0];
    header->entryCount = field[1];
    header->tableSize = field[2];
    header->tableCrc = field[3];
    header->unpackedSize = field[4] | ((unsigned long long)field[5] << 32);
    header->packedSize = field[6];
    header->codePage = field[7];
    /* Every entry takes at least its fixed part and one name byte. */
    return (header->version == ARCHIVE_VERSION ||
            (ARCHIVE_READS_VERSION_1 && header->version == 1 && LzmaSplitProperties(bytes[10], &lc, &lp, &pb))) &&
                   header->filter <= ARCHIVE_FILTER_X86 &&
                   header->dictionarySize >= LZMA_MIN_DICTIONARY &&
                   header->dictionarySize <= ARCHIVE_MAX_DICTIONARY &&
                   header->tableSize / (ARCHIVE_ENTRY_FIXED + 1) >= header->entryCount &&
                   ArchiveCodePageIsKnown(header->codePage)
               ? ARCHIVE_HEADER_SOUND
               : ARCHIVE_HEADER_UNUSABLE;
}

void ArchiveWriteHeader(unsigned char *bytes, const Crc32Table *crc, const ArchiveHeader *header)
{
    for (int i = 0; i < 8; i++)
        bytes[i] = (unsigned char)kArchiveMagic[i];
    bytes[8] = (unsigned char)header->version;
    bytes[9] = (unsigned char)(header->version >> 8);
    bytes[10] = (unsigned char)(header->version == 1 ? header->properties : header->flags);
    bytes[11] = (unsigned char)(header->version == 1 ? header->filter : 0);
    WriteLittleEndian32(bytes + 12, header->dictionarySize);
    WriteLittleEndian32(bytes + 16, header->entryCount);
    WriteLittleEndian32(bytes + 20, header->tableSize);
    WriteLittleEndian32(bytes + 24, header->tableCrc);
    WriteLittleEndian32(bytes + 28, (unsigned)header->unpackedSize);
    WriteLittleEndian32(bytes + 32, (unsigned)(header->unpackedSize >> 32));
    WriteLittleEndian32(bytes + 36, header->packedSize);
    WriteLittleEndian32(bytes + 40, header->codePage);
    WriteLittleEndian32(bytes + 44, Crc32Update(crc, 0, bytes, 44));
}

/* Orders two names as Windows tells names apart, as far as their bytes show: letters of
 * single-byte characters in either case alike (a trail byte as it is). Names equal so
 * far have their lead bytes at the same places. */
static int CompareNames(const unsigned char *a, unsigned aLength, const unsigned char *b, unsigned bLength)
{
    for (unsigned i = 0, trail = 0; i < aLength && i < bLength; i++) {
        unsigned x = a[i], y = b[i];
        if (!trail) {
            x -= x - 'a' < 26 ? 'a' - 'A' : 0;
            y -= y - 'a' < 26 ? 'a' - 'A' : 0;
        }
        if (x != y)
            return (int)(x - y);
        trail = !trail && SeamIsLeadByte((unsigned char)x);
    }
    return (int)(aLength - bLength);
}

/* 1 when the part (length bytes, no separator) is a device Windows opens whatever the
 * folder: CON, NUL, COM1 and the like, with any extension and blanks before it; or a
 * name the extractor keeps for itself. */
static int IsDeviceName(const unsigned char *part, unsigned length)
{
    static const char kDevices[] = "CON\0PRN\0AUX\0NUL\0COM1\0COM2\0COM3\0COM4\0COM5\0COM6\0"
                                   "COM7\0COM8\0COM9\0LPT1\0LPT2\0LPT3\0LPT4\0LPT5\0LPT6\0"
                                   "LPT7\0LPT8\0LPT9\0CLOCK$\0CONIN$\0CONOUT$\0";
    unsigned stem = 0;
    while (stem < length && part[stem] != '.')
        stem++;
    while (stem && part[stem - 1] == ' ')
        stem--;
    /* The extractor's temporary names: no file of the archive may be taken for one. */
    if (stem == 12 && !CompareNames(part, 4, (const unsigned char *)"~SFX", 4))
        return 1;
    for (const char *device = kDevices; *device; device += TextLength(device) + 1)
        if (!CompareNames(part, stem, (const unsigned char *)device, TextLength(device)))
            return 1;
    return 0;
}

int ArchiveNameIsSafeIn(const unsigned char *name, unsigned length, int doubleByte)
{
    unsigned partStart = 0;
    if (length == 0)
        return 0;
    for (unsigned i = 0; i <= length;) {
        if (i == length || name[i] == '\\') {
            unsigned partLength = i - partStart;
            if (partLength == 0)
                return 0;
            /* ".", ".." and anything Windows would shorten into another name: it drops
             * trailing dots and blanks ("..." and ". ." included). */
            unsigned char last = name[i - 1];
            if (last == '.' || last == ' ' || IsDeviceName(name + partStart, partLength))
                return 0;
            partStart = ++i;
            continue;
        }
        unsigned char c = name[i];
        if (c < 0x20 || c == 0x7F)
            return 0;
        /* What Windows refuses in a name (':' would name a stream or a drive). */
        for (const char *refused = "\"*/:<>?|"; *refused; refused++)
            if (c == (unsigned char)*refused)
                return 0;
        if (doubleByte && SeamIsLeadByte(c)) {
            /* A lead byte needs its trail byte, which may be any byte but a control. */
            if (i + 1 == length || name[i + 1] < 0x20)
                return 0;
            i += 2;
        } else {
            i++;
        }
    }
    return 1;
}

int ArchiveNameIsSafe(const unsigned char *name, unsigned length)
{
    return length <= ARCHIVE_NAME_MAX && ArchiveNameIsSafeIn(name, length, 1);
}

int ArchiveNextEntry(const unsigned char *table, unsigned tableSize, unsigned *offset,
                     ArchiveEntry *entry)
{
    unsigned at = *offset;
    if (at > tableSize || tableSize - at < ARCHIVE_ENTRY_FIXED)
        return 0;
    const unsigned char *bytes = table + at;
    entry->kind = bytes[0];
    entry->attributes = bytes[1];
    entry->nameLength = Read16(bytes + 2);
    entry->size = ReadLittleEndian32(bytes + 4);
    entry->modified = Read64(bytes + 8);
    entry->crc = ReadLittleEndian32(bytes + 16);
    entry->name = bytes + ARCHIVE_ENTRY_FIXED;
    if (tableSize - at - ARCHIVE_ENTRY_FIXED < entry->nameLength)
        return 0;
    if (entry->kind > ARCHIVE_KIND_FOLDER || (entry->attributes & ~ARCHIVE_ATTRIBUTE_READONLY) ||
        (entry->kind == ARCHIVE_KIND_FOLDER && (entry->size || entry->crc)) ||
        !ArchiveNameIsSafe(entry->name, entry->nameLength))
        return 0;
    *offset = at + ARCHIVE_ENTRY_FIXED + entry->nameLength;
    return 1;
}

/* Where the block list starts: its records, then their count, end the table. */
static unsigned BlockListStart(const unsigned char *table, const ArchiveHeader *header)
{
    return header->tableSize - 4 - ARCHIVE_BLOCK_RECORD * ReadLittleEndian32(table + header->tableSize - 4);
}

unsigned ArchiveBlockCount(const unsigned char *table, const ArchiveHeader *header)
{
    if (!ARCHIVE_READS_VERSION_1 || header->version == ARCHIVE_VERSION)
        return ReadLittleEndian32(table + header->tableSize - 4);
    return header->entryCount ? 1 : 0;
}

void ArchiveReadBlock(const unsigned char *table, const ArchiveHeader *header, unsigned index,
                      ArchiveBlock *block)
{
    if (ARCHIVE_READS_VERSION_1 && header->version != ARCHIVE_VERSION) {
        block->packedSize = header->packedSize;
        block->fileCount = header->entryCount;   /* every file; folders are passed over */
        block->properties = header->properties;
        block->filter = header->filter;
        return;
    }
    const unsigned char *record = table + BlockListStart(table, header) + ARCHIVE_BLOCK_RECORD * index;
    block->packedSize = ReadLittleEndian32(record);
    block->fileCount = ReadLittleEndian32(record + 4);
    block->properties = record[8];
    /* The two zero bytes after the filter make it out of range when they are not. */
    block->filter = record[9] | Read16(record + 10) << 8;
}

void ArchiveBlockHeader(const ArchiveBlock *block, unsigned long long unpackedSize,
                        unsigned dictionarySize, ArchiveHeader *blockHeader)
{
    blockHeader->properties = block->properties;
    blockHeader->filter = block->filter;
    blockHeader->packedSize = block->packedSize;
    blockHeader->dictionarySize = dictionarySize;
    blockHeader->unpackedSize = unpackedSize;
}

/* Version 2's block list after the entries (at offset): every record sound, a file or
 * more in each, together every file and every packed byte. */
static int CheckBlocks(const unsigned char *table, const ArchiveHeader *header, unsigned offset,
                       unsigned files)
{
    unsigned lc, lp, pb;
    unsigned long long packed = 0, held = 0;
    ArchiveBlock block;
    if (header->tableSize - offset < 4)
        return 0;
    unsigned count = ReadLittleEndian32(table + header->tableSize - 4);
    if ((header->tableSize - offset - 4) / ARCHIVE_BLOCK_RECORD != count ||
        (header->tableSize - offset - 4) % ARCHIVE_BLOCK_RECORD)
        return 0;
    for (unsigned i = 0; i < count; i++) {
        ArchiveReadBlock(table, header, i, &block);
        if (!block.fileCount || block.filter > ARCHIVE_FILTER_X86 ||
            !LzmaSplitProperties((unsigned char)block.properties, &lc, &lp, &pb))
            return 0;
        packed += block.packedSize;
        held += block.fileCount;
    }
    return held == files && packed == header->packedSize;
}

/* 1 for "Setup.exe", 2 for "Setup.ini" at the top (in any case, as Windows takes them),
 * 0 for any other name. */
static unsigned SetupFile(const ArchiveEntry *entry)
{
    return !CompareNames(entry->name, entry->nameLength, (const unsigned char *)"SETUP.EXE", 9)   ? 1
           : !CompareNames(entry->name, entry->nameLength, (const unsigned char *)"SETUP.INI", 9) ? 2
                                                                                                  : 0;
}

/* CompareNames of the entry at offset at and name. */
static int CompareEntry(const unsigned char *table, unsigned at, const unsigned char *name, unsigned length)
{
    return CompareNames(table + at + ARCHIVE_ENTRY_FIXED, Read16(table + at + 2), name, length);
}

int ArchiveCheckNames(const unsigned char *table, const ArchiveHeader *header, unsigned *names)
{
    unsigned count = header->entryCount, offset = 0;
    ArchiveEntry entry;
    for (unsigned i = 0; i < count; i++) {
        names[i] = offset;
        ArchiveNextEntry(table, header->tableSize, &offset, &entry);
    }
    /* Heap sort: 2 n log n comparisons at the most, and no memory. */
    for (unsigned start = count / 2, end = count; end > 1;) {
        unsigned root = 0, child, moved;
        if (start) {
            root = --start;
        } else {
            moved = names[--end];
            names[end] = names[0];
            names[0] = moved;
        }
        for (; (child = 2 * root + 1) < end; root = child) {
            if (child + 1 < end && CompareEntry(table, names[child], table + names[child + 1] + ARCHIVE_ENTRY_FIXED,
                                                Read16(table + names[child + 1] + 2)) < 0)
                child++;
            if (CompareEntry(table, names[root], table + names[child] + ARCHIVE_ENTRY_FIXED,
                             Read16(table + names[child] + 2)) >= 0)
                break;
            moved = names[child];
            names[child] = names[root];
            names[root] = moved;
        }
    }
    for (unsigned i = 0; i < count; i++) {
        unsigned at = names[i], length = Read16(table + at + 2), cut = 0, low = 0, high = count;
        const unsigned char *name = table + at + ARCHIVE_ENTRY_FIXED;
        int fault = ARCHIVE_FAULT_SAME_NAME;
        if (i + 1 < count && !CompareEntry(table, names[i + 1], name, length)) {
            names[1] = names[i + 1];
            goto found;
        }
        for (unsigned k = 0; k < length; k++) {
            if (SeamIsLeadByte(name[k]))
                k++;
            else if (name[k] == '\\')
                cut = k;
        }
        if (!cut)
            continue;
        /* Its folder: a folder entry of that very name (a case-sensitive system would
         * write it elsewhere) earlier in the table, found by the sorted names. */
        fault = ARCHIVE_FAULT_NO_FOLDER;
        while (low < high) {
            unsigned middle = low + (high - low) / 2, folder = names[middle];
            int order = CompareEntry(table, folder, name, cut);
            if (!order) {
                int same = folder < at && table[folder] == ARCHIVE_KIND_FOLDER;
                for (unsigned k = 0; same && k < cut; k++)
                    same = table[folder + ARCHIVE_ENTRY_FIXED + k] == name[k];
                if (same)
                    fault = ARCHIVE_FAULT_NONE;
                break;
            }
            if (order < 0)
                low = middle + 1;
            else
                high = middle;
        }
        if (fault == ARCHIVE_FAULT_NONE)
            continue;
    found:
        names[0] = at;
        return fault;
    }
    return ARCHIVE_FAULT_NONE;
}

int ArchiveCheckTable(const unsigned char *table, const ArchiveHeader *header, const Crc32Table *crc)
{
    unsigned offset = 0, files = 0, setup = 0;
    unsigned long long total = 0;
    ArchiveEntry entry;
    if (Crc32Update(crc, 0, table, header->tableSize) != header->tableCrc)
        return 0;
    for (unsigned i = 0; i < header->entryCount; i++) {
        if (!ArchiveNextEntry(table, header->tableSize, &offset, &entry))
            return 0;
        /* Setup.exe and Setup.ini come last, in that order, as files: the launcher starts
         * the installer the moment they exist, and nothing may arrive after that. */
        unsigned which = SetupFile(&entry);
        if (setup == 2 || (setup == 1 && which != 2) || (which && entry.kind != ARCHIVE_KIND_FILE))
            return 0;
        if (which)
            setup = which;
        total += entry.size;
        files += entry.kind == ARCHIVE_KIND_FILE;
    }
    if (total != header->unpackedSize)
        return 0;
    if (!ARCHIVE_READS_VERSION_1 || header->version == ARCHIVE_VERSION)
        return CheckBlocks(table, header, offset, files);
    return offset == header->tableSize;
}
