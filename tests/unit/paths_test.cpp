// The processor paths of the reader's sums: each path this machine has, on the same bytes
// as the plain one, against references of their own (column sums byte by byte, zlib's
// crc32). A path the machine lacks is reported as skipped.
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "container/container.h"
#include "common/common.h"
#include "platform/seam_posix.h"
#include "tests/unit/support.h"

namespace fs = std::filesystem;

namespace {

using namespace support;

struct PathCase {
    const char *name;
    unsigned paths;
};

void PrintTo(const PathCase &c, std::ostream *out)
{
    *out << c.name;
}

std::string PathName(const testing::TestParamInfo<PathCase> &info)
{
    return info.param.name;
}

// Skips unless the machine has every path of the case.
#define SKIP_WITHOUT(paths)                                                                  \
    do {                                                                                     \
        if ((DetectProcessorPaths() & (paths)) != (paths))                                   \
            GTEST_SKIP() << "this machine lacks the path (detected paths "                  \
                         << DetectProcessorPaths() << ")";                                   \
    } while (0)

// The column checksum by its definition: byte i of the data into column i mod 16, whole
// groups of 16 only.
void ReferenceColumns(PackageChecksum *sum, const unsigned char *data, unsigned count)
{
    for (unsigned i = 0; i < count / 16 * 16; ++i)
        sum->column[i % 16] = (unsigned char)(sum->column[i % 16] + data[i]);
}

PackageChecksum SeededSum(unsigned seed)
{
    PackageChecksum sum;
    for (unsigned j = 0; j < 16; ++j)
        sum.column[j] = (unsigned char)(seed * 37 + j * 11 + 0xF0);
    return sum;
}

std::string Hex(const PackageChecksum &sum)
{
    std::ostringstream out;
    out << std::hex;
    for (unsigned j = 0; j < 16; ++j)
        out << (unsigned)sum.column[j] << ' ';
    return out.str();
}

// 64 bytes of room before the data, so that every start alignment can be had.
struct Aligned {
    alignas(64) unsigned char bytes[64 + 70000];
    unsigned char *At(unsigned alignment) { return bytes + alignment; }
};

const PathCase kChecksumPaths[] = {
    {"plain", 0},
    {"mmx", CPU_PATH_MMX},
    {"sse2", CPU_PATH_SSE2},
};

class ChecksumPath : public testing::TestWithParam<PathCase> {};

// Lengths 0 to 300 at every start alignment 0..31, from a sum that is not zero.
TEST_P(ChecksumPath, EveryLengthAndAlignment)
{
    SKIP_WITHOUT(GetParam().paths);
    ChecksumAddFunction add = ChecksumAddFor(GetParam().paths);
    static Aligned buffer;
    Bytes data = Pattern(400, 3);
    for (unsigned alignment = 0; alignment < 32; ++alignment) {
        unsigned char *at = buffer.At(alignment);
        memcpy(at, data.data(), data.size());
        for (unsigned length = 0; length <= 300; ++length) {
            PackageChecksum expected = SeededSum(length), plain = expected, path = expected;
            ReferenceColumns(&expected, at, length);
            ChecksumAdd(&plain, at, length);
            add(&path, at, length);
            ASSERT_TRUE(ChecksumEqual(&path, &expected))
                << "alignment " << alignment << " length " << length << ": " << Hex(path)
                << "expected " << Hex(expected);
            ASSERT_TRUE(ChecksumEqual(&path, &plain)) << "alignment " << alignment
                                                      << " length " << length;
        }
    }
}

// As the reader adds them: 256-byte pieces, the last one short and its tail left out,
// each piece continuing the sum; and pieces of other multiples of 16 at odd addresses.
TEST_P(ChecksumPath, ContinuedAcrossPieces)
{
    SKIP_WITHOUT(GetParam().paths);
    ChecksumAddFunction add = ChecksumAddFor(GetParam().paths);
    static Aligned buffer;
    for (unsigned size : {0u, 15u, 256u, 1000u, 4096u, 65536u + 37u}) {
        for (unsigned piece : {16u, 48u, 256u, 4096u}) {
            unsigned char *at = buffer.At(size % 29 + 1);
            Bytes data = Pattern(size + 1, size + piece);
            memcpy(at, data.data(), size);
            PackageChecksum expected = SeededSum(7), path = expected;
            // The reference over the pieces' whole groups: only the last piece is short.
            ReferenceColumns(&expected, at, size / piece * piece);
            ReferenceColumns(&expected, at + size / piece * piece, size % piece);
            for (unsigned done = 0; done < size; done += piece)
                add(&path, at + done, size - done < piece ? size - done : piece);
            EXPECT_TRUE(ChecksumEqual(&path, &expected)) << "size " << size << " piece " << piece;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ChecksumPath, testing::ValuesIn(kChecksumPaths), PathName);

const PathCase kCrcPaths[] = {
    {"plain", 0},
    {"pclmul", CPU_PATH_PCLMUL},
    {"vpclmul", CPU_PATH_PCLMUL | CPU_PATH_VPCLMUL},
};

class CrcPath : public testing::TestWithParam<PathCase> {
protected:
    void SetUp() override { Crc32BuildTable(&table); }
    Crc32Table table;
};

// Lengths 0 to 300 at every alignment 0..31, from a zero and from a continued CRC.
TEST_P(CrcPath, EveryLengthAndAlignment)
{
    SKIP_WITHOUT(GetParam().paths);
    Crc32UpdateFunction update = Crc32UpdateFor(GetParam().paths);
    static Aligned buffer;
    Bytes data = ShiftedPattern(400, 5);
    for (unsigned alignment = 0; alignment < 32; ++alignment) {
        unsigned char *at = buffer.At(alignment);
        memcpy(at, data.data(), data.size());
        for (unsigned length = 0; length <= 300; ++length)
            for (unsigned seed : {0u, 0x9E3779B9u * (length + 1)}) {
                unsigned expected = (unsigned)crc32(seed, at, length);
                ASSERT_EQ(update(&table, seed, at, length), expected)
                    << "alignment " << alignment << " length " << length << " seed " << seed;
                ASSERT_EQ(Crc32Update(&table, seed, at, length), expected);
            }
    }
}

// Long runs (many folds) and the reader's 256-byte pieces, each continuing the CRC;
// bytes of all zeros and all ones too, where a wrong constant would still cancel out
// for some lengths.
TEST_P(CrcPath, LongRunsAndPieces)
{
    SKIP_WITHOUT(GetParam().paths);
    Crc32UpdateFunction update = Crc32UpdateFor(GetParam().paths);
    static Aligned buffer;
    for (int fill : {-1, 0x00, 0xFF}) {
        for (unsigned size : {4096u, 65536u + 37u}) {
            unsigned char *at = buffer.At(size % 13);
            Bytes data = fill < 0 ? Pattern(size, size) : Bytes(size, (unsigned char)fill);
            memcpy(at, data.data(), size);
            unsigned expected = (unsigned)crc32(0, at, size);
            EXPECT_EQ(update(&table, 0, at, size), expected) << "whole, size " << size;
            for (unsigned piece : {32u, 256u, 1000u}) {
                unsigned crc = 0;
                for (unsigned done = 0; done < size; done += piece)
                    crc = update(&table, crc, at + done, size - done < piece ? size - done : piece);
                EXPECT_EQ(crc, expected) << "fill " << fill << " size " << size << " piece " << piece;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, CrcPath, testing::ValuesIn(kCrcPaths), PathName);

// The flags the system itself reads from the processor.
std::set<std::string> CpuFlags()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("flags", 0) == 0) {
            std::istringstream words(line.substr(line.find(':') + 1));
            std::set<std::string> flags;
            for (std::string word; words >> word;)
                flags.insert(word);
            return flags;
        }
    return {};
}

TEST(ProcessorPaths, DetectionAgreesWithTheSystem)
{
#if defined(__x86_64__) || defined(__i386__)
    std::set<std::string> flags = CpuFlags();
    if (flags.empty())
        GTEST_SKIP() << "no flags line in /proc/cpuinfo";
    unsigned paths = DetectProcessorPaths();
    EXPECT_EQ((paths & CPU_PATH_MMX) != 0, flags.count("mmx") == 1);
    EXPECT_EQ((paths & CPU_PATH_SSE2) != 0, flags.count("sse2") == 1);
    EXPECT_EQ((paths & CPU_PATH_PCLMUL) != 0, flags.count("pclmulqdq") == 1);
    // The system lists AVX only where it saves YMM registers.
    EXPECT_EQ((paths & CPU_PATH_VPCLMUL) != 0,
              flags.count("pclmulqdq") && flags.count("avx") && flags.count("avx2") &&
                  flags.count("vpclmulqdq"));
#else
    EXPECT_EQ(DetectProcessorPaths(), 0u);
#endif
}

// A system that does not save XMM registers (Windows 95) gets no XMM path; MMX needs no
// help from the system.
TEST(ProcessorPaths, NoXmmPathWhereTheSystemDoesNotSaveThem)
{
    unsigned saved = DetectProcessorPaths();
    SeamPosixSetVectorRegistersSaved(0);
    unsigned unsaved = DetectProcessorPaths();
    SeamPosixSetVectorRegistersSaved(1);
    EXPECT_EQ(unsaved, saved & CPU_PATH_MMX);
}

void Put32(Bytes &bytes, size_t at, unsigned value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = (unsigned char)(value >> (8 * i));
}

// A package by the layout's definition: image, separator block with the columns and,
// when asked, the integrity record (zlib's CRC-32), payload.
Bytes MakePackage(const Bytes &image, const Bytes &payload, bool record)
{
    Bytes block(256, 0);
    memcpy(block.data(), "\\lzh\\self\\extract\\", 19);
    Put32(block, 24, (unsigned)(image.size() + 256 + payload.size()));
    PackageChecksum sum = {};
    ReferenceColumns(&sum, image.data(), (unsigned)image.size());
    ReferenceColumns(&sum, payload.data(), (unsigned)payload.size());
    memcpy(&block[239], sum.column, 16);
    if (record) {
        memcpy(&block[28], "IREC\x01\0\0\0", 8);
        // zlib takes a null buffer as a request for the initial value.
        uLong crc = crc32(0, image.data(), (uInt)image.size());
        if (!payload.empty())
            crc = crc32(crc, payload.data(), (uInt)payload.size());
        Put32(block, 36, (unsigned)crc);
        Put32(block, 40, (unsigned)crc32(0, &block[28], 12));
    }
    Bytes file = image;
    file.insert(file.end(), block.begin(), block.end());
    file.insert(file.end(), payload.begin(), payload.end());
    return file;
}

struct Barring {
    const char *name;
    unsigned barred;     // what the pass may not take
    unsigned taken;      // what it then takes, when the machine has it
};

void PrintTo(const Barring &c, std::ostream *out)
{
    *out << c.name;
}

std::string BarringName(const testing::TestParamInfo<Barring> &info)
{
    std::string name = info.param.name;
    for (char &c : name)
        if (c == '+')
            c = '_';
    return name;
}

const Barring kBarrings[] = {
    {"plain", CPU_PATH_ALL, 0},
    {"mmx", CPU_PATH_SSE2 | CPU_PATH_PCLMUL, CPU_PATH_MMX},
    {"sse2", CPU_PATH_MMX | CPU_PATH_PCLMUL, CPU_PATH_SSE2},
    {"pclmul", CPU_PATH_MMX | CPU_PATH_SSE2 | CPU_PATH_VPCLMUL, CPU_PATH_PCLMUL},
    {"sse2+pclmul", CPU_PATH_MMX | CPU_PATH_VPCLMUL, CPU_PATH_SSE2 | CPU_PATH_PCLMUL},
    // VPCLMUL never without PCLMUL, whose folding it uses for short runs.
    {"sse2_without_pclmul", CPU_PATH_MMX | CPU_PATH_PCLMUL, CPU_PATH_SSE2},
    {"sse2+pclmul+vpclmul", CPU_PATH_MMX, CPU_PATH_SSE2 | CPU_PATH_PCLMUL | CPU_PATH_VPCLMUL},
};

class ReaderPath : public testing::TestWithParam<Barring> {};

// Each path forced through the reader: the same results as the plain path and as the
// references, for sound and damaged packages with and without a record, with the
// launcher's 256-byte reads and with a large buffer at an odd address.
TEST_P(ReaderPath, SameResultsAsThePlainPath)
{
    const Barring &barring = GetParam();
    SKIP_WITHOUT(barring.taken);
    fs::path root = MakeTempFolder("paths_test");
    fs::path package = root / "setup.exe";
    static Aligned buffer;
    for (bool record : {false, true})
        for (unsigned payloadSize : {0u, 31u, 256u, 70000u + 9u})
            for (bool damaged : {false, true})
                for (unsigned readSize : {0u, 65536u}) {
                    Bytes image = Pattern(1024, 9), payload = Pattern(payloadSize, 10);
                    Bytes file = MakePackage(image, payload, record);
                    if (damaged && payloadSize >= 16)
                        file[1024 + 256 + payloadSize / 2] ^= 0x40;
                    WriteFile(package, file);
                    SCOPED_TRACE(std::string(record ? "record" : "no record") + ", payload " +
                                 std::to_string(payloadSize) + (damaged ? ", damaged" : "") +
                                 ", read size " + std::to_string(readSize));

                    PackageReading reading = {};
                    reading.barredPaths = barring.barred;
                    reading.readBuffer = readSize ? buffer.At(5) : nullptr;
                    reading.readBufferSize = readSize;
                    int sound = ReadPackage(nullptr, package.c_str(), &reading);
                    EXPECT_EQ(reading.paths, barring.taken);

                    PackageReading plain = {};
                    plain.barredPaths = CPU_PATH_ALL;
                    EXPECT_EQ(ReadPackage(nullptr, package.c_str(), &plain), sound);
                    EXPECT_EQ(plain.paths, 0u);
                    EXPECT_EQ(reading.error, plain.error);
                    EXPECT_TRUE(ChecksumEqual(&reading.computedChecksum, &plain.computedChecksum));
                    EXPECT_EQ(reading.computedCrc, plain.computedCrc);

                    // The references, over the bytes as the file holds them.
                    PackageChecksum expected = {};
                    ReferenceColumns(&expected, file.data(), 1024);
                    ReferenceColumns(&expected, file.data() + 1280, payloadSize);
                    EXPECT_TRUE(ChecksumEqual(&reading.computedChecksum, &expected));
                    uLong crc = crc32(0, file.data(), 1024);
                    if (record)
                        crc = crc32(crc, file.data() + 1280, payloadSize);
                    EXPECT_EQ(reading.computedCrc, (unsigned)crc);
                    EXPECT_EQ(sound, !damaged || payloadSize < 16);
                    EXPECT_EQ(reading.error, sound ? ERROR_COUNT : ER2305);
                }
    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Paths, ReaderPath, testing::ValuesIn(kBarrings), BarringName);

// Left to itself the reader takes the widest checksum path and the widest CRC folding.
TEST(ProcessorPaths, ReaderTakesTheFastestPathsByItself)
{
    fs::path root = MakeTempFolder("paths_test");
    WriteFile(root / "setup.exe", MakePackage(Pattern(512, 1), Pattern(100, 2), true));
    PackageReading reading = {};
    EXPECT_EQ(ReadPackage(nullptr, (root / "setup.exe").c_str(), &reading), 1);
    unsigned available = DetectProcessorPaths();
    unsigned checksum = available & CPU_PATH_SSE2 ? CPU_PATH_SSE2 : available & CPU_PATH_MMX;
    EXPECT_EQ(reading.paths, checksum | (available & (CPU_PATH_PCLMUL | CPU_PATH_VPCLMUL)));
    fs::remove_all(root);
}

}  // namespace
