/* tests/unit/archive_extract_test.cpp: writing an archive's folder through the POSIX seam:
 * everything in place and checked, and on each failure the right error and subject with
 * no file incomplete under its final name and no temporary file left. */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/pack.h"
#include "platform/seam_posix.h"
#include "tests/unit/handmade_archive.h"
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
        SeamPosixAllocationBudget(0);
        SeamPosixSetProcessorCount(0);
        for (auto &entry : fs::recursive_directory_iterator(root))
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
        fs::remove_all(root);
    }

    /* The archive after archiveAt bytes of something else, as behind an extractor. */
    fs::path Make(unsigned dictionary = 1 << 16, unsigned long long blockSize = 0, unsigned packThreads = 0,
                  const char *name = "payload.exe", unsigned flags = 0)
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
                               (unsigned)item.content.size(), item.folder ? 0 : kModified, 0, 0, 0});
        }
        fs::path path = root / name;
        FILE *file = fopen(path.c_str(), "wb");
        Bytes lead = ShiftedPattern(archiveAt, 9);
        fwrite(lead.data(), 1, lead.size(), file);
        PackOptions options = {dictionary, 1, 0, 6, nullptr, nullptr, blockSize, packThreads, flags};
        ArchiveHeader header;
        char message[256];
        EXPECT_TRUE(PackArchive(file, entries.data(), (unsigned)entries.size(), &options, &header, message,
                                sizeof message)) << message;
        fclose(file);
        for (const std::string &source : sourcePaths)
            fs::remove(source);
        sourcePaths.clear();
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
    items.insert(items.end() - 2, {std::string(200, 'n'), Bytes(3, 'n'), false, false});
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
        const char *absent;       /* a file whose content is whole, never under its name */
    } rows[] = {
        {"content CRC differs", 0, "mid.bin", ARCHIVE_DAMAGED, "mid.bin"},
        {"header byte", 12, nullptr, ARCHIVE_NOT_FOUND, nullptr},
        {"table byte", ARCHIVE_HEADER_SIZE + 30, nullptr, ARCHIVE_DAMAGED, nullptr},
        {"stream byte", 0, nullptr, ARCHIVE_DAMAGED, nullptr},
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
            if (row.absent)
                EXPECT_FALSE(fs::exists(target / row.absent)) << what;
            ExpectOnlyCompleteFiles(target, what);
        }
        SeamPosixRefuseThreads(0);
    }
}

/* An archive name as a path here. */
std::string Native(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

/* The blocks of the archive in path: where each one's stream starts and ends. */
std::vector<std::pair<size_t, size_t>> BlockStreams(const fs::path &path, size_t archiveAt)
{
    Bytes bytes = ReadFile(path);
    Crc32Table crc;
    Crc32BuildTable(&crc);
    ArchiveHeader header;
    std::vector<std::pair<size_t, size_t>> streams;
    if (!ArchiveParseHeader(bytes.data() + archiveAt, &crc, &header))
        return streams;
    const unsigned char *table = bytes.data() + archiveAt + ARCHIVE_HEADER_SIZE;
    size_t at = archiveAt + ARCHIVE_HEADER_SIZE + header.tableSize;
    for (unsigned b = 0; b < ArchiveBlockCount(table, &header); b++) {
        ArchiveBlock block;
        ArchiveReadBlock(table, &header, b, &block);
        streams.push_back({at, at + block.packedSize});
        at += block.packedSize;
    }
    return streams;
}

/* Several blocks: files of different sizes, so that blocks end at different times. */
class ArchiveBlocks : public ArchiveExtract {
protected:
    void SetUp() override
    {
        ArchiveExtract::SetUp();
        items = {
            {"docs", {}, true, false},
            {"a.bin", ShiftedPattern(300000, 1), false, false},
            {"docs\\b.txt", Bytes(70000, 'b'), false, false},
            {"c.bin", ShiftedPattern(20000, 2), false, false},
            {"docs\\d.bin", ShiftedPattern(150000, 3), false, true},
            {"e.bin", ShiftedPattern(90000, 6), false, false},
            {"f.txt", {}, false, false},
            {"g.bin", ShiftedPattern(260000, 7), false, false},
            {"Setup.exe", ShiftedPattern(30000, 4), false, false},
            {"Setup.ini", Bytes(20, 'i'), false, false},
        };
    }
    /* Blocks close at 100000 bytes: a.bin | b.txt c.bin d.bin | e.bin f.txt g.bin | Setup.exe
     * Setup.ini. */
    static const unsigned long long kBlockSize = 100000;
};

TEST_F(ArchiveBlocks, TheSameBytesWhateverThePackingThreads)
{
    Bytes first = ReadFile(Make(1 << 16, kBlockSize, 1, "one.exe"));
    EXPECT_EQ(BlockStreams(root / "one.exe", archiveAt).size(), 4u);
    for (unsigned threads : {2u, 3u, 8u}) {
        fs::path path = Make(1 << 16, kBlockSize, threads, "many.exe");
        EXPECT_TRUE(ReadFile(path) == first) << threads << " threads";
        fs::remove(path);
    }
}

/* Whichever worker takes which block, and in whatever order blocks are taken and end,
 * every file arrives whole, with its attributes. */
TEST_F(ArchiveBlocks, BlocksInAnyOrderGiveTheSameFiles)
{
    fs::path payload = Make(1 << 16, kBlockSize);
    ASSERT_EQ(BlockStreams(payload, archiveAt).size(), 4u);
    const unsigned inTurn[] = {0, 1, 2, 3}, reversed[] = {3, 2, 1, 0}, lastFirst[] = {3, 0, 2, 1},
                   middleFirst[] = {2, 1, 3, 0};
    struct Row {
        unsigned threads;
        const unsigned *order;
        unsigned workers;
    } rows[] = {
        {1, nullptr, 1}, {1, reversed, 1}, {1, middleFirst, 1}, {2, nullptr, 2}, {2, reversed, 2},
        {2, lastFirst, 2}, {3, middleFirst, 3}, {4, reversed, 4}, {4, inTurn, 4}, {9, lastFirst, 4},
    };
    int n = 0;
    for (const Row &row : rows) {
        std::string what = std::to_string(row.threads) + " threads, order " + std::to_string(n);
        fs::path out = root / ("out" + std::to_string(n++));
        ArchiveExtraction extraction = {};
        extraction.threads = row.threads;
        extraction.order = row.order;
        ASSERT_EQ(ExtractArchive(payload.c_str(), out.c_str(), &extraction), 1) << what << ": " << extraction.error << " " << extraction.subject;
        EXPECT_EQ(extraction.workers, row.workers) << what;
        EXPECT_EQ(extraction.filesWritten, 9u) << what;
        EXPECT_EQ(extraction.foldersMade, 1u) << what;
        for (const Item &item : items) {
            fs::path path = out / Native(item.name);
            EXPECT_TRUE(item.folder ? fs::is_directory(path) : fs::exists(path) && ReadFile(path) == item.content)
                << what << ": " << item.name;
            if (item.readOnly)
                EXPECT_EQ(fs::status(path).permissions() & fs::perms::owner_write, fs::perms::none) << what;
        }
        ExpectOnlyCompleteFiles(out, what);
    }
    /* Without a count: one worker per processor, no more than the blocks. */
    for (unsigned processors : {1u, 2u, 6u}) {
        SeamPosixSetProcessorCount(processors);
        ArchiveExtraction extraction = {};
        fs::path out = root / ("processors" + std::to_string(processors));
        ASSERT_EQ(ExtractArchive(payload.c_str(), out.c_str(), &extraction), 1) << extraction.error;
        EXPECT_EQ(extraction.workers, std::min(processors, 4u));
        ExpectOnlyCompleteFiles(out, "processors");
    }
}

/* A failure in one block while the other workers are inside theirs: they stop at their
 * next piece, their files unfinished and removed, and the last two never appear. The
 * failing block is taken last, after the other workers are held at their first write. */
TEST_F(ArchiveBlocks, AFaultInOneBlockStopsEveryWorker)
{
    fs::path payload = Make(1 << 16, kBlockSize);
    auto streams = BlockStreams(payload, archiveAt);
    ASSERT_EQ(streams.size(), 4u);
    Bytes damaged = ReadFile(payload);
    /* Block 2 (e.bin f.txt g.bin): a byte in the middle of its stream. */
    damaged[(streams[2].first + streams[2].second) / 2] ^= 0x20;
    WriteFile(root / "damaged.exe", damaged);
    const unsigned blockTwoLast[] = {0, 1, 2, 3};
    struct Row {
        const char *what;
        const char *payload;
        int fault;
        const char *faultPath;
        unsigned long limit;
        int error;
        const char *subjectEnd;
    } rows[] = {
        {"damaged stream", "damaged.exe", 0, "", 0, ARCHIVE_DAMAGED, "g.bin"},
        {"disk full", "payload.exe", SEAM_FAULT_WRITE, "~sfx00000007", 50000, ARCHIVE_WRITE_FAILED, "g.bin"},
        {"file cannot be made", "payload.exe", SEAM_FAULT_CREATE, "~sfx00000005", 0, ARCHIVE_WRITE_FAILED, "e.bin"},
    };
    int n = 0;
    for (const Row &row : rows) {
        SeamPosixClearFaults();
        /* a.bin and b.txt (blocks 0 and 1) wait at their first write. */
        SeamPosixInjectFault(SEAM_FAULT_HOLD, "~sfx00000001", 0);
        SeamPosixInjectFault(SEAM_FAULT_HOLD, "~sfx00000002", 0);
        if (row.fault)
            SeamPosixInjectFault(row.fault, row.faultPath, row.limit);
        /* A file that cannot be made fails before anything is decoded: not before the two
         * are held, or they would stop before their first write. */
        SeamPosixFailAfterHeld(2);
        fs::path out = root / ("out" + std::to_string(n++));
        ArchiveExtraction extraction = {};
        extraction.threads = 3;
        extraction.order = blockTwoLast;
        int result = -1;
        std::string source = (root / row.payload).string();
        std::thread run([&] { result = ExtractArchive(source.c_str(), out.c_str(), &extraction); });
        /* Both held, and the third worker's block failed: then the two go on. */
        bool ready = false;
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !ready && std::chrono::steady_clock::now() < deadline;) {
            ready = SeamPosixHeldWriters() == 2 && __atomic_load_n(&extraction.error, __ATOMIC_SEQ_CST) != 0;
            if (!ready)
                std::this_thread::yield();
        }
        EXPECT_TRUE(ready) << row.what;
        SeamPosixReleaseHeld();
        run.join();
        EXPECT_EQ(result, 0) << row.what;
        EXPECT_EQ(extraction.workers, 3u) << row.what;
        EXPECT_EQ(extraction.error, row.error) << row.what;
        std::string subject = extraction.subject;
        EXPECT_EQ(subject.substr(subject.rfind('\\') + 1), row.subjectEnd) << row.what;
        for (const char *name : {"a.bin", "docs/b.txt", "c.bin", "docs/d.bin", "Setup.exe", "Setup.ini"})
            EXPECT_FALSE(fs::exists(out / name)) << row.what << ": " << name;
        ExpectOnlyCompleteFiles(out, row.what);
    }
    SeamPosixClearFaults();
}

/* Setup.exe and Setup.ini wait under their temporary names until every block is done:
 * one worker that takes their block first and then fails in a later block leaves
 * neither, whatever the failure. */
TEST_F(ArchiveBlocks, TheLastTwoWaitForEveryBlock)
{
    fs::path payload = Make(1 << 16, kBlockSize);
    ASSERT_EQ(BlockStreams(payload, archiveAt).size(), 4u);
    Bytes damaged = ReadFile(payload);
    ChangeStoredCrc(&damaged, archiveAt, "g.bin");
    WriteFile(root / "damaged.exe", damaged);
    const unsigned lastFirst[] = {3, 0, 1, 2};
    struct Row {
        const char *what;
        const char *payload;
        int fault;
        int error;
    } rows[] = {
        {"a write falls short in the last block taken", "payload.exe", SEAM_FAULT_WRITE, ARCHIVE_WRITE_FAILED},
        {"a content CRC differs in the last block taken", "damaged.exe", 0, ARCHIVE_DAMAGED},
        {"nothing wrong", "payload.exe", 0, ARCHIVE_OK},
    };
    int n = 0;
    for (const Row &row : rows) {
        SeamPosixClearFaults();
        if (row.fault)
            SeamPosixInjectFault(row.fault, "~sfx00000007", 50000);
        fs::path out = root / ("out" + std::to_string(n++));
        ArchiveExtraction extraction = {};
        extraction.threads = 1;
        extraction.order = lastFirst;
        EXPECT_EQ(ExtractArchive((root / row.payload).c_str(), out.c_str(), &extraction), row.error == ARCHIVE_OK)
            << row.what;
        EXPECT_EQ(extraction.workers, 1u) << row.what;
        EXPECT_EQ(extraction.error, row.error) << row.what;
        EXPECT_EQ(fs::exists(out / "Setup.exe"), row.error == ARCHIVE_OK) << row.what;
        EXPECT_EQ(fs::exists(out / "Setup.ini"), row.error == ARCHIVE_OK) << row.what;
        EXPECT_TRUE(fs::exists(out / "a.bin")) << row.what;
        ExpectOnlyCompleteFiles(out, row.what);
    }
    SeamPosixClearFaults();
}

/* The progress flag goes into the header and is read back, and only an archive that has
 * it has its extraction fill the progress record. */
TEST_F(ArchiveExtract, TheProgressFlagIsReadBack)
{
    unsigned long long size = 0;
    for (const Item &item : items)
        size += item.content.size();
    for (unsigned flags : {0u, (unsigned)ARCHIVE_FLAG_PROGRESS}) {
        std::string what = flags ? "with the flag" : "without";
        fs::path payload = Make(1 << 16, 0, 0, flags ? "flag.exe" : "plain.exe", flags);
        ArchiveHeader header;
        unsigned long long offset = 0;
        ASSERT_EQ(FindArchive(payload.c_str(), &header, &offset), ARCHIVE_HEADER_SOUND) << what;
        EXPECT_EQ(header.flags, flags) << what;
        std::vector<unsigned> record(PROGRESS_RECORD_SIZE / 4, 0);
        ArchiveExtraction extraction = {};
        extraction.progress = record.data();
        ASSERT_EQ(ExtractArchive(payload.c_str(), (root / ("out" + what)).c_str(), &extraction), 1) << what;
        unsigned long long written = 0;
        for (unsigned slot = 1; slot < record.size(); slot++)
            written += record[slot];
        EXPECT_EQ(record[0], flags ? (unsigned)((size + 1023) >> 10) : 0u) << what;
        EXPECT_EQ(written, flags ? size >> 10 : 0u) << what;
    }
}

/* Each worker needs a decoder and a dictionary of its own: a budget for fewer of them
 * runs fewer, down to one, and still unpacks everything; below one it is no memory. */
TEST_F(ArchiveBlocks, AMemoryLimitForcesFewerWorkersAndStillSucceeds)
{
    fs::path payload = Make(1 << 20, kBlockSize);
    /* What one more worker costs, from the peaks of two and three. */
    unsigned long long peak[5] = {};
    for (unsigned threads : {2u, 3u, 4u}) {
        SeamPosixAllocationBudget(0);
        ArchiveExtraction extraction = {};
        extraction.threads = threads;
        fs::path out = root / ("measure" + std::to_string(threads));
        ASSERT_EQ(ExtractArchive(payload.c_str(), out.c_str(), &extraction), 1);
        ASSERT_EQ(extraction.workers, threads);
        peak[threads] = SeamPosixAllocationPeak();
    }
    unsigned long long worker = peak[3] - peak[2];
    EXPECT_EQ(peak[4] - peak[3], worker);
    /* A worker holds its dictionary: no block unpacks to more than 300000 bytes. */
    EXPECT_GE(worker, 300000u);
    EXPECT_LT(worker, 300000u + 400000u);
    struct Row {
        unsigned long long budget;
        unsigned workers;      /* 0: no memory */
    } rows[] = {
        {peak[3] + worker / 2, 3},
        {peak[3] - 1, 2},
        {peak[2] + worker / 2, 2},
        {peak[2] - worker / 2, 1},
        {peak[2] - worker + 4096, 1},   /* no room to decode ahead either */
        {peak[2] - 2 * worker, 0},
    };
    int n = 0;
    for (const Row &row : rows) {
        std::string what = "budget " + std::to_string(row.budget);
        SeamPosixAllocationBudget(row.budget);
        ArchiveExtraction extraction = {};
        extraction.threads = 4;
        fs::path out = root / ("out" + std::to_string(n++));
        int done = ExtractArchive(payload.c_str(), out.c_str(), &extraction);
        unsigned long long used = SeamPosixAllocationPeak();
        SeamPosixAllocationBudget(0);
        EXPECT_LE(used, row.budget) << what;
        if (row.workers) {
            EXPECT_EQ(done, 1) << what << ": " << extraction.error;
            EXPECT_EQ(extraction.workers, row.workers) << what;
            for (const Item &item : items)
                EXPECT_TRUE(item.folder || ReadFile(out / Native(item.name)) == item.content) << what << ": " << item.name;
        } else {
            EXPECT_EQ(done, 0) << what;
            EXPECT_EQ(extraction.error, ARCHIVE_NO_MEMORY) << what;
            EXPECT_FALSE(fs::exists(out / "a.bin")) << what;
        }
        ExpectOnlyCompleteFiles(out, what);
    }
}

/* Names and orders a hostile archive may hold: refused as damaged before anything is
 * written, and nothing appears beside the target. */
TEST_F(ArchiveExtract, HostileTablesAreDamagedAndNothingIsWritten)
{
    const unsigned F = ARCHIVE_KIND_FILE, D = ARCHIVE_KIND_FOLDER;
    const Raw exe = {"Setup.exe", Bytes(40, 'x'), F}, ini = {"Setup.ini", Bytes(3, 'i'), F};
    struct Row {
        const char *what;
        std::vector<Raw> entries;
    } rows[] = {
        {"a '..' part", {{"..\\escaped.txt", Bytes(9, 'e'), F}, exe, ini}},
        {"'..' deeper down", {{"sub", {}, D}, {"sub\\..\\..\\escaped.txt", Bytes(9, 'e'), F}, exe, ini}},
        {"a trailing dot", {{"escaped.", Bytes(9, 'e'), F}, exe, ini}},
        {"a trailing blank", {{"sub ", {}, D}, exe, ini}},
        {"three dots", {{"...", Bytes(9, 'e'), F}, exe, ini}},
        {"a device", {{"CON", Bytes(9, 'e'), F}, exe, ini}},
        {"a device with an extension", {{"sub", {}, D}, {"sub\\aux.txt", Bytes(9, 'e'), F}, exe, ini}},
        {"a device in lower case and blanks", {{"com1 .log", Bytes(9, 'e'), F}, exe, ini}},
        {"Setup.exe first", {exe, {"b.txt", Bytes(9, 'b'), F}, ini}},
        {"Setup.ini before Setup.exe", {{"b.txt", Bytes(9, 'b'), F}, ini, exe}},
        {"a file after Setup.ini", {exe, ini, {"b.txt", Bytes(9, 'b'), F}}},
        {"Setup.exe in another case, first", {{"SETUP.EXE", Bytes(9, 'x'), F}, {"b.txt", Bytes(9, 'b'), F}}},
        {"setup.ini in another case, early", {{"setup.ini", {}, F}, {"b.txt", Bytes(9, 'b'), F}, exe}},
        {"Setup.exe as a folder", {{"Setup.exe", {}, D}, ini}},
        /* What Windows refuses in a name */
        {"a double quote", {{"say \"a\".txt", Bytes(9, 'e'), F}, exe, ini}},
        {"a question mark", {{"what?.txt", Bytes(9, 'e'), F}, exe, ini}},
        {"an asterisk in a folder's name", {{"a*", {}, D}, {"a*\\b.txt", Bytes(9, 'e'), F}, exe, ini}},
        {"angle brackets", {{"<a>.txt", Bytes(9, 'e'), F}, exe, ini}},
        {"a bar", {{"a|b", Bytes(9, 'e'), F}, exe, ini}},
        /* The extractor's own temporary names, as another worker's file may bear them */
        {"a temporary name", {{"y.bin", Bytes(9, 'y'), F}, {"~sfx00000000.tmp", Bytes(9, 'e'), F}, exe, ini}},
        {"its own temporary name", {{"y.bin", Bytes(9, 'y'), F}, {"~sfx00000001.tmp", Bytes(9, 'e'), F}, exe, ini}},
        {"a temporary name in upper case, another extension", {{"sub", {}, D}, {"sub\\~SFX0000000A.LOG", Bytes(9, 'e'), F}, exe, ini}},
        {"a folder of a temporary name", {{"~sfx00000001.tmp", {}, D}, exe, ini}},
    };
    int n = 0;
    for (const Row &row : rows) {
        fs::path scratch = root / ("case" + std::to_string(n++));
        fs::create_directories(scratch);
        fs::path archive = scratch / "payload.exe";
        WriteFile(archive, Handmade(row.entries));
        ArchiveExtraction extraction = {};
        EXPECT_EQ(ExtractArchive(archive.c_str(), (scratch / "out").c_str(), &extraction), 0) << row.what;
        EXPECT_EQ(extraction.error, ARCHIVE_DAMAGED) << row.what;
        EXPECT_FALSE(fs::exists(scratch / "out")) << row.what;
        EXPECT_FALSE(fs::exists(root / "escaped.txt")) << row.what;
        std::vector<std::string> beside;
        for (auto &entry : fs::directory_iterator(scratch))
            beside.push_back(entry.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"payload.exe"}) << row.what;
    }
    /* The same entries in their order, with plain names, unpack; so do names near the
     * temporary ones. */
    fs::path sound = root / "sound.exe";
    WriteFile(sound, Handmade({{"sub", {}, D}, {"sub\\b.txt", Bytes(9, 'b'), F}, {"con2", Bytes(2, 'c'), F},
                               {"..x", Bytes(1, 'd'), F}, {"~sfx0000000.tmp", Bytes(1, 't'), F},
                               {"~sfx000000000", Bytes(1, 't'), F}, {"-sfx00000000.tmp", Bytes(1, 't'), F}, exe, ini}));
    ArchiveExtraction extraction = {};
    EXPECT_EQ(ExtractArchive(sound.c_str(), (root / "sound").c_str(), &extraction), 1) << extraction.error;
    EXPECT_TRUE(ReadFile(root / "sound" / "sub" / "b.txt") == Bytes(9, 'b'));
}

/* Names taken together, which the extractor finds in its folder: an entry whose folder no
 * folder entry before it made, or an earlier folder's name again, is damaged before any
 * file is written; a file twice (in one block or in two) once the second is renamed, and
 * then the last two never appear and nothing incomplete stays. */
TEST_F(ArchiveExtract, NamesTakenTogetherAreDamagedWhereverTheyMeet)
{
    const unsigned F = ARCHIVE_KIND_FILE, D = ARCHIVE_KIND_FOLDER;
    const Raw exe = {"Setup.exe", Bytes(40, 'x'), F}, ini = {"Setup.ini", Bytes(3, 'i'), F};
    struct Row {
        const char *what;
        std::vector<Raw> entries;
        std::vector<unsigned> blockFiles;
        bool beforeFiles;       /* found before any file is written */
    } rows[] = {
        {"a file in a folder the table never makes", {{"a.txt", Bytes(9, 'a'), F}, {"gone\\b.txt", Bytes(9, 'b'), F}, exe, ini},
         {}, true},
        {"a folder in a folder the table never makes", {{"gone\\deeper", {}, D}, exe, ini}, {}, true},
        {"the folder after its file", {{"sub\\b.txt", Bytes(9, 'b'), F}, {"sub", {}, D}, exe, ini}, {}, true},
        {"a folder twice", {{"sub", {}, D}, {"sub", {}, D}, exe, ini}, {}, true},
        {"a file named as a folder", {{"sub", {}, D}, {"sub", Bytes(9, 's'), F}, exe, ini}, {}, true},
        {"a file in a file", {{"a.txt", Bytes(9, 'a'), F}, {"a.txt\\b.txt", Bytes(9, 'b'), F}, exe, ini}, {}, true},
        {"a file twice in one block", {{"a.txt", Bytes(9, 'a'), F}, {"a.txt", Bytes(9, 'b'), F}, exe, ini}, {}, false},
        {"a file twice in two blocks", {{"sub", {}, D}, {"sub\\a.txt", Bytes(9, 'a'), F}, {"b.txt", Bytes(9, 'b'), F},
                                        {"sub\\a.txt", Bytes(7, 'c'), F}, exe, ini}, {2, 1, 2}, false},
    };
    int n = 0;
    for (const Row &row : rows) {
        fs::path archive = root / ("names" + std::to_string(n++) + ".exe");
        WriteFile(archive, Handmade(row.entries, nullptr, {}, 512, row.blockFiles));
        for (unsigned threads : {1u, 3u}) {
            std::string what = std::string(row.what) + ", " + std::to_string(threads) + " threads";
            fs::path out = root / ("out" + std::to_string(n) + "-" + std::to_string(threads));
            ArchiveExtraction extraction = {};
            extraction.threads = threads;
            EXPECT_EQ(ExtractArchive(archive.c_str(), out.c_str(), &extraction), 0) << what;
            EXPECT_EQ(extraction.error, ARCHIVE_DAMAGED) << what << ": " << extraction.subject;
            EXPECT_FALSE(fs::exists(out / "Setup.exe")) << what;
            EXPECT_FALSE(fs::exists(out / "Setup.ini")) << what;
            for (auto &entry : fs::recursive_directory_iterator(out)) {
                EXPECT_TRUE(!row.beforeFiles || entry.is_directory()) << what << ": " << entry.path();
                EXPECT_NE(entry.path().filename().string().rfind("~sfx", 0), 0u) << what << ": " << entry.path();
            }
        }
    }
}

/* The check sfxpack makes before it unpacks: each entry at fault named, the names sorted
 * as Windows compares them, with a letter's trail byte in a double-byte code page kept
 * apart from the letter itself. */
TEST(ArchiveCheckNames, FindsEveryNameTwiceAndEveryFolderNeverMade)
{
    const unsigned F = ARCHIVE_KIND_FILE, D = ARCHIVE_KIND_FOLDER;
    const Raw exe = {"Setup.exe", Bytes(4, 'x'), F};
    struct Row {
        const char *what;
        unsigned codePage;
        std::vector<Raw> entries;
        int fault;
        std::vector<std::string> atFault;
    } rows[] = {
        {"sound", 1252, {{"b", {}, D}, {"b\\c", {}, D}, {"a.txt", {}, F}, {"b\\c\\d.txt", {}, F}, {"b\\C.txt", {}, F}, exe},
         ARCHIVE_FAULT_NONE, {}},
        {"a name twice", 1252, {{"a.txt", {}, F}, {"z", {}, F}, {"a.txt", {}, F}, exe}, ARCHIVE_FAULT_SAME_NAME,
         {"a.txt", "a.txt"}},
        {"in another case", 1252, {{"sub", {}, D}, {"sub\\ReadMe.txt", {}, F}, {"sub\\README.TXT", {}, F}, exe},
         ARCHIVE_FAULT_SAME_NAME, {"sub\\ReadMe.txt", "sub\\README.TXT"}},
        {"a folder in another case", 1252, {{"sub", {}, D}, {"SUB\\a.txt", {}, F}, exe}, ARCHIVE_FAULT_NO_FOLDER,
         {"SUB\\a.txt"}},
        {"a file and a folder", 1252, {{"docs", {}, D}, {"DOCS", {}, F}, exe}, ARCHIVE_FAULT_SAME_NAME, {"DOCS", "docs"}},
        {"a folder never made", 1252, {{"a", {}, D}, {"a\\b\\c.txt", {}, F}, exe}, ARCHIVE_FAULT_NO_FOLDER,
         {"a\\b\\c.txt"}},
        {"a folder made after", 1252, {{"a\\b", {}, D}, {"a", {}, D}, exe}, ARCHIVE_FAULT_NO_FOLDER, {"a\\b"}},
        {"a file for a folder", 1252, {{"a", {}, F}, {"a\\b", {}, F}, exe}, ARCHIVE_FAULT_NO_FOLDER, {"a\\b"}},
        /* 0x83 0x61 and 0x83 0x41 are two katakana, whose trail bytes are 'a' and 'A'; 0x83
         * 0x5C is one whose trail byte is a backslash. */
        {"trail bytes as they are", 932, {{"\x83\x61", {}, F}, {"\x83\x41", {}, F}, {"\x83\x5c.txt", {}, F}, exe},
         ARCHIVE_FAULT_NONE, {}},
        {"letters after a double-byte character", 932, {{"\x83\x61x", {}, F}, {"\x83\x61X", {}, F}, exe},
         ARCHIVE_FAULT_SAME_NAME, {"\x83\x61x", "\x83\x61X"}},
    };
    for (const Row &row : rows) {
        SeamPosixSetCodePages(437, row.codePage);
        Bytes archive = Handmade(row.entries, nullptr, {}, 0);
        Crc32Table crc;
        Crc32BuildTable(&crc);
        ArchiveHeader header;
        ASSERT_EQ(ArchiveParseHeader(archive.data(), &crc, &header), ARCHIVE_HEADER_SOUND) << row.what;
        const unsigned char *table = archive.data() + ARCHIVE_HEADER_SIZE;
        ASSERT_EQ(ArchiveCheckTable(table, &header, &crc), 1) << row.what;
        std::vector<unsigned> names(header.entryCount);
        EXPECT_EQ(ArchiveCheckNames(table, &header, names.data()), row.fault) << row.what;
        std::vector<std::string> atFault;
        for (size_t i = 0; i < row.atFault.size(); i++)
            atFault.emplace_back((const char *)table + names[i] + ARCHIVE_ENTRY_FIXED, table[names[i] + 2]);
        std::sort(atFault.begin(), atFault.end());
        std::vector<std::string> expected = row.atFault;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(atFault, expected) << row.what;
    }
    SeamPosixSetCodePages(437, 1252);
}

/* Block lists a hostile writer may make: each is damaged, and nothing is written. */
TEST_F(ArchiveExtract, HostileBlockListsAreDamagedAndNothingIsWritten)
{
    const unsigned F = ARCHIVE_KIND_FILE;
    const std::vector<Raw> entries = {{"a.txt", Bytes(5000, 'a'), F}, {"b.bin", ShiftedPattern(3000, 2), F},
                                      {"c.txt", Bytes(700, 'c'), F}, {"Setup.exe", Bytes(40, 'x'), F}};
    struct Row {
        const char *what;
        void (*records)(std::vector<Record> *);
    } rows[] = {
        {"an empty block after the last", [](std::vector<Record> *r) { r->push_back({0, 0, r->back().properties, 0, {0, 0}}); }},
        {"an empty block first", [](std::vector<Record> *r) { r->insert(r->begin(), {0, 0, r->back().properties, 0, {0, 0}}); }},
        {"an empty block between", [](std::vector<Record> *r) { r->insert(r->begin() + 1, {0, 0, r->back().properties, 0, {0, 0}}); }},
        {"the first reserved byte set", [](std::vector<Record> *r) { (*r)[1].reserved[0] = 1; }},
        {"the second reserved byte set", [](std::vector<Record> *r) { (*r)[0].reserved[1] = 0x80; }},
        {"a filter unknown", [](std::vector<Record> *r) { (*r)[1].filter = 2; }},
        {"properties out of range", [](std::vector<Record> *r) { (*r)[0].properties = 225; }},
        {"packed sizes short of the header's", [](std::vector<Record> *r) { (*r)[1].packedSize--; }},
        {"packed sizes past the header's", [](std::vector<Record> *r) { (*r)[0].packedSize++; }},
        {"a byte moved between blocks", [](std::vector<Record> *r) { (*r)[0].packedSize++; (*r)[1].packedSize--; (*r)[0].fileCount++; }},
        {"a file more than the table holds", [](std::vector<Record> *r) { (*r)[1].fileCount++; }},
        {"a file fewer", [](std::vector<Record> *r) { (*r)[0].fileCount--; }},
        {"a block left out", [](std::vector<Record> *r) { r->pop_back(); }},
    };
    int n = 0;
    for (const Row &row : rows) {
        fs::path scratch = root / ("blocks" + std::to_string(n++));
        fs::create_directories(scratch);
        fs::path archive = scratch / "payload.exe";
        WriteFile(archive, Handmade(entries, nullptr, {}, 512, {2, 2}, row.records));
        ArchiveExtraction extraction = {};
        EXPECT_EQ(ExtractArchive(archive.c_str(), (scratch / "out").c_str(), &extraction), 0) << row.what;
        EXPECT_EQ(extraction.error, ARCHIVE_DAMAGED) << row.what;
        EXPECT_FALSE(fs::exists(scratch / "out")) << row.what;
    }
    /* The same blocks as written unpack. */
    fs::path sound = root / "sound.exe";
    WriteFile(sound, Handmade(entries, nullptr, {}, 512, {2, 2}));
    ArchiveExtraction extraction = {};
    extraction.threads = 2;
    ASSERT_EQ(ExtractArchive(sound.c_str(), (root / "sound").c_str(), &extraction), 1) << extraction.error;
    EXPECT_EQ(extraction.workers, 2u);
    EXPECT_TRUE(ReadFile(root / "sound" / "c.txt") == Bytes(700, 'c'));
}

/* A header whose magic and CRC hold but which this reader cannot take is a damaged
 * archive, not a file without one; sizes the file cannot hold are refused before any
 * memory is had for them. */
TEST_F(ArchiveExtract, HeadersBeyondThisReaderAreDamaged)
{
    const Raw exe = {"Setup.exe", Bytes(4000, 'x'), ARCHIVE_KIND_FILE};
    struct Row {
        const char *what;
        void (*tweak)(ArchiveHeader *);
        int error;
        int found;        /* what FindArchive makes of the header */
    } rows[] = {
        {"unknown version", [](ArchiveHeader *h) { h->version = ARCHIVE_VERSION + 1; }, ARCHIVE_DAMAGED, ARCHIVE_HEADER_UNUSABLE},
        {"unknown filter, version 1", [](ArchiveHeader *h) { h->version = 1; h->filter = ARCHIVE_FILTER_X86 + 1; }, ARCHIVE_DAMAGED, ARCHIVE_HEADER_UNUSABLE},
        {"4 GiB window", [](ArchiveHeader *h) { h->dictionarySize = 0xFFFFFFFFu; }, ARCHIVE_DAMAGED, ARCHIVE_HEADER_UNUSABLE},
        {"properties out of range, version 1", [](ArchiveHeader *h) { h->version = 1; h->properties = 225; }, ARCHIVE_DAMAGED, ARCHIVE_HEADER_UNUSABLE},
        {"EBCDIC names", [](ArchiveHeader *h) { h->codePage = 500; }, ARCHIVE_DAMAGED, ARCHIVE_HEADER_UNUSABLE},
        {"UTF-7 names", [](ArchiveHeader *h) { h->codePage = 65000; }, ARCHIVE_DAMAGED, ARCHIVE_HEADER_UNUSABLE},
        {"a table larger than the file", [](ArchiveHeader *h) { h->tableSize = 0xFFFFFF00u; }, ARCHIVE_DAMAGED, ARCHIVE_HEADER_SOUND},
        {"a stream larger than the file", [](ArchiveHeader *h) { h->packedSize = 0x7FFFFFFFu; }, ARCHIVE_DAMAGED, ARCHIVE_HEADER_SOUND},
        /* Sound, but a window far beyond the content and the memory at hand: the content's
         * size is enough. */
        {"1.5 GiB window", [](ArchiveHeader *h) { h->dictionarySize = ARCHIVE_MAX_DICTIONARY; }, ARCHIVE_OK, ARCHIVE_HEADER_SOUND},
        {"a code page Windows uses", [](ArchiveHeader *h) { h->codePage = 936; }, ARCHIVE_OK, ARCHIVE_HEADER_SOUND},
    };
    int n = 0;
    for (const Row &row : rows) {
        fs::path archive = root / ("header" + std::to_string(n) + ".exe");
        fs::path out = root / ("out" + std::to_string(n++));
        WriteFile(archive, Handmade({exe}, row.tweak));
        SeamPosixAllocationLimit(1 << 20);
        ArchiveExtraction extraction = {};
        EXPECT_EQ(ExtractArchive(archive.c_str(), out.c_str(), &extraction), row.error == ARCHIVE_OK) << row.what;
        SeamPosixAllocationLimit(0);
        EXPECT_EQ(extraction.error, row.error) << row.what;
        if (row.error != ARCHIVE_OK) {
            EXPECT_EQ(std::string(extraction.subject), archive.string()) << row.what;
            EXPECT_FALSE(fs::exists(out)) << row.what;
        }
        ArchiveHeader header;
        unsigned long long offset = 0;
        EXPECT_EQ(FindArchive(archive.c_str(), &header, &offset), row.found) << row.what;
    }
}

/* The header is looked for at every multiple of 256 within the first MiB, a buffer's
 * worth read at a time: a package of another payload is looked through in 64 reads, not
 * one read per block, which under Wine took longer than copying its payload. */
TEST_F(ArchiveExtract, HeaderIsFoundAtAnyBlockWithinTheSearchLimitInFewReads)
{
    const Raw exe = {"Setup.exe", ShiftedPattern(3000, 4), ARCHIVE_KIND_FILE};
    const unsigned kReadsToTheLimit = ARCHIVE_SEARCH_LIMIT / UNPACK_INPUT_SIZE;
    struct Row {
        const char *what;
        Bytes file;
        int found;
        size_t at;
    } rows[] = {
        {"at the start", Handmade({exe}, nullptr, {}, 0), ARCHIVE_HEADER_SOUND, 0},
        {"in the first buffer's last block", Handmade({exe}, nullptr, {}, UNPACK_INPUT_SIZE - 256), ARCHIVE_HEADER_SOUND,
         UNPACK_INPUT_SIZE - 256},
        {"in the second buffer's first block", Handmade({exe}, nullptr, {}, UNPACK_INPUT_SIZE), ARCHIVE_HEADER_SOUND,
         UNPACK_INPUT_SIZE},
        {"in the last block looked at", Handmade({exe}, nullptr, {}, ARCHIVE_SEARCH_LIMIT - 256), ARCHIVE_HEADER_SOUND,
         ARCHIVE_SEARCH_LIMIT - 256},
        {"past the limit", Handmade({exe}, nullptr, {}, ARCHIVE_SEARCH_LIMIT), ARCHIVE_HEADER_NONE, 0},
        {"none in 5 MiB", ShiftedPattern(5 << 20, 5), ARCHIVE_HEADER_NONE, 0},
        {"behind a block with the magic and a wrong CRC", Handmade({exe}, nullptr, {}, 512), ARCHIVE_HEADER_SOUND, 512},
        {"a file ending inside the header", Handmade({exe}, nullptr, {}, 1024), ARCHIVE_HEADER_NONE, 0},
    };
    /* A header whose CRC fails is passed over; one cut short is none. */
    Bytes &decoy = rows[6].file;
    std::copy(decoy.begin() + 512, decoy.begin() + 512 + ARCHIVE_HEADER_SIZE, decoy.begin() + 256);
    decoy[256 + 44] ^= 1;
    rows[7].file.resize(1024 + ARCHIVE_HEADER_SIZE - 1);
    int n = 0;
    for (const Row &row : rows) {
        fs::path path = root / ("at" + std::to_string(n++) + ".exe");
        WriteFile(path, row.file);
        ArchiveHeader header;
        unsigned long long offset = ~0ull;
        SeamPosixTakeReadCount();
        EXPECT_EQ(FindArchive(path.c_str(), &header, &offset), row.found) << row.what;
        unsigned long reads = SeamPosixTakeReadCount();
        if (row.found == ARCHIVE_HEADER_NONE) {
            EXPECT_LE(reads, kReadsToTheLimit) << row.what;
            continue;
        }
        EXPECT_EQ(offset, row.at) << row.what;
        EXPECT_EQ(reads, row.at / UNPACK_INPUT_SIZE + 1) << row.what;
        ArchiveExtraction extraction = {};
        fs::path out = root / ("out" + std::to_string(n));
        EXPECT_EQ(ExtractArchive(path.c_str(), out.c_str(), &extraction), 1) << row.what << ": " << extraction.error;
        EXPECT_EQ(extraction.archiveOffset, row.at) << row.what;
        EXPECT_TRUE(ReadFile(out / "Setup.exe") == exe.content) << row.what;
    }
}

/* Memory follows what the file holds, not what its table declares: a few hundred bytes
 * declaring a 1.4 GiB file under a 1.5 GiB window take a window of what their stream
 * could give, and are damaged. The densest stream liblzma writes, zeros with a match
 * reaching back over all of them, still unpacks with the window its packed size allows. */
TEST_F(ArchiveExtract, MemoryFollowsWhatTheStreamCouldGive)
{
    const unsigned F = ARCHIVE_KIND_FILE;
    Bytes declared = Handmade({{"a.txt", Bytes(5000, 'a'), F}, {"Setup.exe", Bytes(40, 'x'), F}},
                              [](ArchiveHeader *h) { h->dictionarySize = ARCHIVE_MAX_DICTIONARY; });
    Redeclare(&declared, 0, 1400u << 20);
    WriteFile(root / "declared.exe", declared);

    const Bytes marker = ShiftedPattern(16, 7);
    Bytes dense = marker;
    dense.resize(marker.size() + (16 << 20));
    dense.insert(dense.end(), marker.begin(), marker.end());
    items = {{"dense.bin", dense, false, false}, {"Setup.exe", Bytes(40, 'x'), false, false},
             {"Setup.ini", {}, false, false}};
    fs::path densest = Make(32 << 20, 0, 0, "dense.exe");
    ArchiveHeader header;
    unsigned long long offset;
    ASSERT_EQ(FindArchive(densest.c_str(), &header, &offset), ARCHIVE_HEADER_SOUND);
    ASSERT_LT(header.packedSize, dense.size() / 6000) << "not as dense as meant";

    struct Row {
        const char *what;
        fs::path archive;
        int error;
        unsigned long long most;   /* the bytes held at once, at most */
    } rows[] = {
        {"1.4 GiB declared", root / "declared.exe", ARCHIVE_DAMAGED, 2u << 20},
        {"the densest stream", densest, ARCHIVE_OK, (16u << 20) + (2u << 20)},
    };
    int n = 0;
    for (const Row &row : rows) {
        for (int refuse : {0, 1}) {
            std::string what = std::string(row.what) + (refuse ? ", one thread" : ", decoded ahead");
            SeamPosixRefuseThreads(refuse);
            SeamPosixAllocationBudget(0);
            ArchiveExtraction extraction = {};
            fs::path out = root / ("out" + std::to_string(n++));
            EXPECT_EQ(ExtractArchive(row.archive.c_str(), out.c_str(), &extraction), row.error == ARCHIVE_OK) << what;
            EXPECT_EQ(extraction.error, row.error) << what;
            EXPECT_LE(SeamPosixAllocationPeak(), row.most) << what;
            if (row.error == ARCHIVE_OK) {
                Bytes written(dense.size());
                std::ifstream in(out / "dense.bin", std::ios::binary);
                in.read((char *)written.data(), (std::streamsize)written.size());
                EXPECT_TRUE(in.gcount() == (std::streamsize)dense.size() && in.get() == EOF && written == dense) << what;
            } else
                EXPECT_FALSE(fs::exists(out / "a.txt")) << what;
        }
    }
    SeamPosixRefuseThreads(0);
}

/* A stream that goes on beyond the sizes the table gives is not the archive that was
 * built, even where every file's own bytes and CRC-32 hold. */
TEST_F(ArchiveExtract, StreamHoldingMoreThanDeclaredIsDamaged)
{
    std::vector<Raw> entries = {{"a.txt", Bytes(3000, 'a'), ARCHIVE_KIND_FILE},
                                {"Setup.exe", ShiftedPattern(5000, 4), ARCHIVE_KIND_FILE}};
    for (int refuse : {0, 1}) {
        SeamPosixRefuseThreads(refuse);
        std::string what = refuse ? "one thread" : "decoded ahead";
        fs::path longer = root / ("longer" + std::to_string(refuse) + ".exe");
        WriteFile(longer, Handmade(entries, nullptr, Bytes(1, 'z')));
        ArchiveExtraction extraction = {};
        EXPECT_EQ(ExtractArchive(longer.c_str(), (root / ("out" + std::to_string(refuse))).c_str(), &extraction), 0)
            << what;
        EXPECT_EQ(extraction.error, ARCHIVE_DAMAGED) << what;
        EXPECT_EQ(std::string(extraction.subject), longer.string()) << what;

        fs::path exact = root / ("exact" + std::to_string(refuse) + ".exe");
        WriteFile(exact, Handmade(entries));
        extraction = {};
        EXPECT_EQ(ExtractArchive(exact.c_str(), (root / ("exact" + std::to_string(refuse))).c_str(), &extraction), 1)
            << what << ": " << extraction.error;
    }
    SeamPosixRefuseThreads(0);
}

/* Temporary files are made new: a file already in the target that bears the name a file
 * would be written under is neither replaced nor renamed away. (No file of the archive
 * may bear one: HostileTablesAreDamagedAndNothingIsWritten.) */
TEST_F(ArchiveExtract, TemporaryNamesNeverTakeAnExistingFile)
{
    fs::path archive = root / "payload.exe";
    WriteFile(archive, Handmade({{"a.txt", Bytes(7, 'k'), ARCHIVE_KIND_FILE},
                                 {"b.txt", Bytes(9, 'b'), ARCHIVE_KIND_FILE},
                                 {"c.txt", Bytes(5, 'c'), ARCHIVE_KIND_FILE},
                                 {"Setup.exe", Bytes(40, 'x'), ARCHIVE_KIND_FILE}}));
    fs::path out = root / "out";
    WriteFile(out / "~sfx00000000.tmp", Bytes(3, 'n'));
    WriteFile(out / "~sfx00000002.tmp", Bytes(4, 'm'));
    ArchiveExtraction extraction = {};
    ASSERT_EQ(ExtractArchive(archive.c_str(), out.c_str(), &extraction), 1) << extraction.error << " " << extraction.subject;
    std::vector<std::pair<std::string, Bytes>> expected = {{"~sfx00000000.tmp", Bytes(3, 'n')},
                                                           {"~sfx00000002.tmp", Bytes(4, 'm')},
                                                           {"a.txt", Bytes(7, 'k')},
                                                           {"b.txt", Bytes(9, 'b')},
                                                           {"c.txt", Bytes(5, 'c')},
                                                           {"Setup.exe", Bytes(40, 'x')}};
    std::vector<std::string> names;
    for (auto &entry : fs::directory_iterator(out))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Setup.exe", "a.txt", "b.txt", "c.txt", "~sfx00000000.tmp",
                                               "~sfx00000002.tmp"}));
    for (const auto &file : expected)
        EXPECT_TRUE(ReadFile(out / file.first) == file.second) << file.first;
}

/* The packer reads only the regular file that was found: a link or a pipe put in its
 * place, or another file, is refused (a pipe without waiting for a writer); the file
 * itself is packed. */
TEST_F(ArchiveExtract, PackerReadsOnlyTheFileThatWasFound)
{
    fs::path found = root / "found.txt", other = root / "other.txt", link = root / "link.txt",
             pipe = root / "pipe";
    WriteFile(found, Bytes(100, 'f'));
    WriteFile(other, Bytes(100, 'o'));
    fs::create_symlink(other, link);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    struct stat info;
    ASSERT_EQ(stat(found.c_str(), &info), 0);
    struct Row {
        const char *what;
        fs::path source;
        bool identity;     /* the found file's device and inode given */
        const char *message;
    } rows[] = {
        {"a link to a file of the same size", link, false, "has become a symbolic link"},
        {"a pipe", pipe, false, "no longer the regular file"},
        {"another file than the one found", other, true, "no longer the regular file"},
        {"the file found", found, true, nullptr},
    };
    int n = 0;
    for (const Row &row : rows) {
        std::string source = row.source.string();
        PackEntry entries[] = {
            {"a.txt", source.c_str(), ARCHIVE_KIND_FILE, 0, 100, kModified, 0,
             row.identity ? (unsigned long long)info.st_dev : 0, row.identity ? (unsigned long long)info.st_ino : 0},
            {"Setup.exe", nullptr, ARCHIVE_KIND_FILE, 0, 0, kModified, 0, 0, 0},
        };
        fs::path output = root / ("packed" + std::to_string(n++));
        FILE *file = fopen(output.c_str(), "wb");
        PackOptions options = {1 << 16, 0, 0, 6, nullptr, nullptr};
        ArchiveHeader header;
        char message[256] = "";
        int packed = PackArchive(file, entries, 2, &options, &header, message, sizeof message);
        fclose(file);
        EXPECT_EQ(packed, row.message == nullptr) << row.what;
        if (row.message) {
            EXPECT_NE(std::string(message).find(row.message), std::string::npos) << row.what << ": " << message;
            EXPECT_NE(std::string(message).find(source), std::string::npos) << row.what << ": " << message;
            continue;
        }
        ArchiveExtraction extraction = {};
        fs::path out = root / ("out" + std::to_string(n));
        ASSERT_EQ(ExtractArchive(output.c_str(), out.c_str(), &extraction), 1) << extraction.error;
        EXPECT_TRUE(ReadFile(out / "a.txt") == Bytes(100, 'f'));
        EXPECT_EQ(fs::file_size(out / "Setup.exe"), 0u);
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
        /* What Windows would turn into another name, or open as a device */
        {"a.", 1252, 0}, {"a \\b", 1252, 0}, {"...", 1252, 0}, {". .", 1252, 0}, {"sub\\nul", 1252, 0},
        {"Nul.txt", 1252, 0}, {"LPT9", 1252, 0}, {"CLOCK$", 1252, 0}, {"conout$.x", 1252, 0},
        {"aux .c", 1252, 0}, {"console", 1252, 1}, {"com10", 1252, 1}, {"lpt", 1252, 1},
        {"a.b.c", 1252, 1}, {".x", 1252, 1},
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

/* A name converted to UTF-8 is checked byte by byte, whatever the code page it came
 * from: there its bytes from 0x80 up pair up differently and would hide a separator. */
TEST(ArchiveNames, ConvertedNamesAreCheckedWithoutLeadBytes)
{
    SeamPosixSetCodePages(437, 932);
    /* U+3042, a backslash and "CON" in UTF-8: E3 81 82 5C 43 4F 4E; as code page 932,
     * 82 5C is one character, and no part is a device. */
    const std::string hidden = "\xe3\x81\x82\\CON";
    EXPECT_EQ(ArchiveNameIsSafeIn((const unsigned char *)hidden.data(), (unsigned)hidden.size(), 0), 0);
    EXPECT_EQ(ArchiveNameIsSafeIn((const unsigned char *)hidden.data(), (unsigned)hidden.size(), 1), 1);
    const std::string plain = "\xe3\x81\x82\\b.txt";
    EXPECT_EQ(ArchiveNameIsSafeIn((const unsigned char *)plain.data(), (unsigned)plain.size(), 0), 1);
    /* Longer than an archive name may be: converted names grow. */
    const std::string longer(ARCHIVE_NAME_MAX * 2, 'a');
    EXPECT_EQ(ArchiveNameIsSafeIn((const unsigned char *)longer.data(), (unsigned)longer.size(), 0), 1);
    SeamPosixSetCodePages(437, 1252);
}

TEST(ArchiveCodePages, OnlyWindowsAnsiCodePagesAreKnown)
{
    for (unsigned known : {0u, 874u, 932u, 936u, 949u, 950u, 1250u, 1252u, 1258u})
        EXPECT_TRUE(ArchiveCodePageIsKnown(known)) << known;
    for (unsigned unknown : {37u, 437u, 500u, 850u, 1026u, 1249u, 1259u, 1361u, 20127u, 65000u, 65001u})
        EXPECT_FALSE(ArchiveCodePageIsKnown(unknown)) << unknown;
}

}  // namespace

/* One block while the content holds up to eight dictionaries' worth; then one per sixteen,
 * an even number and two at the least, a multiple of four from eight on. */
TEST(PackDefaultBlockSize, FewLargeBlocksWhateverTheMachine)
{
    const unsigned long long MiB = 1 << 20;
    struct Row {
        unsigned long long size;
        unsigned dictionary;
        unsigned long long blocks;
    } rows[] = {
        {63 * MiB, 8 << 20, 1},   {64 * MiB, 8 << 20, 2},   {200 * MiB, 8 << 20, 2}, {300 * MiB, 8 << 20, 2},
        {390 * MiB, 8 << 20, 4},  {611 * MiB, 8 << 20, 4},  {1100 * MiB, 8 << 20, 8}, {2000 * MiB, 8 << 20, 16},
        {200 * MiB, 64 << 20, 1}, {600 * MiB, 64 << 20, 2}, {1 * MiB, 4096, 16},
    };
    for (const Row &row : rows) {
        unsigned long long size = PackDefaultBlockSize(row.size, row.dictionary);
        unsigned long long blocks = size == ~0ull ? 1 : (row.size + size - 1) / size;
        EXPECT_EQ(blocks, row.blocks) << row.size / MiB << " MiB, dictionary " << row.dictionary;
    }
}

/* The estimates of work that even out the blocks grow with a file's size, for the
 * largest files too: a 4000 MiB file is 4000 of a 1 MiB one, whatever its likeness. */
TEST(PackWork, GrowsWithTheSizeOfLargeFiles)
{
    for (unsigned likeness : {0u, 128u, 256u})
        for (unsigned mebibytes : {64u, 4000u}) {
            PackEntry one = {"a.dll", nullptr, ARCHIVE_KIND_FILE, 0, 1u << 20, 0, 0, 0, 0, 0, likeness};
            PackEntry large = one;
            large.size = mebibytes << 20;
            EXPECT_EQ(PackUnpackWork(&large), mebibytes * PackUnpackWork(&one)) << mebibytes << " MiB, " << likeness;
            EXPECT_EQ(PackPackWork(&large), mebibytes * PackPackWork(&one)) << mebibytes << " MiB, " << likeness;
        }
}

/* Each block goes to the thread that is free first (the least busy so far, the first of
 * equals), not to each thread in turn; no threads count as one. */
TEST(PackBusiestThread, EachBlockGoesToTheFirstThreadFree)
{
    struct Row {
        std::vector<unsigned long long> work;
        unsigned threads;
        unsigned long long busiest;
    } rows[] = {
        {{3, 1, 1}, 2, 3},       /* in turn: 3 + 1 */
        {{5, 1, 1, 5}, 2, 7},    /* in turn: 6 and 6 */
        {{4, 4}, 0, 8},
        {{2, 7}, 3, 7},
        {{}, 2, 0},
    };
    for (const Row &row : rows)
        EXPECT_EQ(PackBusiestThread(row.work.data(), (unsigned)row.work.size(), row.threads), row.busiest)
            << row.work.size() << " blocks, " << row.threads << " threads";
}

/* Files for the packer with their names, sizes and programs' machines. */
struct SourceFile {
    const char *name;
    size_t size;
    unsigned machine;
    unsigned likeness = 0;   /* to the file before, in 256ths, as the builder finds it */
};

/* The files written under dir (content by position), packed with Setup.exe last in
 * blocks of blockSize; each block's record, or none after a failure the test names. The
 * archive unpacks to the same files, and the blocks are those PackPlanBlocks foretold. */
static std::vector<ArchiveBlock> PackedBlocks(const fs::path &dir, const std::vector<SourceFile> &files,
                                              unsigned long long blockSize)
{
    std::vector<std::string> sources;
    std::vector<PackEntry> entries;
    fs::create_directories(dir);
    for (const SourceFile &file : files) {
        sources.push_back((dir / file.name).string());
        WriteFile(sources.back(), ShiftedPattern(file.size, (unsigned)sources.size()));
    }
    for (size_t i = 0; i < sources.size(); i++)
        entries.push_back({files[i].name, sources[i].c_str(), ARCHIVE_KIND_FILE, 0, (unsigned)files[i].size, kModified,
                           0, 0, 0, files[i].machine, files[i].likeness});
    entries.push_back({"Setup.exe", nullptr, ARCHIVE_KIND_FILE, 0, 0, kModified, 0, 0, 0, 0});
    fs::path output = dir / "blocks.bin";
    FILE *file = fopen(output.c_str(), "wb");
    PackOptions options = {1 << 16, 1, 0, 1, nullptr, nullptr, blockSize, 2, 0};
    ArchiveHeader header;
    char message[256] = "";
    std::vector<unsigned> planned(entries.size());
    planned.resize(PackPlanBlocks(entries.data(), (unsigned)entries.size(), &options, planned.data(), nullptr));
    int packed = PackArchive(file, entries.data(), (unsigned)entries.size(), &options, &header, message, sizeof message);
    fclose(file);
    EXPECT_EQ(packed, 1) << message;
    Bytes bytes = ReadFile(output);
    Crc32Table crc;
    Crc32BuildTable(&crc);
    std::vector<ArchiveBlock> blocks;
    if (!packed || ArchiveParseHeader(bytes.data(), &crc, &header) != ARCHIVE_HEADER_SOUND)
        return blocks;
    std::vector<unsigned> written;
    for (unsigned b = 0; b < ArchiveBlockCount(bytes.data() + ARCHIVE_HEADER_SIZE, &header); b++) {
        blocks.emplace_back();
        ArchiveReadBlock(bytes.data() + ARCHIVE_HEADER_SIZE, &header, b, &blocks.back());
        written.push_back(blocks.back().fileCount);
    }
    /* The plan the folder's order is chosen by is the cut the packer makes. */
    EXPECT_EQ(planned, written);
    ArchiveExtraction extraction = {};
    EXPECT_EQ(ExtractArchive(output.c_str(), (dir / "out").c_str(), &extraction), 1) << extraction.error;
    for (size_t i = 0; i < sources.size(); i++)
        EXPECT_TRUE(ReadFile(dir / "out" / files[i].name) == ReadFile(sources[i])) << files[i].name;
    return blocks;
}

/* A block mostly of 64-bit programs is coded with lc0 lp0 pb0 and no filter; any other
 * with the default properties, and with the x86 filter unless near copies (a family of
 * files) make a quarter of it, as the filter's absolute addresses keep copies at other
 * places from matching. The record says which, and every block unpacks with its own. */
TEST_F(ArchiveExtract, EachBlockIsCodedForWhatItHolds)
{
    std::vector<ArchiveBlock> blocks = PackedBlocks(root / "coded", {
        {"a.dll", 200000, PACK_MACHINE_AMD64},     /* block 0: 64-bit code alone */
        {"b.dll", 200000, PACK_MACHINE_I386},      /* block 1: 32-bit code */
        {"c.txt", 90000, 0},                       /* block 2: mostly text ... */
        {"d.dll", 60000, PACK_MACHINE_AMD64},      /* ... with less 64-bit code */
        {"g_1.dll", 100000, PACK_MACHINE_I386},    /* block 3: 32-bit near copies */
        {"g_2.dll", 100000, PACK_MACHINE_I386},
        {"e.dll", 100000, PACK_MACHINE_AMD64},     /* block 4: 64-bit code */
        {"f.txt", 20000, 0},                       /* ... and a little text */
    }, 150000);
    std::vector<std::pair<unsigned, unsigned>> coding;
    for (const ArchiveBlock &block : blocks)
        coding.push_back({block.properties, block.filter});
    EXPECT_EQ(coding, (std::vector<std::pair<unsigned, unsigned>>{
                          {PACK_AMD64_PROPERTIES, ARCHIVE_FILTER_NONE},
                          {PACK_DEFAULT_PROPERTIES, ARCHIVE_FILTER_X86},
                          {PACK_DEFAULT_PROPERTIES, ARCHIVE_FILTER_X86},
                          {PACK_DEFAULT_PROPERTIES, ARCHIVE_FILTER_NONE},
                          {PACK_AMD64_PROPERTIES, ARCHIVE_FILTER_NONE}}));
}

/* Files whose names differ only in digits are kept in one block: the family starts the
 * next block when what comes before it holds half a block or more, and otherwise stays
 * whole in this one. Names with no family in common are cut where the size says. */
TEST_F(ArchiveExtract, BlocksAreNotCutInsideAFamilyOfFiles)
{
    struct Row {
        const char *what;
        std::vector<SourceFile> files;
        std::vector<unsigned> fileCounts;   /* per block; Setup.exe comes last */
    } rows[] = {
        {"the family stays whole", {{"x1.dll", 60000, 0}, {"lib_1.dll", 60000, 0}, {"lib_2.dll", 60000, 0},
                                    {"lib_3.dll", 60000, 0}, {"z.txt", 60000, 0}}, {4, 2}},
        {"the family starts the next block", {{"a.txt", 100000, 0}, {"lib_1.dll", 60000, 0}, {"lib_2.dll", 60000, 0},
                                              {"lib_3.dll", 60000, 0}, {"z.txt", 60000, 0}}, {1, 3, 2}},
        {"no families", {{"a.txt", 100000, 0}, {"b.dll", 60000, 0}, {"c.dll", 60000, 0}, {"d.dll", 60000, 0},
                         {"z.txt", 60000, 0}}, {2, 3, 1}},
    };
    int n = 0;
    for (const Row &row : rows) {
        std::vector<unsigned> counts;
        for (const ArchiveBlock &block : PackedBlocks(root / ("case" + std::to_string(n++)), row.files, 150000))
            counts.push_back(block.fileCount);
        EXPECT_EQ(counts, row.fileCounts) << row.what;
    }
}

/* By default the blocks the content's size gives are evened out by the work they make,
 * each ended at the file boundary nearest its share, the last taking the rest: copies of
 * the file before count 0.68 of their size, so half the work is reached after beta.bin.
 * Counted by size, the cut would fall after gamma.bin. */
TEST_F(ArchiveExtract, DefaultBlocksCountNearCopiesForTheirWork)
{
    std::vector<SourceFile> files = {{"alpha.bin", 300 << 10, 0}, {"beta.bin", 100 << 10, 0}, {"gamma.bin", 100 << 10, 0}};
    std::vector<std::string> names;
    for (int i = 1; i <= 8; i++)
        names.push_back("lib_" + std::to_string(i) + ".dll");
    for (const std::string &name : names)
        files.push_back({name.c_str(), 64 << 10, 0, name == names[0] ? 0u : 256u});
    std::vector<unsigned> counts;
    /* 1012 KiB with a 64 KiB dictionary: two blocks' worth by size. */
    for (const ArchiveBlock &block : PackedBlocks(root / "default", files, 0))
        counts.push_back(block.fileCount);
    EXPECT_EQ(counts, (std::vector<unsigned>{2, 10}));
}

/* A family is never cut, so an evened block holding one can carry well past its share of
 * the packing: its files past the share, after the family, become a block of their own
 * for the thread that ends first. Two blocks' worth, shares of 416 KiB of work: a.bin
 * alone, then the family (282), c.bin (150) and d.bin (100), 532 on one thread against
 * 300; with d.bin apart, 432 against 400. A near copy past the share stays with the file
 * it continues, and where only Setup.exe, no work, would be left over, nothing is split
 * off. */
TEST_F(ArchiveExtract, TheTailOfABlockTooHeavyToEvenOutIsABlockOfItsOwn)
{
    struct Row {
        const char *what;
        std::vector<SourceFile> after;   /* after a.bin (300 KiB) and the family */
        std::vector<unsigned> fileCounts;
    } rows[] = {
        {"split after c.bin", {{"c.bin", 150 << 10, 0}, {"d.bin", 100 << 10, 0}}, {1, 7, 2}},
        {"the file past the share continues c.bin", {{"c.bin", 150 << 10, 0}, {"d.bin", 100 << 10, 0, 200}}, {1, 9}},
        {"nothing but Setup.exe past the share", {{"c.bin", 60 << 10, 0}}, {1, 8}},
    };
    int n = 0;
    for (const Row &row : rows) {
        std::vector<SourceFile> files = {{"a.bin", 300 << 10, 0}};
        std::vector<std::string> names;
        for (int i = 1; i <= 6; i++)
            names.push_back("lib_" + std::to_string(i) + ".dll");
        for (const std::string &name : names)
            files.push_back({name.c_str(), 64 << 10, 0, name == names[0] ? 0u : 256u});
        files.insert(files.end(), row.after.begin(), row.after.end());
        std::vector<unsigned> counts;
        for (const ArchiveBlock &block : PackedBlocks(root / ("tail" + std::to_string(n++)), files, 0))
            counts.push_back(block.fileCount);
        EXPECT_EQ(counts, row.fileCounts) << row.what;
    }
}
