/* tests/unit/archive_lzma_test.cpp: our LZMA1 and x86-filter decoder against liblzma:
 * streams liblzma made from random, repetitive and real executable data decode to the
 * same bytes, in any piece size; damaged streams fail cleanly. */
#include <gtest/gtest.h>
#include <lzma.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/pack.h"
#include "tests/unit/support.h"

namespace {

using support::Bytes;
using support::ReadFile;

struct Input {
    const Bytes *packed;
    size_t at;
    size_t step;     /* bytes handed over per fill */
};

int FillFromVector(void *context, const unsigned char **next, const unsigned char **end)
{
    Input *input = static_cast<Input *>(context);
    if (input->at >= input->packed->size())
        return 0;
    size_t count = std::min(input->step, input->packed->size() - input->at);
    *next = input->packed->data() + input->at;
    *end = *next + count;
    input->at += count;
    return 1;
}

Bytes Pack(const Bytes &data, unsigned dictionary, bool x86, unsigned properties = PACK_DEFAULT_PROPERTIES)
{
    unsigned char *packed = nullptr;
    unsigned long size = PackBuffer(data.data(), data.size(), dictionary, x86, 6, properties, &packed);
    Bytes result(packed, packed + size);
    free(packed);
    EXPECT_GT(size, 0u);
    return result;
}

/* Decodes packed as an archive stream of unpacked bytes, taking output in pieces of
 * piece bytes and input in pieces of step bytes. false when the stream is damaged. */
/* The header fields the stream reads. */
ArchiveHeader StreamHeader(unsigned long long unpacked, unsigned dictionary, bool x86,
                           unsigned properties = PACK_DEFAULT_PROPERTIES)
{
    ArchiveHeader header = {};
    header.properties = properties;
    header.filter = x86 ? ARCHIVE_FILTER_X86 : ARCHIVE_FILTER_NONE;
    header.dictionarySize = dictionary;
    header.unpackedSize = unpacked;
    return header;
}

bool Unpack(const Bytes &packed, unsigned long long unpacked, unsigned dictionary, bool x86,
            size_t piece, size_t step, Bytes *out, unsigned properties = PACK_DEFAULT_PROPERTIES,
            bool ahead = false)
{
    ArchiveHeader header = StreamHeader(unpacked, dictionary, x86, properties);
    header.packedSize = (unsigned)packed.size();
    Input input = {&packed, 0, step};
    /* Exactly the declared size, so ASan sees any write past the dictionary. */
    Bytes window(dictionary);
    UnpackStream *stream = new UnpackStream;
    bool ok = UnpackInit(stream, &header, window.data(), FillFromVector, &input) != 0;
    if (ok && ahead)
        UnpackStartAhead(stream);
    out->clear();
    Bytes chunk(piece);
    while (ok && out->size() < unpacked) {
        size_t count = std::min<unsigned long long>(piece, unpacked - out->size());
        ok = UnpackRead(stream, chunk.data(), (unsigned)count) != 0;
        if (ok)
            out->insert(out->end(), chunk.begin(), chunk.begin() + count);
        /* A failed stream stays failed: the next read fails too, and at once. */
        else
            EXPECT_EQ(UnpackRead(stream, chunk.data(), 1), 0);
    }
    if (ahead)
        UnpackStopAhead(stream);
    delete stream;
    return ok;
}

Bytes Random(size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    Bytes data(size);
    for (auto &b : data)
        b = (unsigned char)generator();
    return data;
}

/* Words from a small vocabulary: long matches, all distances, rep matches. */
Bytes Text(size_t size, unsigned seed)
{
    static const char *const kWords[] = {"setup ", "launcher ", "extract ", "folder ", "the ",
                                         "archive\r\n", "0123456789", "\t", "window ", "A"};
    std::mt19937 generator(seed);
    Bytes data;
    while (data.size() < size) {
        const char *word = kWords[generator() % 10];
        data.insert(data.end(), word, word + strlen(word));
    }
    data.resize(size);
    return data;
}

/* liblzma's own raw decoder, to make sure the reference agrees with the original. */
Bytes LiblzmaDecode(const Bytes &packed, size_t size, unsigned dictionary, bool x86,
                    unsigned properties = PACK_DEFAULT_PROPERTIES)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    options.dict_size = dictionary;
    unsigned lc, lp, pb;
    EXPECT_TRUE(LzmaSplitProperties((unsigned char)properties, &lc, &lp, &pb));
    options.lc = lc;
    options.lp = lp;
    options.pb = pb;
    lzma_filter filters[3] = {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA1, &options},
                              {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    Bytes out(size + 1);
    EXPECT_EQ(lzma_raw_decoder(&stream, x86 ? filters : filters + 1), LZMA_OK);
    stream.next_in = packed.data();
    stream.avail_in = packed.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
    out.resize(stream.total_out);
    lzma_end(&stream);
    return out;
}

struct Case {
    const char *name;
    Bytes data;
    unsigned dictionary;
    bool x86;
};

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    Bytes repeated = Random(3000, 7);
    Bytes aroundWindow = Text(20000, 3);
    /* The same block again just inside and just beyond a 4 KiB window. */
    aroundWindow.insert(aroundWindow.end(), aroundWindow.end() - 4096, aroundWindow.end());
    aroundWindow.insert(aroundWindow.end(), aroundWindow.end() - 4095, aroundWindow.end());
    cases.push_back({"empty", {}, 4096, false});
    cases.push_back({"one byte", {0x41}, 4096, false});
    cases.push_back({"one byte x86", {0xE8}, 4096, true});
    cases.push_back({"five bytes x86", {0xE8, 1, 0, 0, 0}, 4096, true});
    cases.push_back({"random 100k", Random(100000, 1), 1 << 16, false});
    cases.push_back({"text 300k", Text(300000, 2), 1 << 20, false});
    cases.push_back({"window-1", Text(4095, 4), 4096, false});
    cases.push_back({"window", Text(4096, 5), 4096, false});
    cases.push_back({"window+1", Text(4097, 6), 4096, false});
    cases.push_back({"matches at the window's edge", aroundWindow, 4096, false});
    Bytes runs(70000, 0);
    for (size_t i = 0; i < runs.size(); i += 997)
        runs[i] = (unsigned char)i;
    cases.push_back({"long runs", runs, 1 << 16, false});
    Bytes calls = Random(50000, 9);
    for (size_t i = 0; i + 5 < calls.size(); i += 13) {
        calls[i] = (i & 1) ? 0xE8 : 0xE9;
        calls[i + 4] = (i & 2) ? 0x00 : 0xFF;
    }
    cases.push_back({"synthetic calls x86", calls, 1 << 16, true});
    static const char *const kExecutables[] = {
        "/usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll",
        "/usr/lib/i386-linux-gnu/wine/i386-windows/user32.dll",
        "/usr/lib/i386-linux-gnu/wine/i386-windows/cmd.exe",
        "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernelbase.dll",
    };
    for (const char *path : kExecutables) {
        Bytes data = ReadFile(path);
        /* Their first 1.5 MiB: code, relocations and tables are all there. */
        if (data.size() > (3u << 19))
            data.resize(3u << 19);
        if (!data.empty()) {
            cases.push_back({path, data, 1 << 20, true});
            cases.push_back({path, data, 1 << 16, false});
        }
    }
    /* A window that is no power of two: every wrap, and every match that reaches back
     * across the window's end, lands at an odd place. */
    Bytes code = ReadFile(kExecutables[0]);
    if (code.size() > 400000)
        code.resize(400000);
    if (!code.empty()) {
        code.insert(code.end(), aroundWindow.begin(), aroundWindow.end());
        cases.push_back({"kernel32 and text, window 70001", code, 70001, true});
    }
    return cases;
}

TEST(ArchiveLzma, DecodesWhatLiblzmaEncodes)
{
    std::vector<Case> cases = Cases();
    /* The executables are the real test of the x86 filter: insist that they were there. */
    ASSERT_GE(cases.size(), 16u) << "Wine's DLLs are missing";
    for (const Case &c : cases) {
        Bytes packed = Pack(c.data, c.dictionary, c.x86);
        ASSERT_EQ(LiblzmaDecode(packed, c.data.size(), c.dictionary, c.x86), c.data) << c.name;
        static const size_t kPieces[][2] = {{16384, 65536}, {1, 1}, {7, 3}, {4093, 100000}};
        for (const auto &piece : kPieces) {
            if (c.data.size() > 200000 && piece[0] < 100)
                continue;
            Bytes out;
            EXPECT_TRUE(Unpack(packed, c.data.size(), c.dictionary, c.x86, piece[0], piece[1], &out))
                << c.name << " piece " << piece[0] << " step " << piece[1];
            EXPECT_TRUE(out == c.data) << c.name << " piece " << piece[0] << " step " << piece[1]
                                       << ": " << out.size() << " bytes";
        }
    }
}

/* Every context and position split the decoder takes: the literal coders' size and the
 * position masks change with each. The packer's choice is only one of them. */
TEST(ArchiveLzma, DecodesEveryPropertiesSplit)
{
    struct Split {
        unsigned lc, lp, pb;
    } splits[] = {{3, 0, 2}, {2, 0, 0}, {0, 0, 0}, {4, 0, 4}, {0, 4, 4}, {1, 3, 1}, {2, 2, 3}, {0, 2, 2}};
    Bytes text = Text(120000, 21);
    Bytes calls = Random(60000, 22);
    for (size_t i = 0; i + 5 < calls.size(); i += 11)
        calls[i] = 0xE8;
    for (const Split &split : splits) {
        unsigned properties = (split.pb * 5 + split.lp) * 9 + split.lc;
        for (const Bytes *data : {&text, &calls}) {
            bool x86 = data == &calls;
            Bytes packed = Pack(*data, 1 << 16, x86, properties);
            ASSERT_EQ(LiblzmaDecode(packed, data->size(), 1 << 16, x86, properties), *data)
                << "lc " << split.lc << " lp " << split.lp << " pb " << split.pb;
            Bytes out;
            EXPECT_TRUE(Unpack(packed, data->size(), 1 << 16, x86, 4093, 777, &out, properties))
                << "lc " << split.lc << " lp " << split.lp << " pb " << split.pb;
            EXPECT_TRUE(out == *data) << "lc " << split.lc << " lp " << split.lp << " pb " << split.pb;
        }
    }
}

TEST(ArchiveLzma, DamagedStreamsFailWithoutOverrun)
{
    Bytes data = Text(40000, 11);
    Bytes packed = Pack(data, 1 << 16, false);
    Bytes out;
    /* Random bytes repeated 8000 bytes later: beyond a declared 4 KiB window. */
    Bytes far = Random(8000, 1);
    far.insert(far.end(), far.begin(), far.begin() + 8000);
    struct Row {
        const char *what;
        Bytes stream;
        unsigned long long unpacked;
        unsigned dictionary;
    } rows[] = {
        {"cut in half", Bytes(packed.begin(), packed.begin() + packed.size() / 2), data.size(), 1 << 16},
        {"only the first byte", Bytes(packed.begin(), packed.begin() + 1), data.size(), 1 << 16},
        {"first byte not zero", packed, data.size(), 1 << 16},
        {"more output than the stream holds", packed, data.size() + 1000, 1 << 16},
        {"distance beyond the declared window", Pack(far, 1 << 16, false), far.size(), 4096},
    };
    rows[2].stream[0] = 1;
    for (const Row &row : rows)
        for (bool ahead : {false, true})
            EXPECT_FALSE(Unpack(row.stream, row.unpacked, row.dictionary, false, 1000, 4096, &out,
                                PACK_DEFAULT_PROPERTIES, ahead))
                << row.what << (ahead ? ", decoded ahead" : "");

    /* Any single flipped byte: a clean failure or some output, never a fault (ASan). */
    for (size_t at = 0; at < packed.size(); at += 37) {
        Bytes flipped = packed;
        flipped[at] ^= 0x5A;
        Unpack(flipped, data.size(), 1 << 16, true, 4096, 512, &out);
    }
}

/* A stream written symbol by symbol with LZMA's own models and range coder, for what no
 * encoder makes: a distance that reaches before the first byte. Properties lc 2, lp 0,
 * pb 1 (PACK_DEFAULT_PROPERTIES); distances less one, below 4. */
class Handwritten {
public:
    void Literal(unsigned char byte)
    {
        Bit("isMatch" + Context(), 0);
        std::string model = "literal" + std::to_string(previous >> 6) + ".";
        unsigned m = 1;
        for (int i = 7; i >= 0; i--) {
            unsigned bit = (byte >> i) & 1;
            Bit(model + std::to_string(m), bit);
            m = m << 1 | bit;
        }
        previous = byte;
        state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
        position++;
    }
    void Match(unsigned length, unsigned distance)
    {
        Bit("isMatch" + Context(), 1);
        Bit("isRep" + std::to_string(state), 0);
        Bit("choice", 0);
        Tree("low" + std::to_string(position & 1) + ".", length - 2, 3);
        Tree("slot" + std::to_string(std::min(length - 2, 3u)) + ".", distance, 6);
        state = state < 7 ? 7 : 10;
        position += length;
    }
    /* One byte from the last distance, which is 0 at the start. */
    void ShortRepeat()
    {
        Bit("isMatch" + Context(), 1);
        Bit("isRep" + std::to_string(state), 1);
        Bit("isRepG0" + std::to_string(state), 0);
        Bit("isRep0Long" + Context(), 0);
        state = state < 7 ? 9 : 11;
        position++;
    }
    Bytes Finish()
    {
        for (int i = 0; i < 5; i++)
            ShiftLow();
        return out;
    }

private:
    std::map<std::string, unsigned> models;
    unsigned long long low = 0;
    unsigned range = 0xFFFFFFFFu;
    unsigned char cache = 0;
    unsigned long long cacheSize = 1;
    unsigned state = 0, position = 0, previous = 0;
    Bytes out;

    std::string Context() const { return std::to_string(state) + "." + std::to_string(position & 1); }
    void Bit(const std::string &model, unsigned bit)
    {
        unsigned &p = models.emplace(model, 1024).first->second;
        unsigned bound = (range >> 11) * p;
        if (bit) {
            low += bound;
            range -= bound;
            p -= p >> 5;
        } else {
            range = bound;
            p += (2048 - p) >> 5;
        }
        while (range < (1u << 24)) {
            range <<= 8;
            ShiftLow();
        }
    }
    void Tree(const std::string &model, unsigned value, unsigned bits)
    {
        unsigned m = 1;
        for (int i = (int)bits - 1; i >= 0; i--) {
            unsigned bit = (value >> i) & 1;
            Bit(model + std::to_string(m), bit);
            m = m << 1 | bit;
        }
    }
    void ShiftLow()
    {
        if ((unsigned)low < 0xFF000000u || (low >> 32)) {
            unsigned char carry = (unsigned char)(low >> 32), byte = cache;
            do {
                out.push_back((unsigned char)(byte + carry));
                byte = 0xFF;
            } while (--cacheSize);
            cache = (unsigned char)(low >> 24);
        }
        cacheSize++;
        low = (low & 0x00FFFFFFu) << 8;
    }
};

/* A match may reach back to the first byte decoded, and not one byte further: the
 * bound is exact, on either side. */
TEST(ArchiveLzma, DistancesReachNoFurtherThanTheBytesDecoded)
{
    struct Row {
        const char *what;
        void (*write)(Handwritten *);
        size_t size;            /* the bytes the symbols give */
        std::string expected;   /* empty: damaged */
    } rows[] = {
        {"two literals, then a match two back", [](Handwritten *w) { w->Literal('A'); w->Literal('B'); w->Match(2, 1); }, 4,
         "ABAB"},
        {"one literal, then a match two back", [](Handwritten *w) { w->Literal('A'); w->Match(2, 1); }, 3, ""},
        {"three literals, then a match four back",
         [](Handwritten *w) { w->Literal('A'); w->Literal('B'); w->Literal('C'); w->Match(3, 3); }, 6, ""},
        {"four literals, then a match four back",
         [](Handwritten *w) { w->Literal('A'); w->Literal('B'); w->Literal('C'); w->Literal('D'); w->Match(3, 3); }, 7,
         "ABCDABC"},
        {"one literal, then a byte one back", [](Handwritten *w) { w->Literal('A'); w->ShortRepeat(); }, 2, "AA"},
        {"a byte one back before any byte", [](Handwritten *w) { w->ShortRepeat(); }, 1, ""},
    };
    for (const Row &row : rows) {
        Handwritten writer;
        row.write(&writer);
        Bytes stream = writer.Finish();
        /* Exactly as many bytes as the symbols give: a decoder that let the match pass
         * would have nothing left to stumble over. */
        size_t size = row.size;
        for (bool ahead : {false, true}) {
            Bytes out;
            bool ok = Unpack(stream, size, 4096, false, 1, 1, &out, PACK_DEFAULT_PROPERTIES, ahead);
            EXPECT_EQ(ok, !row.expected.empty()) << row.what << (ahead ? ", decoded ahead" : "");
            if (ok) {
                EXPECT_EQ(std::string(out.begin(), out.end()), row.expected) << row.what;
            }
        }
    }
}

/* The decoder on a thread of its own hands over whole pieces: the same bytes as decoding
 * on the reader's thread for streams around the piece size, the same failure at the same
 * place, and it ends when the reader stops early. */
TEST(ArchiveLzma, DecodingAheadGivesTheSameBytesAndFailures)
{
    const size_t piece = UNPACK_PIECE_SIZE;
    Bytes mixed = Text(piece * 2, 5);
    Bytes noise = Random(piece + 7, 6);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    for (size_t size : {size_t(0), size_t(1), piece - 1, piece, piece + 1, mixed.size()}) {
        Bytes data(mixed.begin(), mixed.begin() + size);
        Bytes packed = Pack(data, 1 << 20, true);
        for (size_t read : {size_t(1000), piece * 3 / 2}) {
            Bytes out;
            EXPECT_TRUE(Unpack(packed, size, 1 << 20, true, read, 4096, &out, PACK_DEFAULT_PROPERTIES, true))
                << size << " bytes read " << read << " at a time";
            EXPECT_TRUE(out == data) << size << " bytes read " << read << " at a time";
        }
    }

    Bytes packed = Pack(mixed, 1 << 20, true);
    for (size_t at : {packed.size() / 3, packed.size() * 2 / 3, packed.size() - 10}) {
        Bytes flipped = packed;
        flipped[at] ^= 0x5A;
        Bytes here, ahead;
        bool hereOk = Unpack(flipped, mixed.size(), 1 << 20, true, 5000, 4096, &here);
        bool aheadOk = Unpack(flipped, mixed.size(), 1 << 20, true, 5000, 4096, &ahead,
                              PACK_DEFAULT_PROPERTIES, true);
        EXPECT_EQ(hereOk, aheadOk) << "byte " << at << " flipped";
        EXPECT_TRUE(here == ahead) << "byte " << at << " flipped: " << here.size() << " against " << ahead.size();
    }

    /* The reader stops while the decoder waits for a free slot: once the window (which
     * holds the whole stream) has the second piece's last bytes, the decoder has both
     * slots filled and only waits. Then the stop must still end it. */
    ArchiveHeader header = StreamHeader(mixed.size(), 1 << 20, false);
    Bytes plain = Pack(mixed, 1 << 20, false);
    header.packedSize = (unsigned)plain.size();
    Input input = {&plain, 0, 4096};
    Bytes window(header.dictionarySize);
    UnpackStream *stream = new UnpackStream;
    ASSERT_TRUE(UnpackInit(stream, &header, window.data(), FillFromVector, &input));
    UnpackStartAhead(stream);
    const volatile unsigned char *seen = window.data() + 2 * piece - 16;
    auto secondPieceDecoded = [&] {
        for (size_t i = 0; i < 16; i++)
            if (seen[i] != mixed[2 * piece - 16 + i])
                return false;
        return true;
    };
    ASSERT_NE(std::count(mixed.begin() + 2 * piece - 16, mixed.begin() + 2 * piece, 0), 16);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!secondPieceDecoded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(secondPieceDecoded());
    UnpackStopAhead(stream);
    delete stream;
}

TEST(ArchiveLzma, RejectsPropertiesOutOfRange)
{
    struct Row {
        unsigned char properties;
        int ok;
    } rows[] = {{93, 1}, {0, 1}, {4, 1}, {5, 0}, {9 * 4 + 0, 1}, {9 + 4, 0}, {225, 0}, {255, 0}};
    for (const Row &row : rows) {
        unsigned lc, lp, pb;
        EXPECT_EQ(LzmaSplitProperties(row.properties, &lc, &lp, &pb), row.ok) << int(row.properties);
    }
}

}  // namespace
