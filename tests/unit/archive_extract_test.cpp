/* tests/unit/archive_extract_test.cpp: writing an archive's folder through the POSIX seam:
 * everything in place and checked, and on each failure the right error and subject with
 * no file incomplete under its final name and no temporary file left. */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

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
                  const char *name = "payload.exe")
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
        fs::path path = root / name;
        FILE *file = fopen(path.c_str(), "wb");
        Bytes lead = ShiftedPattern(archiveAt, 9);
        fwrite(lead.data(), 1, lead.size(), file);
        PackOptions options = {dictionary, 1, 0, 6, nullptr, nullptr, blockSize, packThreads, 0};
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
