// The integrity record: packages made here byte by byte, the record's CRC by zlib's crc32;
// the reader must accept exactly what the record (or, without one, the column checksum)
// allows, and the package builder must write the same bytes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "container/container.h"
#include "common/common.h"
#include "platform/sink_capture.h"
#include "tests/unit/support.h"

namespace fs = std::filesystem;

namespace {

using namespace support;

// Checks how ReadPackage judges a package that changed after it was put together, and what the
// record and the builder's output look like byte for byte. A package here is an image, a 256-byte
// block and a payload, in that order. MakeImage supplies the first part, MakePackage adds the rest
// with its sums, and ApplyEdit then alters the finished bytes, so the stored sums still describe
// the unedited package. ReferenceCrc has to be taken before an edit if it is to equal the stored
// CRC.
const char kSeparatorText[] = "\\lzh\\self\\extract\\";


// Stores the value low byte first, whatever the host's byte order: 0x0001D2A7 becomes A7 D2 01 00.
// The vector must already reach at + 4, since nothing here grows it.
void Put32(Bytes &bytes, size_t at, unsigned value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = (unsigned char)(value >> (8 * i));
}

// An unsigned PE image: "MZ", e_lfanew, "PE\0\0", the optional header's magic, CheckSum
// and certificate-table entry zero, the rest pattern.
struct Image {
    const char *name;
    unsigned header;       // e_lfanew
    unsigned magic;        // 0x10B PE32, 0x20B PE32+
    // The PE signature and the file header take 4 + 20 bytes, and CheckSum lies 64 bytes into the
    // optional header in both formats. With the header at 0x80 that is offset 216.
    size_t checksumAt() const { return header + 24 + 64; }
    // Entry 4 of the data directory, 8 bytes each: the directory starts 96 bytes into a PE32
    // optional header and 112 into a PE32+ one, so the entry is at 128 or 144. With the header at
    // 0x80 this gives offset 280 or 296.
    size_t directoryAt() const { return header + 24 + (magic == 0x10B ? 128 : 144); }
};

// With the header at 166, CheckSum occupies offsets 254 to 257, so a reader taking 256 bytes at a
// time must blank two bytes in one piece and two in the next.
const Image kImages[] = {
    {"PE32", 0x80, 0x10B},
    {"PE32, CheckSum across the first piece's end", 166, 0x10B},
    {"PE32+", 0x80, 0x20B},
};

// The size must cover directoryAt() + 8, which is 326 for the header at 166. The signing fields
// start as zero, so the column sums of an unsigned image gain nothing from them.
Bytes MakeImage(const Image &image, size_t size)
{
    Bytes bytes = Pattern(size, 7);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    Put32(bytes, 0x3C, image.header);
    memcpy(&bytes[image.header], "PE\0\0", 4);
    bytes[image.header + 24] = (unsigned char)image.magic;
    bytes[image.header + 25] = (unsigned char)(image.magic >> 8);
    Put32(bytes, image.checksumAt(), 0);
    Put32(bytes, image.directoryAt(), 0);
    Put32(bytes, image.directoryAt() + 4, 0);
    return bytes;
}

// zlib's CRC-32 of the image with the 12 signing bytes as zero, then the whole payload.
unsigned ReferenceCrc(const Image &image, Bytes file, size_t imageSize, size_t payloadSize)
{
    // The file is a by-value copy, so blanking the fields leaves the caller's package as it was.
    memset(&file[image.checksumAt()], 0, 4);
    memset(&file[image.directoryAt()], 0, 8);
    uLong crc = crc32(0, file.data(), (uInt)imageSize);
    // Continues the image's CRC past the 256-byte block, which therefore never enters it. The
    // block must already be in the file, though its contents may still change.
    return (unsigned)crc32(crc, file.data() + imageSize + 256, (uInt)payloadSize);
}

enum RecordKind { kNoRecord, kRecord, kDamagedRecord, kVersion2Record };

// The package by the layout's definition; filler zero, as the builder writes it.
Bytes MakePackage(const Image &image, size_t imageSize, const Bytes &payload, RecordKind kind)
{
    Bytes file = MakeImage(image, imageSize);
    Bytes block(256, 0);
    // Copies 19 bytes: 18 characters and the terminating zero.
    memcpy(block.data(), kSeparatorText, 19);
    Put32(block, 24, (unsigned)(imageSize + 256 + payload.size()));
    // Byte o is added to column o mod 16, wrapping at 256; the columns fill block bytes 239 to
    // 254.
    for (size_t o = 0; o < imageSize; ++o)
        block[239 + o % 16] = (unsigned char)(block[239 + o % 16] + file[o]);
    // The payload starts again at column 0 and only whole groups count: of 1238 bytes, 1232 are
    // added and the last 6 are left out.
    for (size_t i = 0; i < payload.size() / 16 * 16; ++i)
        block[239 + i % 16] = (unsigned char)(block[239 + i % 16] + payload[i]);
    file.insert(file.end(), block.begin(), block.end());
    file.insert(file.end(), payload.begin(), payload.end());
    if (kind != kNoRecord) {
        unsigned char *record = &file[imageSize + 28];
        memcpy(record, "IREC", 4);
        record[4] = kind == kVersion2Record ? 2 : 1;
        // The content CRC must be in place before the next line, because the record's own CRC
        // covers its first 12 bytes: tag, version and this value.
        Put32(file, imageSize + 36, ReferenceCrc(image, file, imageSize, payload.size()));
        Put32(file, imageSize + 40, (unsigned)crc32(0, record, 12));
        // Flipped after the record's own CRC was stored, so the two no longer agree. The version 2
        // record, by contrast, carries a correct CRC of its own.
        if (kind == kDamagedRecord)
            record[9] ^= 0x01;
    }
    return file;
}

enum Edit { kIntact, kSigningFields, kImageByte, kPayloadByte, kSwapBlocks, kLastGroup };

void ApplyEdit(Edit edit, const Image &image, size_t imageSize, Bytes &file)
{
    size_t payload = imageSize + 256;
    switch (edit) {
    case kIntact:
        break;
    case kSigningFields:   // what signing writes inside the image
        // These writes also shift the column sums, which is why a signed package without a usable
        // record is refused: the low byte 0xD0 of the table size alone moves one column.
        Put32(file, image.checksumAt(), 0x0001D2A7);
        Put32(file, image.directoryAt(), (unsigned)file.size());
        Put32(file, image.directoryAt() + 4, 0x5D0);
        break;
    case kImageByte:
        // Lies 48 bytes before CheckSum, so it is outside the blanked fields and both the CRC and
        // the columns notice it.
        file[image.header + 40] ^= 0x20;
        break;
    case kPayloadByte:
        file[payload + 300] ^= 0x01;
        break;
    case kSwapBlocks:      // the column checksum cannot tell
        // Exchanges payload bytes 0 to 255 with 512 to 767. The distance is a multiple of 16, so
        // every byte stays in its column and the sums are equal, while a CRC depends on order. The
        // payload must hold at least 768 bytes.
        std::swap_ranges(file.begin() + (long)payload, file.begin() + (long)payload + 256,
                         file.begin() + (long)payload + 512);
        break;
    case kLastGroup:       // the payload's last partial group of 16
        file[file.size() - 1] ^= 0x40;
        break;
    }
}

class IntegrityTest : public ::testing::Test {
protected:
    fs::path root;
    void SetUp() override
    {
        root = MakeTempFolder("integrity_test");
    }
    void TearDown() override
    {
        // With an error code passed in, a failed removal is ignored instead of throwing out of the
        // teardown.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// A multiple of 256, so the block starts on a piece boundary when the file is read in 256-byte
// pieces.
const size_t kImageSize = 1024;
const size_t kPayloadSize = 4 * 256 + 214;   // a last group of 6 bytes

TEST_F(IntegrityTest, RecordDecidesWhereItIsSound)
{
    struct Row {
        const char *name;
        Edit edit;
        RecordKind record;
        int error;   // ERROR_COUNT: accepted
    } rows[] = {
        {"intact, record", kIntact, kRecord, ERROR_COUNT},
        {"intact, no record", kIntact, kNoRecord, ERROR_COUNT},
        {"signing fields, record", kSigningFields, kRecord, ERROR_COUNT},
        {"signing fields, no record", kSigningFields, kNoRecord, ER2305},
        {"image byte, record", kImageByte, kRecord, ER2305},
        {"payload byte, record", kPayloadByte, kRecord, ER2305},
        {"payload byte, no record", kPayloadByte, kNoRecord, ER2305},
        {"blocks swapped, record", kSwapBlocks, kRecord, ER2305},
        {"blocks swapped, no record", kSwapBlocks, kNoRecord, ERROR_COUNT},
        {"last group, record", kLastGroup, kRecord, ER2305},
        {"last group, no record", kLastGroup, kNoRecord, ERROR_COUNT},
        // A record that is damaged or of another version counts as absent.
        {"blocks swapped, damaged record", kSwapBlocks, kDamagedRecord, ERROR_COUNT},
        {"signing fields, damaged record", kSigningFields, kDamagedRecord, ER2305},
        {"blocks swapped, version 2", kSwapBlocks, kVersion2Record, ERROR_COUNT},
        {"signing fields, version 2", kSigningFields, kVersion2Record, ER2305},
    };
    Bytes payload = Pattern(kPayloadSize, 3);
    Bytes buffer(65536);
    fs::path packagePath = root / "setup.exe";
    for (const Image &image : kImages) {
        for (const Row &row : rows) {
            Bytes file = MakePackage(image, kImageSize, payload, row.record);
            // Taken before the edit, so it is what the record stores even in rows where the
            // contents are then changed.
            unsigned expectedCrc = ReferenceCrc(image, file, kImageSize, kPayloadSize);
            ApplyEdit(row.edit, image, kImageSize, file);
            WriteFile(packagePath, file);
            // The verdict and the sums must not depend on the read size or on recordAlone, so
            // every row runs in all four combinations.
            for (unsigned readSize : {256u, 65536u})
            for (int alone : {0, 1}) {
                SCOPED_TRACE(std::string(image.name) + ": " + row.name + ", reads of " +
                             std::to_string(readSize) + (alone ? ", record alone" : ""));
                PackageReading reading = {};
                reading.readBuffer = buffer.data();
                reading.readBufferSize = readSize;
                reading.recordAlone = alone;
                SinkReset();
                int sound = ReadPackage((root / "out.exe").c_str(), packagePath.c_str(), &reading);
                EXPECT_EQ(sound, row.error == ERROR_COUNT);
                EXPECT_EQ(reading.error, row.error);
                // ReadPackage hands its verdict back through the reading; nothing may reach the
                // sink, even for a refused package.
                EXPECT_EQ(SinkCaptured()->count, 0u);
                // The record's state follows from the record alone: it stays valid when the image
                // or payload was edited, and only the CRC comparison then fails.
                int record = row.record == kRecord ? RECORD_VALID
                             : row.record == kNoRecord ? RECORD_NONE : RECORD_IGNORED;
                EXPECT_EQ(reading.record, record);
                if (row.record == kRecord) {
                    EXPECT_EQ(reading.storedCrc, expectedCrc);
                    // Signing leaves the computed CRC unchanged because those 12 bytes count as
                    // zero.
                    if (row.edit == kIntact || row.edit == kSigningFields) {
                        EXPECT_EQ(reading.computedCrc, expectedCrc);
                    }
                }
                // The payload is written out as the file holds it, edits included, also when the
                // package is refused.
                EXPECT_TRUE(ReadFile(root / "out.exe") ==
                            Bytes(file.begin() + (long)kImageSize + 256, file.end()));
            }
        }
    }
    // The launcher's own call: a signed package runs.
    Bytes file = MakePackage(kImages[0], kImageSize, payload, kRecord);
    ApplyEdit(kSigningFields, kImages[0], kImageSize, file);
    // The block still states the unsigned length, 2518. Two bytes bring that to 2520, a multiple
    // of 8, and the 0x5D0 bytes match the size in the directory entry. None of this may count as
    // payload.
    file.resize(file.size() + 2 + 0x5D0, 0x30);   // alignment and a certificate table
    WriteFile(packagePath, file);
    SinkReset();
    EXPECT_EQ(ExtractPayload((root / "out.exe").c_str(), packagePath.c_str(), nullptr), 1);
    EXPECT_EQ(SinkCaptured()->count, 0u) << SinkCaptured()->text;
}

TEST_F(IntegrityTest, RecordLayoutAndItsOwnCrc)
{
    Crc32Table table;
    Crc32BuildTable(&table);
    unsigned char block[256];
    memset(block, 0x77, sizeof block);
    WriteIntegrityRecord(block, &table, 0xA1B2C3D4u);
    const unsigned char head[] = {'I', 'R', 'E', 'C', 1, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(memcmp(block + 28, head, 12), 0);
    EXPECT_EQ(ReadLittleEndian32(block + 40), (unsigned)crc32(0, block + 28, 12));
    // The record may touch only bytes 28 to 43 of the block.
    for (size_t i = 0; i < sizeof block; ++i)
        if (i < 28 || i >= 44) {
            ASSERT_EQ(block[i], 0x77) << "byte " << i << " outside the record";
        }
    unsigned crc = 0;
    EXPECT_EQ(ReadIntegrityRecord(block, &table, &crc), RECORD_VALID);
    EXPECT_EQ(crc, 0xA1B2C3D4u);
    // Changing one of the four tag bytes makes the record absent; changing any of the other 12
    // leaves a tag whose record fails its checks. Each byte is restored before the next is tried.
    for (size_t i = 28; i < 44; ++i) {
        block[i] ^= 0x08;
        EXPECT_EQ(ReadIntegrityRecord(block, &table, &crc), i < 32 ? RECORD_NONE : RECORD_IGNORED)
            << "byte " << i << " changed";
        block[i] ^= 0x08;
    }
}

// The builder writes, byte for byte, the package made above with zlib's CRC.
TEST_F(IntegrityTest, BuilderWritesTheRecordZlibComputes)
{
    // The builder is expected beside the running test binary, found through /proc, so the working
    // directory does not matter.
    fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "sfxpack";
    for (const Image &image : kImages) {
        // Covers no payload, one shorter than a group of 16, one with a partial last group, and
        // 70000 bytes, which is exactly 4375 groups.
        for (size_t payloadSize : {size_t(0), size_t(5), kPayloadSize, size_t(70000)}) {
            SCOPED_TRACE(std::string(image.name) + ", payload " + std::to_string(payloadSize));
            // 924 bytes, which the builder must fill up to 1024. The comparison relies on Pattern
            // giving the same leading bytes for both sizes.
            Bytes stub = MakeImage(image, kImageSize - 100);   // padded by the builder
            Bytes payload = Pattern(payloadSize, 11);
            WriteFile(root / "stub.exe", stub);
            WriteFile(root / "payload.exe", payload);
            // Removes the previous round's output, so a build that writes nothing cannot pass on
            // an old file.
            fs::remove(root / "setup.exe");
            std::string command = "cd '" + root.string() + "' && '" + program.string() +
                                  "' build --stub stub.exe --payload payload.exe -o setup.exe >/dev/null";
            ASSERT_EQ(system(command.c_str()), 0);
            Bytes expected = MakePackage(image, kImageSize, payload, kRecord);
            // MakePackage summed a full 1024-byte pattern, so once the tail is zeroed the content
            // CRC, then the record's CRC, and the columns all have to be worked out again.
            memset(&expected[kImageSize - 100], 0, 100);   // the zero padding of the stub
            Put32(expected, kImageSize + 36, ReferenceCrc(image, expected, kImageSize, payloadSize));
            Put32(expected, kImageSize + 40, (unsigned)crc32(0, &expected[kImageSize + 28], 12));
            // The column checksum over the padded image.
            for (int j = 0; j < 16; ++j)
                expected[kImageSize + 239 + j] = 0;
            for (size_t o = 0; o < kImageSize; ++o)
                expected[kImageSize + 239 + o % 16] += expected[o];
            for (size_t i = 0; i < payloadSize / 16 * 16; ++i)
                expected[kImageSize + 239 + i % 16] += payload[i];
            Bytes built = ReadFile(root / "setup.exe");
            // Stops here on a size mismatch, since the loop below indexes both vectors by the
            // built size.
            ASSERT_EQ(built.size(), expected.size());
            for (size_t i = 0; i < built.size(); ++i)
                ASSERT_EQ(built[i], expected[i]) << "at offset " << i;
        }
    }
}

}  // namespace
