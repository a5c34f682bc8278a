/* tools/folderread.cpp: the archive in a folder package read back: listed with each file's
 * share of the stream, described, checked, and unpacked through the extractor's own
 * ExtractArchive. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "tools/files.h"
#include "tools/folder.h"
#include "tools/folderfs.h"
#include "tools/json.h"
#include "tools/names.h"
#include "tools/outputs.h"
#include "tools/package.h"
#include "tools/report.h"

namespace {

struct FileInput {
    FILE *file;
    unsigned left;
    unsigned long long handed;      /* stream bytes given to the decoder */
    unsigned char buffer[65536];
};

int FillFromFile(void *context, const unsigned char **next, const unsigned char **end)
{
    FileInput *input = static_cast<FileInput *>(context);
    size_t want = std::min<size_t>(sizeof input->buffer, input->left);
    if (!want)
        return 0;
    size_t n = fread(input->buffer, 1, want, input->file);
    if (!n)
        return 0;
    input->left -= (unsigned)n;
    input->handed += n;
    *next = input->buffer;
    *end = input->buffer + n;
    return 1;
}

/* An archive opened for reading: header, table, and the stream of each block in turn,
 * started as the first file of the block is asked for. */
struct Opened {
    Crc32Table crc;
    ArchiveHeader header;
    unsigned long long offset;
    std::vector<unsigned char> table;
    std::unique_ptr<unsigned char[]> dictionary;   /* not filled in: the decoder reads only what it wrote */
    UnpackStream *stream;
    FileInput *input;
    std::vector<ArchiveBlock> blocks;
    std::vector<unsigned long long> blockSizes;   /* unpacked */
    unsigned nextBlock;
    unsigned filesLeft;                           /* in the block being decoded */
    unsigned long long packedBefore;              /* the streams of the blocks begun */
    unsigned long long producedBefore;            /* the unpacked size of those before it */
    unsigned long long blockSize;                 /* the block being decoded, unpacked */
};

void Close(Opened *opened)
{
    if (opened->input && opened->input->file)
        fclose(opened->input->file);
    delete opened->stream;
    delete opened->input;
    opened->stream = nullptr;
    opened->input = nullptr;
}

/* Opens the archive in path: its header, and its table read and checked, nothing had
 * for more than the file holds; with the stream ready to decode when asked. */
bool OpenChecked(const char *path, Opened *opened, bool withStream)
{
    opened->stream = nullptr;
    opened->input = nullptr;
    int found = FindArchive(path, &opened->header, &opened->offset);
    if (found != ARCHIVE_HEADER_SOUND) {
        Fail(found == ARCHIVE_HEADER_NONE ? "'%s' holds no archive"
                                          : "'%s': the archive is damaged, or of a version, filter, window or code "
                                            "page this sfxpack does not know",
             path);
        return false;
    }
    unsigned long long size = 0;
    if (!FileSize(path, &size) || size - opened->offset - ARCHIVE_HEADER_SIZE <
                                      (unsigned long long)opened->header.tableSize + opened->header.packedSize) {
        Fail("'%s': the archive is damaged: its table and stream would not fit the file", path);
        return false;
    }
    UseCodePage(opened->header.codePage);
    opened->input = new FileInput();
    opened->input->file = fopen(path, "rb");
    Crc32BuildTable(&opened->crc);
    opened->table.resize(opened->header.tableSize);
    if (!opened->input->file ||
        SeekFile(opened->input->file, opened->offset + ARCHIVE_HEADER_SIZE) != 0 ||
        fread(opened->table.data(), 1, opened->table.size(), opened->input->file) != opened->table.size() ||
        !ArchiveCheckTable(opened->table.data(), &opened->header, &opened->crc)) {
        Fail("'%s': the archive's table is damaged", path);
        Close(opened);
        return false;
    }
    if (!CheckTableNames(path, opened->table.data(), opened->header) ||
        !CheckArchiveNames(path, opened->table.data(), opened->header)) {
        Close(opened);
        return false;
    }
    ReadBlocks(opened->table.data(), opened->header, &opened->blocks, &opened->blockSizes);
    opened->nextBlock = opened->filesLeft = 0;
    opened->packedBefore = opened->producedBefore = opened->blockSize = 0;
    if (!withStream)
        return true;
    /* The largest window a block needs (no more than its stream could fill), had where a
     * lack of memory is a clear failure. */
    opened->dictionary.reset(new unsigned char[LargestWindow(opened->header, opened->blocks, opened->blockSizes)]);
    opened->stream = new UnpackStream;
    opened->stream->undecoded = 0;
    opened->stream->lzma.next = opened->stream->lzma.end = nullptr;
    return true;
}

/* Starts the next block's stream where it lies in the file; false when there is none. */
bool NextBlock(Opened *opened)
{
    /* The block before must end where its size says, as the extractor checks. */
    if (opened->nextBlock == opened->blocks.size() || (opened->nextBlock && !UnpackAtEnd(opened->stream)))
        return false;
    const ArchiveBlock &block = opened->blocks[opened->nextBlock];
    unsigned long long size = opened->blockSizes[opened->nextBlock++];
    if (SeekFile(opened->input->file, opened->offset + ARCHIVE_HEADER_SIZE + opened->header.tableSize +
                                          opened->packedBefore) != 0)
        return false;
    opened->input->left = block.packedSize;
    opened->input->handed = opened->packedBefore;
    opened->packedBefore += block.packedSize;
    opened->producedBefore += opened->blockSize;
    opened->blockSize = size;
    opened->filesLeft = block.fileCount;
    ArchiveHeader blockHeader;
    /* The decoder takes no more window than the block unpacks to, or could. */
    ArchiveBlockHeader(&block, size, opened->header.dictionarySize, &blockHeader);
    return UnpackInit(opened->stream, &blockHeader, opened->dictionary.get(), FillFromFile, opened->input) != 0;
}

/* The same; memory that cannot be had is a clear failure. */
bool Open(const char *path, Opened *opened, bool withStream)
{
    try {
        return OpenChecked(path, opened, withStream);
    } catch (const std::bad_alloc &) {
        Close(opened);
        Fail("'%s': not enough memory for the archive's table and window", path);
        return false;
    }
}

/* Packed bytes the decoder has really consumed. */
unsigned long long Consumed(const Opened *opened)
{
    return opened->input->handed - (unsigned long long)(opened->stream->lzma.end - opened->stream->lzma.next);
}

std::string Shown(const ArchiveEntry &entry, unsigned codePage)
{
    std::string raw((const char *)entry.name, entry.nameLength), shown;
    if (!FromCodePage(raw, codePage, &shown))
        shown = raw;
    return shown;
}

/* The input the decoder had taken at two points of its output, before and after the last
 * refill of its staging buffer: it decodes up to a buffer ahead of what it hands out, so
 * the input behind a file's last byte is estimated in between, as if each byte of a refill
 * cost the same. */
struct Trail {
    unsigned long long outA, inA, outB, inB;
};

unsigned long long Produced(const Opened *opened)
{
    return opened->producedBefore + opened->blockSize - opened->stream->undecoded;
}

void StartTrail(const Opened *opened, Trail *trail)
{
    trail->outA = trail->outB = Produced(opened);
    trail->inA = trail->inB = Consumed(opened);
}

/* The input behind the first `handed` bytes of the stream's output. */
unsigned long long InputBehind(const Trail &trail, unsigned long long handed)
{
    if (handed <= trail.outA || trail.outB <= trail.outA)
        return trail.inA;
    if (handed >= trail.outB)
        return trail.inB;
    return trail.inA + (trail.inB - trail.inA) * (handed - trail.outA) / (trail.outB - trail.outA);
}

/* Decodes the entry's bytes, checking them into *crc. With a trail, takes the stream one
 * refill at a time and notes each refill. */
bool Decode(Opened *opened, const ArchiveEntry &entry, unsigned *crc, Trail *trail = nullptr)
{
    unsigned char chunk[65536];
    unsigned left = entry.size;
    *crc = 0;
    if (!opened->filesLeft && !NextBlock(opened))
        return false;
    opened->filesLeft--;
    while (left) {
        UnpackStream *stream = opened->stream;
        unsigned count = std::min<unsigned>(left, sizeof chunk);
        bool refill = trail && stream->start == stream->ready;
        if (refill) {
            trail->outA = Produced(opened);
            trail->inA = Consumed(opened);
            count = 1;
        } else if (trail) {
            count = std::min(count, stream->ready - stream->start);
        }
        if (!UnpackRead(stream, chunk, count))
            return false;
        if (refill) {
            trail->outB = Produced(opened);
            trail->inB = Consumed(opened);
        }
        *crc = Crc32Update(&opened->crc, *crc, chunk, count);
        left -= count;
    }
    return true;
}

}  // namespace

int HoldsFolder(const char *packagePath)
{
    ArchiveHeader header;
    unsigned long long offset;
    return FindArchive(packagePath, &header, &offset);
}

int ReadFolderTable(const char *path, ArchiveHeader *header, std::vector<unsigned char> *table)
{
    Opened opened;
    if (!Open(path, &opened, false))
        return 0;
    *header = opened.header;
    *table = opened.table;
    Close(&opened);
    return 1;
}

int List(const char *packagePath, Json *json)
{
    if (!PackageSound(packagePath, 0))
        return kExitFailed;
    if (!HoldsFolder(packagePath)) {
        Fail("'%s' carries no folder: its payload is a program of its own", packagePath);
        return kExitFailed;
    }
    Opened opened;
    if (!Open(packagePath, &opened, true))
        return kExitFailed;
    unsigned offset = 0, crc = 0;
    unsigned long long before = 0, handed = 0;
    ArchiveEntry entry;
    Trail trail;
    StartTrail(&opened, &trail);
    std::string method = ArchiveMethod(opened.header, (opened.blocks.empty() ? nullptr : &opened.blocks[0]));
    if (json) {
        JsonText(json, "package", packagePath);
        JsonText(json, "method", method.c_str());
        JsonOpen(json, "entries", '[');
    } else {
        printf("%12s %12s %6s  %-8s %-24s %s\n", "size", "packed", "share", "crc32", "method", "name");
    }
    bool ok = true;
    for (unsigned i = 0; ok && i < opened.header.entryCount; i++) {
        ArchiveNextEntry(opened.table.data(), opened.header.tableSize, &offset, &entry);
        std::string name = Shown(entry, opened.header.codePage);
        bool folder = entry.kind == ARCHIVE_KIND_FOLDER;
        unsigned long long now = before;
        if (!folder) {
            ok = Decode(&opened, entry, &crc, &trail) && crc == entry.crc;
            handed += entry.size;
            now = ok ? InputBehind(trail, handed) : Consumed(&opened);
            /* A block's last file takes the rest of its stream. */
            if (ok && !opened.filesLeft)
                now = opened.packedBefore;
            now = std::max(now, before);
        }
        if (json) {
            char hex[16];
            snprintf(hex, sizeof hex, "%08x", entry.crc);
            JsonOpen(json, 0, '{');
            JsonText(json, "name", name.c_str());
            JsonText(json, "kind", folder ? "folder" : "file");
            JsonNumber(json, "size", entry.size);
            JsonNumber(json, "packed", now - before);
            JsonText(json, "crc32", hex);
            JsonBool(json, "readOnly", (entry.attributes & ARCHIVE_ATTRIBUTE_READONLY) != 0);
            JsonBool(json, "damaged", !ok);
            JsonClose(json, '{');
            before = now;
            continue;
        }
        if (folder) {
            printf("%12s %12s %6s  %-8s %-24s %s\\\n", "folder", "", "", "", "", name.c_str());
            continue;
        }
        printf("%12u %12llu %5.1f%%  %08x %-24s %s%s%s\n", entry.size, now - before,
               entry.size ? 100.0 * (double)(now - before) / entry.size : 0.0, entry.crc, method.c_str(),
               name.c_str(), (entry.attributes & ARCHIVE_ATTRIBUTE_READONLY) ? " (read-only)" : "",
               ok ? "" : "  DAMAGED");
        before = now;
    }
    /* The last block's stream must end where the table says, as the extractor checks. */
    if (ok && opened.nextBlock && !UnpackAtEnd(opened.stream))
        ok = false;
    if (json) {
        JsonClose(json, '[');
        JsonNumber(json, "entryCount", opened.header.entryCount);
        JsonNumber(json, "unpackedSize", opened.header.unpackedSize);
        JsonNumber(json, "packedSize", opened.header.packedSize);
        JsonNumber(json, "blocks", opened.blocks.size());
        JsonBool(json, "damaged", !ok);
    } else {
        printf("%u entries, %llu bytes in %u packed (%.1f%%), %zu block%s\n", opened.header.entryCount,
               opened.header.unpackedSize, opened.header.packedSize,
               opened.header.unpackedSize ? 100.0 * opened.header.packedSize / opened.header.unpackedSize : 0.0,
               opened.blocks.size(), opened.blocks.size() == 1 ? "" : "s");
    }
    Close(&opened);
    if (!ok)
        Fail("'%s': the archive's stream is damaged", packagePath);
    return ok ? kExitOk : kExitFailed;
}

int DescribeFolder(const char *packagePath, Json *json)
{
    Opened opened;
    if (!Open(packagePath, &opened, false))
        return kExitFailed;
    unsigned files = 0, folders = 0, offset = 0;
    ArchiveEntry entry;
    for (unsigned i = 0; i < opened.header.entryCount; i++) {
        ArchiveNextEntry(opened.table.data(), opened.header.tableSize, &offset, &entry);
        (entry.kind == ARCHIVE_KIND_FOLDER ? folders : files)++;
    }
    unsigned window = LargestWindow(opened.header, opened.blocks, opened.blockSizes);
    unsigned long long memory = DecoderMemory(opened.header, window);
    unsigned long long worker = WorkerMemory(window);
    std::string method = ArchiveMethod(opened.header, (opened.blocks.empty() ? nullptr : &opened.blocks[0]));
    if (json) {
        JsonOpen(json, "archive", '{');
        JsonNumber(json, "offset", opened.offset);
        JsonNumber(json, "files", files);
        JsonNumber(json, "folders", folders);
        JsonNumber(json, "unpackedSize", opened.header.unpackedSize);
        JsonNumber(json, "packedSize", opened.header.packedSize);
        JsonText(json, "method", method.c_str());
        JsonNumber(json, "dictionary", opened.header.dictionarySize);
        JsonNumber(json, "formatVersion", opened.header.version);
        JsonNumber(json, "blocks", opened.blocks.size());
        JsonNumber(json, "extractorMemory", memory);
        JsonNumber(json, "memoryPerThread", worker);
        JsonNumber(json, "codePage", opened.header.codePage);
        JsonClose(json, '{');
        Close(&opened);
        return kExitOk;
    }
    printf("%-18s%llu\n", "archive offset", opened.offset);
    printf("%-18s%u files, %u folders\n", "entries", files, folders);
    printf("%-18s%llu\n", "unpacked size", opened.header.unpackedSize);
    printf("%-18s%u (%.1f%%)\n", "packed size", opened.header.packedSize,
           opened.header.unpackedSize ? 100.0 * opened.header.packedSize / opened.header.unpackedSize : 0.0);
    printf("%-18s%s\n", "method", method.c_str());
    printf("%-18s%u\n", "dictionary", opened.header.dictionarySize);
    printf("%-18s%zu (format version %u)\n", "blocks", opened.blocks.size(), opened.header.version);
    printf("%-18s%llu bytes (%.1f MiB): dictionary, table and decoder; %llu more for each further "
           "decoding thread\n", "extractor memory", memory, memory / 1048576.0, worker);
    if (opened.header.codePage)
        printf("%-18s%u\n", "name code page", opened.header.codePage);
    Close(&opened);
    return kExitOk;
}
