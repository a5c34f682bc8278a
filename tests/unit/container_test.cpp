// Package container: layout helpers and the payload extraction, on packages made here
// byte by byte from the layout's definition (not with the code under test).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "container/container.h"
#include "common/common.h"
#include "platform/seam_posix.h"
#include "platform/sink_capture.h"
#include "tests/unit/support.h"

namespace fs = std::filesystem;

namespace {

using namespace support;

const char kSeparatorText[] = "\\lzh\\self\\extract\\";   // 18 bytes and the zero


// The checksum by its definition: byte at file offset o into column o mod 16, for the
// image and for the payload up to its last whole group of 16.
PackageChecksum ReferenceChecksum(const Bytes &image, const Bytes &payload)
{
    PackageChecksum sum = {};
    for (size_t o = 0; o < image.size(); ++o)
        sum.column[o % 16] = (unsigned char)(sum.column[o % 16] + image[o]);
    size_t start = image.size() + 256;
    for (size_t i = 0; i < payload.size() / 16 * 16; ++i)
        sum.column[(start + i) % 16] = (unsigned char)(sum.column[(start + i) % 16] + payload[i]);
    return sum;
}

// A package: image, separator block (filler deliberately not zero), payload.
struct Package {
    Bytes image;
    Bytes payload;
    Bytes file;
    size_t separator() const { return image.size(); }
    size_t payloadStart() const { return image.size() + 256; }
};

Package MakePackage(size_t imageSize, size_t payloadSize)
{
    Package package;
    package.image = Pattern(imageSize, 1);
    package.payload = Pattern(payloadSize, 2);
    Bytes block(256, 0xA5);
    for (int i = 0; i < 19; ++i)
        block[i] = (unsigned char)kSeparatorText[i];
    unsigned total = (unsigned)(imageSize + 256 + payloadSize);
    for (int i = 0; i < 4; ++i)
        block[24 + i] = (unsigned char)(total >> (8 * i));
    PackageChecksum sum = ReferenceChecksum(package.image, package.payload);
    for (int i = 0; i < 16; ++i)
        block[239 + i] = sum.column[i];
    package.file = package.image;
    package.file.insert(package.file.end(), block.begin(), block.end());
    package.file.insert(package.file.end(), package.payload.begin(), package.payload.end());
    return package;
}

void SetStoredLength(Package &package, unsigned total)
{
    for (int i = 0; i < 4; ++i)
        package.file[package.separator() + 24 + i] = (unsigned char)(total >> (8 * i));
}

void SetStoredChecksum(Package &package, const PackageChecksum &sum)
{
    for (int i = 0; i < 16; ++i)
        package.file[package.separator() + 239 + i] = sum.column[i];
}

// How a row changes the intact package before it is read.
enum Edit {
    kIntact,
    kCut,                // file cut to `at` bytes
    kFlipImage,          // image byte `at` changed
    kFlipPayload,        // payload byte `at` changed (the expected output changes with it)
    kFlipFiller,         // separator block byte `at` changed
    kAppend,             // `at` bytes appended after the stored length
    kStoredEndOfBlock,   // stored length S + 256, stored checksum of the image alone if at == 1
    kStoredLength,       // stored length `at`, below the end of the separator block
    kSeparatorNotEnded,  // byte 18 of the separator block not zero
    kNoSeparator,        // the image alone: a plain executable
};

// What the output file must hold afterwards.
enum Output {
    kNoFile,
    kEmpty,
    kPayload,            // the (edited) payload, whole
    kPayloadPrefix,      // the payload bytes that are still in the cut file
    kRestOfFile,         // everything after the separator block
    kWritten,            // the first `limit` payload bytes (short write)
};

enum Subject { kNone, kPackagePath, kOutputPath };

struct Row {
    const char *name;
    size_t imageSize;
    size_t payloadSize;
    Edit edit;
    long at;
    int fault;           // SEAM_FAULT_*: on the package for OPEN_READ, else on the output
    unsigned long limit;
    int error;           // ERROR_COUNT: success
    Subject subject;
    Output output;
};

const int kOk = ERROR_COUNT;

std::vector<Row> Rows()
{
    std::vector<Row> rows = {
        {"intact", 1024, 5000, kIntact, 0, 0, 0, kOk, kNone, kPayload},
        {"payload 0", 512, 0, kIntact, 0, 0, 0, kOk, kNone, kEmpty},
        {"payload 1", 512, 1, kIntact, 0, 0, 0, kOk, kNone, kPayload},
        {"payload 15", 512, 15, kIntact, 0, 0, 0, kOk, kNone, kPayload},
        {"payload 16", 512, 16, kIntact, 0, 0, 0, kOk, kNone, kPayload},
        {"payload 17", 512, 17, kIntact, 0, 0, 0, kOk, kNone, kPayload},
        {"payload 255", 512, 255, kIntact, 0, 0, 0, kOk, kNone, kPayload},
        {"payload 256", 512, 256, kIntact, 0, 0, 0, kOk, kNone, kPayload},
        {"payload 257", 512, 257, kIntact, 0, 0, 0, kOk, kNone, kPayload},
        {"image 0, separator first", 0, 300, kIntact, 0, 0, 0, kOk, kNone, kPayload},
        {"payload 3*256+214", 768, 3 * 256 + 214, kIntact, 0, 0, 0, kOk, kNone, kPayload},
        // Past two of the launcher's large reads, ending inside a third.
        {"payload 2 MiB+300", 1024, (2u << 20) + 300, kIntact, 0, 0, 0, kOk, kNone, kPayload},
        {"payload 2 MiB+300, byte in the second read", 1024, (2u << 20) + 300, kFlipPayload,
         (1u << 20) + 77, 0, 0, ER2305, kPackagePath, kPayload},
        {"unchecksummed tail: last byte", 768, 3 * 256 + 214, kFlipPayload, 3 * 256 + 213, 0, 0,
         kOk, kNone, kPayload},
        {"unchecksummed tail: first byte", 768, 3 * 256 + 214, kFlipPayload, 3 * 256 + 208, 0, 0,
         kOk, kNone, kPayload},
        {"last checksummed byte", 768, 3 * 256 + 214, kFlipPayload, 3 * 256 + 207, 0, 0, ER2305,
         kPackagePath, kPayload},
        {"payload 15 is never checksummed", 512, 15, kFlipPayload, 7, 0, 0, kOk, kNone, kPayload},
        {"image byte flipped", 1024, 5000, kFlipImage, 700, 0, 0, ER2305, kPackagePath, kPayload},
        {"first image byte flipped", 1024, 5000, kFlipImage, 0, 0, 0, ER2305, kPackagePath, kPayload},
        {"payload byte flipped", 1024, 5000, kFlipPayload, 4000, 0, 0, ER2305, kPackagePath,
         kPayload},
        {"filler byte 19 ignored", 1024, 5000, kFlipFiller, 19, 0, 0, kOk, kNone, kPayload},
        {"filler byte 255 ignored", 1024, 5000, kFlipFiller, 255, 0, 0, kOk, kNone, kPayload},
        {"stored checksum changed", 1024, 5000, kFlipFiller, 245, 0, 0, ER2305, kPackagePath,
         kPayload},
        {"bytes after the stored length", 1024, 5000, kAppend, 777, 0, 0, kOk, kNone, kPayload},
        {"one byte after the stored length", 1024, 16, kAppend, 1, 0, 0, kOk, kNone, kPayload},
        {"stored length = end of block, image checksum", 1024, 5000, kStoredEndOfBlock, 1, 0, 0,
         kOk, kNone, kEmpty},
        {"stored length = end of block, full checksum", 1024, 5000, kStoredEndOfBlock, 0, 0, 0,
         ER2305, kPackagePath, kEmpty},
        {"stored length inside the block: wraps", 1024, 5000, kStoredLength, 1024 + 100, 0, 0,
         ER2304, kPackagePath, kRestOfFile},
        {"stored length 0: wraps", 1024, 5000, kStoredLength, 0, 0, 0, ER2304, kPackagePath,
         kRestOfFile},
        {"separator text not ended by zero", 1024, 5000, kSeparatorNotEnded, 0, 0, 0, ER2302,
         kPackagePath, kEmpty},
        {"plain executable", 4096, 0, kNoSeparator, 0, 0, 0, ER2302, kPackagePath, kEmpty},
        {"plain executable, odd size", 4000, 0, kNoSeparator, 0, 0, 0, ER2302, kPackagePath, kEmpty},
        {"empty file", 0, 0, kNoSeparator, 0, 0, 0, ER2302, kPackagePath, kEmpty},
        {"package not opened", 1024, 5000, kIntact, 0, SEAM_FAULT_OPEN_READ, 0, ER2300,
         kPackagePath, kNoFile},
        {"payload file not created", 1024, 5000, kIntact, 0, SEAM_FAULT_CREATE, 0, ER2301,
         kOutputPath, kNoFile},
        {"write short at once", 1024, 5000, kIntact, 0, SEAM_FAULT_WRITE, 0, ER2303, kOutputPath,
         kWritten},
        {"write short inside a block", 1024, 5000, kIntact, 0, SEAM_FAULT_WRITE, 300, ER2303,
         kOutputPath, kWritten},
        {"write short at a block boundary", 1024, 5000, kIntact, 0, SEAM_FAULT_WRITE, 512, ER2303,
         kOutputPath, kWritten},
        {"write short in the last piece", 1024, 5000, kIntact, 0, SEAM_FAULT_WRITE, 4999, ER2303,
         kOutputPath, kWritten},
        {"write limit exactly the payload", 1024, 5000, kIntact, 0, SEAM_FAULT_WRITE, 5000, kOk,
         kNone, kPayload},
        {"short write beats a cut file", 1024, 5000, kCut, 1024 + 256 + 1000, SEAM_FAULT_WRITE,
         300, ER2303, kOutputPath, kWritten},
        {"short write beats a bad checksum", 1024, 5000, kFlipImage, 5, SEAM_FAULT_WRITE, 4000,
         ER2303, kOutputPath, kWritten},
    };

    // Cut at every multiple of 256 (and one byte short of the end), and inside the
    // separator block: before its 19th byte no separator, from it on too short.
    const size_t image = 1024, payload = 1000;
    const size_t end = image + 256 + payload;
    static std::vector<std::string> names;
    std::vector<long> cuts;
    for (size_t at = 0; at < end; at += 256)
        cuts.push_back((long)at);
    for (long inside : {1, 18, 19, 20, 24, 27, 28, 100, 238, 239, 254, 255})
        cuts.push_back((long)image + inside);
    cuts.push_back((long)end - 1);
    names.reserve(cuts.size());
    for (long at : cuts) {
        names.push_back("cut at " + std::to_string(at));
        Row row = {names.back().c_str(), image, payload, kCut, at, 0, 0, ER2304, kPackagePath,
                   kPayloadPrefix};
        if (at < (long)image + 19)
            row.error = ER2302;
        rows.push_back(row);
    }
    return rows;
}

class ContainerTest : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override
    {
        root = MakeTempFolder("container_test");
        SinkReset();
        SeamPosixClearFaults();
    }
    void TearDown() override
    {
        SeamPosixClearFaults();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// The package file a row reads, and the payload it must produce when the whole of it is
// written out.
void ApplyEdit(const Row &row, Package &package, Bytes &expectedPayload)
{
    expectedPayload = package.payload;
    switch (row.edit) {
    case kIntact:
        break;
    case kCut:
        package.file.resize((size_t)row.at);
        break;
    case kFlipImage:
        package.file[(size_t)row.at] ^= 0x40;
        break;
    case kFlipPayload:
        package.file[package.payloadStart() + (size_t)row.at] ^= 0x40;
        expectedPayload[(size_t)row.at] ^= 0x40;
        break;
    case kFlipFiller:
        package.file[package.separator() + (size_t)row.at] ^= 0x40;
        break;
    case kAppend: {
        Bytes extra = Pattern((size_t)row.at, 3);
        package.file.insert(package.file.end(), extra.begin(), extra.end());
        break;
    }
    case kStoredEndOfBlock:
        SetStoredLength(package, (unsigned)package.payloadStart());
        if (row.at == 1)
            SetStoredChecksum(package, ReferenceChecksum(package.image, Bytes()));
        break;
    case kStoredLength:
        SetStoredLength(package, (unsigned)row.at);
        break;
    case kSeparatorNotEnded:
        package.file[package.separator() + 18] = 'x';
        break;
    case kNoSeparator:
        package.file = package.image;
        break;
    }
}

Bytes ExpectedOutput(const Row &row, const Package &package, const Bytes &payload)
{
    switch (row.output) {
    case kNoFile:
    case kEmpty:
        return Bytes();
    case kPayload:
        return payload;
    case kPayloadPrefix: {
        size_t have = package.file.size() > package.payloadStart()
                          ? package.file.size() - package.payloadStart() : 0;
        return Bytes(payload.begin(), payload.begin() + (long)have);
    }
    case kRestOfFile:
        return Bytes(package.file.begin() + (long)package.payloadStart(), package.file.end());
    case kWritten:
        return Bytes(payload.begin(), payload.begin() + (long)row.limit);
    }
    return Bytes();
}

// Ways of reading: the launcher's entry point (with its heap buffer, and with the stack
// buffer it falls back on when the heap has no room), and the reader with larger buffers
// that must give the same results.
struct Way {
    const char *name;
    unsigned bufferSize;   // 0: ExtractPayload itself
    bool heapRefused;      // ExtractPayload's large buffer cannot be had
};
const Way kWays[] = {{"ExtractPayload", 0, false},
                     {"ExtractPayload without the heap", 0, true},
                     {"256", 256, false},
                     {"768", 768, false},
                     {"64 KiB", 65536, false}};

TEST_F(ContainerTest, TableOfPackages)
{
    std::vector<unsigned char> buffer(65536);
    for (const Row &row : Rows()) {
        for (const Way &way : kWays) {
            SCOPED_TRACE(std::string(row.name) + " (image " + std::to_string(row.imageSize) +
                         ", payload " + std::to_string(row.payloadSize) + ", edit " +
                         std::to_string(row.edit) + " at " + std::to_string(row.at) +
                         ", fault " + std::to_string(row.fault) + " limit " +
                         std::to_string(row.limit) + "), read by " + way.name);
            Package package = MakePackage(row.imageSize, row.payloadSize);
            Bytes payload;
            ApplyEdit(row, package, payload);
            fs::path packagePath = root / "setup package.exe";
            fs::path outputPath = root / "payload out.exe";
            WriteFile(packagePath, package.file);
            fs::remove(outputPath);
            SeamPosixClearFaults();
            if (row.fault)
                SeamPosixInjectFault(row.fault, row.fault == SEAM_FAULT_OPEN_READ
                                                    ? "setup package" : "payload out",
                                     row.limit);
            SinkReset();

            int result;
            PackageReading reading = {};
            if (way.bufferSize == 0) {
                SeamPosixAllocationLimit(way.heapRefused ? EXTRACT_READ_SIZE - 1 : 0);
                result = ExtractPayload(outputPath.c_str(), packagePath.c_str(), nullptr);
                SeamPosixAllocationLimit(0);
            } else {
                reading.readBuffer = buffer.data();
                reading.readBufferSize = way.bufferSize;
                result = ReadPackage(outputPath.c_str(), packagePath.c_str(), &reading);
            }
            SeamPosixClearFaults();

            // The launcher's call shows one box; the reader itself shows none and says what
            // went wrong and about which file.
            const CapturedReport *report = SinkCaptured();
            if (row.error == kOk) {
                EXPECT_EQ(result, 1);
                EXPECT_EQ(report->count, 0u) << report->code << " " << report->text;
            } else if (way.bufferSize == 0) {
                EXPECT_EQ(result, 0);
                ASSERT_EQ(report->count, 1u);
                EXPECT_STREQ(report->code, kErrorMessages[row.error].code);
                std::string subject =
                    row.subject == kOutputPath ? outputPath.string() : packagePath.string();
                EXPECT_EQ(std::string(report->text),
                          subject + "\n\n" + kErrorMessages[row.error].englishText);
            } else {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(report->count, 0u) << report->code << " " << report->text;
                EXPECT_EQ(reading.error, row.error);
                std::string subject =
                    row.subject == kOutputPath ? outputPath.string() : packagePath.string();
                ASSERT_NE(reading.errorSubject, nullptr);
                EXPECT_EQ(std::string(reading.errorSubject), subject);
            }
            if (row.output == kNoFile) {
                EXPECT_FALSE(fs::exists(outputPath));
            } else {
                ASSERT_TRUE(fs::exists(outputPath));
                Bytes expected = ExpectedOutput(row, package, payload);
                Bytes actual = ReadFile(outputPath);
                EXPECT_EQ(actual.size(), expected.size());
                EXPECT_TRUE(actual == expected);
            }
        }
    }
}

// A file cut inside its separator block, after the text but before the length field. The
// bytes the read did not deliver still hold the image's last block, made here so that they
// would pass for a stored length equal to the bytes read and a matching checksum: taken
// from there, the package would be accepted with an empty payload.
TEST_F(ContainerTest, BlockCutBeforeItsFieldsIsShortWhateverTheBufferHeld)
{
    const unsigned imageSize = 512;
    for (unsigned cut = 19; cut < 28; ++cut) {
        SCOPED_TRACE("separator block cut to " + std::to_string(cut) + " bytes");
        Bytes image = Pattern(imageSize, 4);
        size_t last = imageSize - 256;
        for (int i = 0; i < 4; ++i)
            image[last + 24 + i] = (unsigned char)((imageSize + cut) >> (8 * i));
        for (int i = 0; i < 16; ++i)
            image[last + 239 + i] = 0;
        // Make every column of the image's checksum zero, through the first block.
        PackageChecksum sum = ReferenceChecksum(image, Bytes());
        for (int j = 0; j < 16; ++j)
            image[32 + j] = (unsigned char)(image[32 + j] - sum.column[j]);
        sum = ReferenceChecksum(image, Bytes());
        for (int j = 0; j < 16; ++j)
            ASSERT_EQ(sum.column[j], 0);
        Bytes file = image;
        file.insert(file.end(), kSeparatorText, kSeparatorText + 19);
        file.resize(imageSize + cut, 0xA5);

        fs::path packagePath = root / "setup.exe";
        fs::path outputPath = root / "payload.exe";
        WriteFile(packagePath, file);
        SinkReset();
        EXPECT_EQ(ExtractPayload(outputPath.c_str(), packagePath.c_str(), nullptr), 0);
        EXPECT_STREQ(SinkCaptured()->code, "ER2304");
        EXPECT_EQ(std::string(SinkCaptured()->text),
                  packagePath.string() + "\n\n" + kErrorMessages[ER2304].englishText);
        EXPECT_TRUE(fs::exists(outputPath));
        EXPECT_EQ(fs::file_size(outputPath), 0u);
    }
}

TEST_F(ContainerTest, ResultsDescribeTheIntactPackage)
{
    Package package = MakePackage(1280, 3 * 256 + 214);
    fs::path packagePath = root / "setup.exe";
    WriteFile(packagePath, package.file);
    PackageReading reading = {};
    ASSERT_EQ(ReadPackage(nullptr, packagePath.c_str(), &reading), 1);
    EXPECT_EQ(SinkCaptured()->count, 0u);
    EXPECT_EQ(reading.separatorFound, 1);
    EXPECT_EQ(reading.separatorOffset, 1280u);
    EXPECT_EQ(reading.separatorBytes, 256u);
    EXPECT_EQ(reading.storedLength, (unsigned)package.file.size());
    EXPECT_EQ(reading.copied, 3u * 256 + 214);
    EXPECT_EQ(reading.remaining, 0u);
    PackageChecksum expected = ReferenceChecksum(package.image, package.payload);
    EXPECT_TRUE(ChecksumEqual(&reading.storedChecksum, &expected));
    EXPECT_TRUE(ChecksumEqual(&reading.computedChecksum, &expected));
}

TEST_F(ContainerTest, CheckingWithoutOutputFindsWhatExtractionFinds)
{
    Package package = MakePackage(1024, 5000);
    package.file[1024 + 256 + 17] ^= 1;
    fs::path packagePath = root / "setup.exe";
    WriteFile(packagePath, package.file);
    PackageReading reading = {};
    EXPECT_EQ(ReadPackage(nullptr, packagePath.c_str(), &reading), 0);
    EXPECT_EQ(reading.error, ER2305);
    EXPECT_STREQ(reading.errorSubject, packagePath.c_str());
    EXPECT_EQ(reading.copied, 5000u);
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST_F(ContainerTest, WrappedLengthReportsTheShortfall)
{
    Package package = MakePackage(512, 1000);
    SetStoredLength(package, 100);
    fs::path packagePath = root / "setup.exe";
    WriteFile(packagePath, package.file);
    PackageReading reading = {};
    EXPECT_EQ(ReadPackage(nullptr, packagePath.c_str(), &reading), 0);
    EXPECT_EQ(reading.error, ER2304);
    EXPECT_EQ(reading.copied, 1000u);
    EXPECT_EQ(reading.remaining, 100u - 768u - 1000u);   // u32 arithmetic
}

TEST_F(ContainerTest, ProgressCountsEveryPayloadByte)
{
    Package package = MakePackage(512, 200000);
    fs::path packagePath = root / "setup.exe";
    WriteFile(packagePath, package.file);
    struct Seen {
        unsigned calls, last, remaining;
    } seen = {0, 0, 1};
    std::vector<unsigned char> buffer(65536);
    PackageReading reading = {};
    reading.readBuffer = buffer.data();
    reading.readBufferSize = (unsigned)buffer.size();
    reading.progress = [](void *context, unsigned copied, unsigned remaining) {
        Seen *s = (Seen *)context;
        EXPECT_GT(copied, s->last);
        s->calls++;
        s->last = copied;
        s->remaining = remaining;
    };
    reading.progressContext = &seen;
    EXPECT_EQ(ReadPackage((root / "out.exe").c_str(), packagePath.c_str(), &reading), 1);
    EXPECT_EQ(seen.last, 200000u);
    EXPECT_EQ(seen.remaining, 0u);
    EXPECT_GE(seen.calls, 3u);
}

TEST(ContainerLayout, SeparatorTextIsJoinedFromItsPieces)
{
    char text[SEPARATOR_BUFFER_SIZE];
    EXPECT_EQ(JoinSeparatorText(text), 18u);
    EXPECT_STREQ(text, kSeparatorText);
    const unsigned char bytes[] = {0x5C, 0x6C, 0x7A, 0x68, 0x5C, 0x73, 0x65, 0x6C, 0x66, 0x5C,
                                   0x65, 0x78, 0x74, 0x72, 0x61, 0x63, 0x74, 0x5C, 0x00};
    EXPECT_EQ(memcmp(text, bytes, sizeof bytes), 0);
}

TEST(ContainerLayout, SeparatorBlockNeedsAllNineteenBytes)
{
    char text[SEPARATOR_BUFFER_SIZE];
    JoinSeparatorText(text);
    unsigned char block[256] = {};
    memcpy(block, kSeparatorText, 19);
    block[19] = 0x77;
    EXPECT_EQ(IsSeparatorBlock(block, 256, text), 1);
    EXPECT_EQ(IsSeparatorBlock(block, 19, text), 1);
    EXPECT_EQ(IsSeparatorBlock(block, 18, text), 0);
    block[18] = 1;
    EXPECT_EQ(IsSeparatorBlock(block, 256, text), 0);
    block[18] = 0;
    block[3] = 'H';
    EXPECT_EQ(IsSeparatorBlock(block, 256, text), 0);
}

TEST(ContainerLayout, ChecksumAddsWholeGroupsByColumn)
{
    // Every column wraps modulo 256 on its own: all-0xFF and all-0x80 data make each
    // byte overflow into its neighbour if a sum ever carried across columns. The data
    // also starts at an odd address and the sum from a non-zero state.
    struct Case {
        unsigned count;
        int fill;  // -1: pattern
        unsigned char start;
    } cases[] = {{0, -1, 0},      {1, -1, 0},      {15, -1, 0},      {16, -1, 0},   {17, -1, 0},
                 {31, -1, 0},     {32, -1, 0},     {255, -1, 0},     {256, -1, 0},  {4096 + 7, -1, 0},
                 {256, 0xFF, 0x01}, {4096, 0xFF, 0xFF}, {512, 0x80, 0x80}, {48, 0x7F, 0x81}, {4096, -1, 0xC3}};
    for (const Case &c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count) + " fill " + std::to_string(c.fill) + " start " +
                     std::to_string(c.start));
        Bytes buffer = Pattern(c.count + 1, 9);
        if (c.fill >= 0)
            memset(buffer.data(), c.fill, buffer.size());
        const unsigned char *data = buffer.data() + 1;
        PackageChecksum sum;
        PackageChecksum expected;
        for (int j = 0; j < 16; ++j)
            sum.column[j] = expected.column[j] = (unsigned char)(c.start + 37 * j);
        ChecksumAdd(&sum, data, c.count);
        for (unsigned i = 0; i < c.count / 16 * 16; ++i)
            expected.column[i % 16] = (unsigned char)(expected.column[i % 16] + data[i]);
        EXPECT_EQ(memcmp(sum.column, expected.column, 16), 0);
    }
}

TEST(ContainerLayout, FilledSeparatorBlockHasTheFieldsAndZeroFiller)
{
    PackageChecksum sum;
    for (int i = 0; i < 16; ++i)
        sum.column[i] = (unsigned char)(0xF0 + i);
    unsigned char block[256];
    memset(block, 0xEE, sizeof block);
    FillSeparatorBlock(block, 0x12345678u, &sum);
    unsigned char expected[256] = {};
    memcpy(expected, kSeparatorText, 19);
    expected[24] = 0x78;
    expected[25] = 0x56;
    expected[26] = 0x34;
    expected[27] = 0x12;
    memcpy(expected + 239, sum.column, 16);
    EXPECT_EQ(memcmp(block, expected, 256), 0);
    EXPECT_EQ(ReadLittleEndian32(block + 24), 0x12345678u);
}

}  // namespace
