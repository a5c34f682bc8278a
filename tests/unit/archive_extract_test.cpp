/* tests/unit/archive_extract_test.cpp: writing an archive's folder through the POSIX seam:
 * everything in place and checked, and on each failure the right error and subject with
 * no file incomplete under its final name and no temporary file left. */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/pack.h"
#include "platform/seam_posix.h"
#include "tests/unit/support.h"

namespace fs = std::filesystem;

namespace {

using namespace support;

struct Item {
    std::string name;       /* archive name, '\' between parts */
    Bytes content;
    bool folder;
    bool readOnly;
};

const unsigned long long kModified = 132000000000000000ull; /* 2019 */

class ArchiveExtract : public ::testing::Test {
protected:
    fs::path root;
    std::vector<Item> items;
    unsigned long long archiveAt = 512;

    void SetUp() override
    {
        root = MakeTempFolder("archive_extract");
        SeamPosixClearFaults();
        SeamPosixSetCodePages(437, 1252);
        items = {
            {"empty", {}, true, false},
            {"sub", {}, true, false},
            {"sub\\deeper", {}, true, false},
            {"a.txt", Bytes(5000, 'a'), false, false},
            {"mid.bin", ShiftedPattern(200000, 3), false, false},
            {"sub\\deeper\\ro.txt", Bytes(10, 'r'), false, true},
            {"zero.bin", {}, false, false},
            {"Setup.exe", ShiftedPattern(30000, 4), false, false},
            {"Setup.ini", Bytes(20, 'i'), false, false},
        };
    }
    void TearDown() override
    {
        SeamPosixClearFaults();
        SeamPosixAllocationLimit(0);
        SeamPosixFreeSpace(~0ull);
        SeamPosixSetCodePages(437, 1252);
        SeamPosixRefuseThreads(0);
        for (auto &entry : fs::recursive_directory_iterator(root))
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
        fs::remove_all(root);
    }

    /* The archive after archiveAt bytes of something else, as behind an extractor. */
    fs::path Make(unsigned dictionary = 1 << 16)
    {
        std::vector<PackEntry> entries;
        int n = 0;
        for (const Item &item : items) {
            fs::path source = root / ("source" + std::to_string(n++));
            if (!item.folder)
                WriteFile(source, item.content);
            sourcePaths.push_back(source.string());
        }
        for (size_t i = 0; i < items.size(); i++) {
            const Item &item = items[i];
            entries.push_back({item.name.c_str(), item.folder ? nullptr : sourcePaths[i].c_str(),
                               item.folder ? (unsigned)ARCHIVE_KIND_FOLDER : (unsigned)ARCHIVE_KIND_FILE,
                               item.readOnly ? (unsigned)ARCHIVE_ATTRIBUTE_READONLY : 0u,
                               (unsigned)item.content.size(), item.folder ? 0 : kModified, 0});
        }
        fs::path path = root / "payload.exe";
        FILE *file = fopen(path.c_str(), "wb");
        Bytes lead = ShiftedPattern(archiveAt, 9);
        fwrite(lead.data(), 1, lead.size(), file);
        PackOptions options = {dictionary, 1, 0, 6, nullptr, nullptr};
        ArchiveHeader header;
        char message[256];
        EXPECT_TRUE(PackArchive(file, entries.data(), (unsigned)entries.size(), &options, &header, message,
                                sizeof message)) << message;
        fclose(file);
        for (const std::string &source : sourcePaths)
            fs::remove(source);
        return path;
    }
    std::vector<std::string> sourcePaths;

    /* Every file under out: one of the items, complete; no temporary name. */
    void ExpectOnlyCompleteFiles(const fs::path &out, const std::string &context)
    {
        if (!fs::exists(out))
            return;
        for (auto &entry : fs::recursive_directory_iterator(out)) {
            std::string relative = fs::relative(entry.path(), out).string();
            std::replace(relative.begin(), relative.end(), '/', '\\');
            EXPECT_NE(entry.path().filename().string().rfind("~sfx", 0), 0u) << context << ": " << relative;
            if (entry.is_directory())
                continue;
            bool known = false;
            for (const Item &item : items)
                if (item.name == relative) {
                    known = true;
                    EXPECT_TRUE(ReadFile(entry.path()) == item.content) << context << ": " << relative;
                }
            EXPECT_TRUE(known) << context << ": " << relative;
        }
    }
};

TEST_F(ArchiveExtract, WritesEveryFolderAndFileWithAttributesAndTimes)
{
    fs::path payload = Make();
    /* Where no second thread can be had, the same on one. */
    SeamPosixRefuseThreads(1);
    ArchiveExtraction alone = {};
    ASSERT_EQ(ExtractArchive(payload.c_str(), (root / "alone").c_str(), &alone), 1) << alone.subject;
    SeamPosixRefuseThreads(0);
    ExpectOnlyCompleteFiles(root / "alone", "one thread");
    EXPECT_EQ(alone.filesWritten, 6u);

    ArchiveExtraction extraction = {};
    extraction.checkRoom = 1;
    fs::path out = root / "out";
    ASSERT_EQ(ExtractArchive(payload.c_str(), out.c_str(), &extraction), 1) << extraction.subject;
    EXPECT_EQ(extraction.archiveOffset, archiveAt);
    EXPECT_EQ(extraction.filesWritten, 6u);
    EXPECT_EQ(extraction.foldersMade, 3u);
    for (const Item &item : items) {
        std::string name = item.name;
        std::replace(name.begin(), name.end(), '\\', '/');
        fs::path path = out / name;
        ASSERT_TRUE(fs::exists(path)) << name;
        if (item.folder) {
            EXPECT_TRUE(fs::is_directory(path)) << name;
            continue;
        }
        EXPECT_TRUE(ReadFile(path) == item.content) << name;
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(!(info.st_mode & S_IWUSR), item.readOnly) << name;
        EXPECT_EQ((unsigned long long)info.st_mtim.tv_sec, (kModified - 116444736000000000ull) / 10000000ull) << name;
    }
    ExpectOnlyCompleteFiles(out, "intact");
}

TEST_F(ArchiveExtract, DoubleByteNamesArriveByteForByte)
{
    SeamPosixSetCodePages(932, 932);
    /* "Japanese" and "file" in code page 932; the names are stored and written unchanged. */
    const std::string folder = "\x93\xfa\x96\x7b\x8c\xea";
    const std::string file = folder + "\\\x83\x74\x83\x40\x83\x43\x83\x8b.txt";
    items = {{folder, {}, true, false}, {file, Bytes(100, 'j'), false, false},
             {"Setup.exe", Bytes(10, 'x'), false, false}};
    fs::path payload = Make();
    ArchiveExtraction extraction = {};
    ASSERT_EQ(ExtractArchive(payload.c_str(), (root / "out").c_str(), &extraction), 1) << extraction.error;
    EXPECT_TRUE(ReadFile(root / "out" / folder / "\x83\x74\x83\x40\x83\x43\x83\x8b.txt") == Bytes(100, 'j'));
}

TEST_F(ArchiveExtract, FailuresNameTheFileAndLeaveNothingIncomplete)
{
    struct Row {
        const char *what;
        int fault;
        const char *faultPath;
        unsigned long limit;
        unsigned long long room;
        unsigned long memory;
        int error;
        const char *subjectEnd;
        std::vector<std::string> present;   /* final names that must be there */
        std::vector<std::string> absent;
    } rows[] = {
        {"disk fills while writing", SEAM_FAULT_WRITE, "~sfx00000004", 1000, ~0ull, 0, ARCHIVE_WRITE_FAILED,
         "mid.bin", {"a.txt"}, {"mid.bin", "Setup.exe", "Setup.ini"}},
        {"last rename refused", SEAM_FAULT_RENAME, "Setup.ini", 0, ~0ull, 0, ARCHIVE_WRITE_FAILED,
         "Setup.ini", {"a.txt", "mid.bin", "Setup.exe"}, {"Setup.ini"}},
        {"file cannot be created", SEAM_FAULT_CREATE, "~sfx00000007", 0, ~0ull, 0, ARCHIVE_WRITE_FAILED,
         "Setup.exe", {"mid.bin"}, {"Setup.exe", "Setup.ini"}},
        {"not enough room", 0, "", 0, 235029, 0, ARCHIVE_NO_ROOM, "out3", {}, {"a.txt"}},
        {"dictionary cannot be had", 0, "", 0, ~0ull, (1 << 16) - 1, ARCHIVE_NO_MEMORY, "payload.exe", {}, {"a.txt"}},
    };
    fs::path payload = Make();
    /* With the decoder on a thread of its own, and on the extracting thread as where no
     * second thread can be had. */
    for (int refuse : {0, 1}) {
        SeamPosixRefuseThreads(refuse);
        fs::path parent = root / (refuse ? "one-thread" : "two-threads");
        fs::create_directories(parent);
        int n = 0;
        for (const Row &row : rows) {
            std::string what = std::string(row.what) + (refuse ? ", one thread" : "");
            SeamPosixClearFaults();
            if (row.fault)
                SeamPosixInjectFault(row.fault, row.faultPath, row.limit);
            SeamPosixFreeSpace(row.room);
            SeamPosixAllocationLimit(row.memory);
            fs::path out = parent / ("out" + std::to_string(n++));
            ArchiveExtraction extraction = {};
            extraction.checkRoom = 1;
            EXPECT_EQ(ExtractArchive(payload.c_str(), out.c_str(), &extraction), 0) << what;
            SeamPosixAllocationLimit(0);
            SeamPosixFreeSpace(~0ull);
            EXPECT_EQ(extraction.error, row.error) << what;
            std::string subject = extraction.subject;
            EXPECT_TRUE(subject.size() >= strlen(row.subjectEnd) &&
                        subject.compare(subject.size() - strlen(row.subjectEnd), std::string::npos, row.subjectEnd) == 0)
                << what << ": subject " << subject;
            for (const std::string &name : row.present)
                EXPECT_TRUE(fs::exists(out / name)) << what << ": " << name;
            for (const std::string &name : row.absent)
                EXPECT_FALSE(fs::exists(out / name)) << what << ": " << name;
            ExpectOnlyCompleteFiles(out, what);
        }
    }
    SeamPosixRefuseThreads(0);
    SeamPosixClearFaults();
    /* Exactly the room needed is enough. */
    SeamPosixFreeSpace(235030);
    ArchiveExtraction extraction = {};
    extraction.checkRoom = 1;
    EXPECT_EQ(ExtractArchive(payload.c_str(), (root / "room").c_str(), &extraction), 1) << extraction.error;
}

/* A failure early in a stream of many pieces: the decoder ahead has filled its slots and
 * waits for one to be freed when the writing stops; the extraction still ends, reports
 * the file and leaves it under no final name. */
TEST_F(ArchiveExtract, FailureWhileTheDecoderWaitsAheadEndsTheExtraction)
{
    items = {
        {"big.bin", ShiftedPattern(UNPACK_PIECE_SIZE * 6, 5), false, false},
        {"Setup.exe", ShiftedPattern(3000, 4), false, false},
        {"Setup.ini", {}, false, false},
    };
    fs::path payload = Make(1 << 20);
    struct Row {
        const char *what;
        int fault;
        const char *faultPath;
        unsigned long limit;
        int error;
    } rows[] = {
        {"first write falls short", SEAM_FAULT_WRITE, "~sfx00000000", 100, ARCHIVE_WRITE_FAILED},
        {"a write well into the file falls short", SEAM_FAULT_WRITE, "~sfx00000000", UNPACK_PIECE_SIZE * 3,
         ARCHIVE_WRITE_FAILED},
        {"file cannot be created", SEAM_FAULT_CREATE, "~sfx00000000", 0, ARCHIVE_WRITE_FAILED},
    };
    int n = 0;
    for (const Row &row : rows) {
        SeamPosixClearFaults();
        SeamPosixInjectFault(row.fault, row.faultPath, row.limit);
        fs::path out = root / ("out" + std::to_string(n++));
        ArchiveExtraction extraction = {};
        EXPECT_EQ(ExtractArchive(payload.c_str(), out.c_str(), &extraction), 0) << row.what;
        EXPECT_EQ(extraction.error, row.error) << row.what;
        std::string subject = extraction.subject;
        EXPECT_EQ(subject.substr(subject.rfind('\\') + 1), "big.bin") << row.what;
        EXPECT_FALSE(fs::exists(out / "big.bin")) << row.what;
        ExpectOnlyCompleteFiles(out, row.what);
    }
    SeamPosixClearFaults();
    ArchiveExtraction extraction = {};
    ASSERT_EQ(ExtractArchive(payload.c_str(), (root / "whole").c_str(), &extraction), 1) << extraction.error;
    ExpectOnlyCompleteFiles(root / "whole", "whole");
    EXPECT_TRUE(fs::exists(root / "whole" / "big.bin"));
}

TEST_F(ArchiveExtract, PathThatDoesNotFitIsRefusedBeforeAnyWrite)
{
    items.push_back({std::string(200, 'n'), Bytes(3, 'n'), false, false});
    fs::path payload = Make();
    /* With the temporary name, a path must fit 260 bytes. */
    std::string target = (root / std::string(60, 't')).string();
    ArchiveExtraction extraction = {};
    EXPECT_EQ(ExtractArchive(payload.c_str(), target.c_str(), &extraction), 0);
    EXPECT_EQ(extraction.error, ARCHIVE_PATH_TOO_LONG);
    EXPECT_EQ(std::string(extraction.subject), std::string(200, 'n'));
    EXPECT_FALSE(fs::exists(target));
}

/* Rewrites one file's stored CRC-32 and seals the table and header again, so that only
 * the content check can notice. */
void ChangeStoredCrc(Bytes *payload, size_t archiveAt, const std::string &name)
{
    Crc32Table crc;
    Crc32BuildTable(&crc);
    unsigned char *header = payload->data() + archiveAt;
    unsigned char *table = header + ARCHIVE_HEADER_SIZE;
    unsigned tableSize = ReadLittleEndian32(header + 20);
    unsigned offset = 0;
    ArchiveEntry entry;
    while (ArchiveNextEntry(table, tableSize, &offset, &entry)) {
        if (std::string((const char *)entry.name, entry.nameLength) == name) {
            unsigned char *stored = table + offset - entry.nameLength - 4;
            WriteLittleEndian32(stored, entry.crc ^ 1);
        }
    }
    WriteLittleEndian32(header + 24, Crc32Update(&crc, 0, table, tableSize));
    WriteLittleEndian32(header + 44, Crc32Update(&crc, 0, header, 44));
}

TEST_F(ArchiveExtract, DamageIsFoundAndNothingUncheckedStays)
{
    fs::path payload = Make();
    Bytes intact = ReadFile(payload);
    struct Row {
        const char *what;
        size_t flip;              /* offset from the archive's start, 0: none */
        const char *crcOf;        /* entry whose stored CRC is changed, or null */
        int error;
    } rows[] = {
        {"content CRC differs", 0, "mid.bin", ARCHIVE_DAMAGED},
        {"header byte", 12, nullptr, ARCHIVE_NOT_FOUND},
        {"table byte", ARCHIVE_HEADER_SIZE + 30, nullptr, ARCHIVE_DAMAGED},
        {"stream byte", 0, nullptr, ARCHIVE_DAMAGED},
    };
    rows[3].flip = intact.size() - archiveAt - 2000;
    int n = 0;
    for (const Row &row : rows) {
        Bytes damaged = intact;
        if (row.flip)
            damaged[archiveAt + row.flip] ^= 0x10;
        if (row.crcOf)
            ChangeStoredCrc(&damaged, archiveAt, row.crcOf);
        fs::path path = root / ("damaged" + std::to_string(n));
        WriteFile(path, damaged);
        fs::path out = root / ("out" + std::to_string(n++));
        for (int refuse : {0, 1}) {
            SeamPosixRefuseThreads(refuse);
            fs::path target = out.string() + (refuse ? "-one-thread" : "");
            std::string what = std::string(row.what) + (refuse ? ", one thread" : "");
            ArchiveExtraction extraction = {};
            EXPECT_EQ(ExtractArchive(path.c_str(), target.c_str(), &extraction), 0) << what;
            EXPECT_EQ(extraction.error, row.error) << what;
            EXPECT_FALSE(fs::exists(target / "Setup.ini")) << what;
            ExpectOnlyCompleteFiles(target, what);
        }
        SeamPosixRefuseThreads(0);
    }
}

TEST(ArchiveNames, OnlyPlainRelativePathsPass)
{
    struct Row {
        const char *name;
        unsigned codePage;
        int safe;
    } rows[] = {
        {"a", 1252, 1}, {"sub\\file.txt", 1252, 1}, {"..x\\.y", 1252, 1}, {"a b\\c", 1252, 1},
        {"", 1252, 0}, {"..", 1252, 0}, {".", 1252, 0}, {"a\\..\\b", 1252, 0}, {"..\\b", 1252, 0},
        {"\\abs", 1252, 0}, {"a\\", 1252, 0}, {"a\\\\b", 1252, 0}, {"C:x", 1252, 0},
        {"a/b", 1252, 0}, {"a\x01", 1252, 0}, {"a\x7f", 1252, 0},
        /* 0x83 0x5C: one character in code page 932, a byte and a separator in 1252 */
        {"\x83\x5c", 932, 1}, {"\x83\x5c", 1252, 0}, {"\x83\x5c\\..", 932, 0},
        {"x\\\x83", 932, 0}, {"\x83\x5c\x5c", 1252, 0},
    };
    for (const Row &row : rows) {
        SeamPosixSetCodePages(437, row.codePage);
        EXPECT_EQ(ArchiveNameIsSafe((const unsigned char *)row.name, (unsigned)strlen(row.name)), row.safe)
            << "'" << row.name << "' in code page " << row.codePage;
    }
    SeamPosixSetCodePages(437, 1252);
    EXPECT_EQ(ArchiveNameIsSafe((const unsigned char *)std::string(ARCHIVE_NAME_MAX + 1, 'a').data(),
                                ARCHIVE_NAME_MAX + 1), 0);
}

}  // namespace
