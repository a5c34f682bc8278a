/* tests/fuzz/fuzz_archive.cpp: the input is an archive file (or anything). Its bytes are
 * first decoded as a raw LZMA1 stream over the x86 filter, with properties and window from
 * its first bytes; then the whole input is extracted as the extractor would. Whatever
 * happens: no fault; no allocation past the harness's cap (a larger declared dictionary
 * must fail as "no memory", checked before the allocation); nothing written beside the
 * target folder; no temporary file left, and every file under its final name complete
 * with the CRC-32 its entry gives. */
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "platform/seam_posix.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

/* Room and memory the harness grants; larger declarations must fail cleanly. */
const unsigned long kMemoryLimit = 16ul << 20;
const unsigned long long kRoom = 32ull << 20;

struct Input {
    const uint8_t *data;
    size_t size;
    bool given;
};

int FillOnce(void *context, const unsigned char **next, const unsigned char **end)
{
    Input *input = static_cast<Input *>(context);
    if (input->given)
        return 0;
    input->given = true;
    *next = input->data;
    *end = input->data + input->size;
    return 1;
}

void DecodeRaw(const uint8_t *data, size_t size)
{
    if (size < 3)
        return;
    ArchiveHeader header = {};
    header.properties = data[0] % 225;
    header.filter = data[1] & 1;
    header.dictionarySize = LZMA_MIN_DICTIONARY << (data[1] >> 5);
    header.unpackedSize = (unsigned long long)data[2] << 10;
    header.packedSize = (unsigned)(size - 3);
    std::vector<unsigned char> window(header.dictionarySize);
    UnpackStream *stream = new UnpackStream;
    Input input = {data + 3, size - 3, false};
    if (UnpackInit(stream, &header, window.data(), FillOnce, &input)) {
        unsigned char out[777];
        unsigned long long left = header.unpackedSize;
        while (left) {
            unsigned count = left < sizeof out ? (unsigned)left : sizeof out;
            if (!UnpackRead(stream, out, count))
                break;
            left -= count;
        }
    }
    delete stream;
}

std::vector<std::string> List(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *listing = opendir(folder.c_str())) {
        while (struct dirent *item = readdir(listing))
            if (strcmp(item->d_name, ".") && strcmp(item->d_name, ".."))
                names.push_back(item->d_name);
        closedir(listing);
    }
    return names;
}

bool FileCrc(const std::string &path, unsigned *crc, unsigned long long *size)
{
    Crc32Table table;
    Crc32BuildTable(&table);
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    unsigned char chunk[65536];
    size_t n;
    *crc = 0;
    *size = 0;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) {
        *crc = Crc32Update(&table, *crc, chunk, (unsigned)n);
        *size += n;
    }
    fclose(file);
    return true;
}

void RemoveAll(const std::string &path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode)) {
        for (const std::string &name : List(path))
            RemoveAll(path + "/" + name);
        rmdir(path.c_str());
    } else {
        chmod(path.c_str(), 0644);
        unlink(path.c_str());
    }
}

/* Every file under target: a complete one of the table's, never a temporary one. */
void CheckTree(const std::string &target, const std::string &relative, const std::vector<uint8_t> &table,
               const ArchiveHeader &header)
{
    std::string folder = relative.empty() ? target : target + "/" + relative;
    for (const std::string &name : List(folder)) {
        std::string inside = relative.empty() ? name : relative + "\\" + name;
        std::string path = folder + "/" + name;
        struct stat info;
        FUZZ_CHECK(lstat(path.c_str(), &info) == 0, "listed entry exists");
        FUZZ_CHECK(name.compare(0, 4, "~sfx") != 0, "no temporary file left");
        if (S_ISDIR(info.st_mode)) {
            CheckTree(target, inside, table, header);
            continue;
        }
        bool matched = false;
        unsigned offset = 0, crc = 0;
        unsigned long long size = 0;
        ArchiveEntry entry;
        for (unsigned i = 0; i < header.entryCount && ArchiveNextEntry(table.data(), header.tableSize, &offset, &entry); i++) {
            if (entry.kind == ARCHIVE_KIND_FILE && entry.nameLength == inside.size() &&
                !memcmp(entry.name, inside.data(), inside.size())) {
                FUZZ_CHECK(FileCrc(path, &crc, &size), "file readable");
                matched = matched || (size == entry.size && crc == entry.crc);
            }
        }
        FUZZ_CHECK(matched, "a file under its final name is complete and checked");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DecodeRaw(data, size);

    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_archive.XXXXXX";
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back(0);
    FUZZ_CHECK(mkdtemp(folder.data()) != nullptr, "scratch folder");
    std::string scratch = folder.data();
    std::string source = scratch + "/archive.bin";
    std::string target = scratch + "/out";
    FILE *file = fopen(source.c_str(), "wb");
    FUZZ_CHECK(file && fwrite(data, 1, size, file) == size && fclose(file) == 0, "input written");

    SeamPosixSetCodePages(437, size && (data[size - 1] & 1) ? 932 : 1252);
    SeamPosixAllocationLimit(kMemoryLimit);
    SeamPosixFreeSpace(kRoom);
    ArchiveExtraction extraction = {};
    extraction.checkRoom = 1;
    int done = ExtractArchive(source.c_str(), target.c_str(), &extraction);
    SeamPosixAllocationLimit(0);
    SeamPosixFreeSpace(~0ull);
    FUZZ_CHECK(done == (extraction.error == ARCHIVE_OK), "result and error agree");

    /* Nothing beside the target. */
    for (const std::string &name : List(scratch))
        FUZZ_CHECK(name == "archive.bin" || name == "out", "nothing written outside the target");
    if (extraction.error != ARCHIVE_NOT_FOUND && extraction.error != ARCHIVE_NO_MEMORY) {
        /* The table as the extraction saw it, to check what it left. */
        std::vector<uint8_t> table(data + extraction.archiveOffset + ARCHIVE_HEADER_SIZE,
                                   data + std::min<size_t>(size, extraction.archiveOffset + ARCHIVE_HEADER_SIZE +
                                                                     extraction.header.tableSize));
        if (table.size() == extraction.header.tableSize)
            CheckTree(target, "", table, extraction.header);
    } else {
        FUZZ_CHECK(List(target).empty(), "nothing written before the table was read");
    }
    RemoveAll(scratch);
    return 0;
}
