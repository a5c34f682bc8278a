// CRC-32: known check values, and pieces fed in any split give the one-shot result.
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "container/container.h"

namespace {

struct CrcCase {
    const char *text;
    unsigned expected;   // zlib.crc32 of the bytes
};

TEST(Crc32, MatchesZlibCheckValues)
{
    const CrcCase cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    Crc32Table table;
    Crc32BuildTable(&table);
    for (const CrcCase &c : cases)
        EXPECT_EQ(c.expected, Crc32Update(&table, 0, c.text, (unsigned)strlen(c.text))) << "text: " << c.text;
}

TEST(Crc32, PiecesGiveTheOneShotResult)
{
    Crc32Table table;
    Crc32BuildTable(&table);
    std::vector<unsigned char> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (unsigned char)(i * 7 + (i >> 3));
    unsigned whole = Crc32Update(&table, 0, data.data(), (unsigned)data.size());
    for (unsigned split : {0u, 1u, 15u, 16u, 255u, 256u, 999u, 1000u}) {
        unsigned crc = Crc32Update(&table, 0, data.data(), split);
        crc = Crc32Update(&table, crc, data.data() + split, (unsigned)data.size() - split);
        EXPECT_EQ(whole, crc) << "split at " << split;
    }
}

// Eight bytes a step and the byte-wise tail: every length and start alignment near the
// step's edges, against zlib itself.
TEST(Crc32, MatchesZlibForEveryLengthAndAlignment)
{
    Crc32Table table;
    Crc32BuildTable(&table);
    std::vector<unsigned char> data(4096 + 8);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (unsigned char)(i * 131 + (i >> 5) * 17 + 0xA5);
    for (unsigned start = 0; start < 8; ++start)
        for (unsigned length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 255u, 4096u}) {
            unsigned seed = 0x12345678u * (start + 1);
            EXPECT_EQ((unsigned)crc32(seed, data.data() + start, length),
                      Crc32Update(&table, seed, data.data() + start, length))
                << "start " << start << " length " << length;
        }
}

}  // namespace
