/* tests/i386/bit_decoder.cpp: the 386 bit decoder (built only for i386, so the native
 * tests never run it) against LZMA's bit decoding written plainly, on random states:
 * ranges below 2^24 (a byte comes in), pieces that end at that moment (the refill), an
 * input that has ended (zeros, and the decoder marked), every probability.
 * Built and run by tests/i386/run.py with g++ -m32 -march=i486 -Os, as the extractor is. */
#include "archive/lzma.cpp"

#include <cstdio>
#include <cstdlib>

#ifndef LZMA_BIT_I386
#error "built for i386 only: this is what it tests"
#endif

typedef struct Pieces {
    unsigned char bytes[4];
    unsigned count;     /* 0: the input has ended */
    unsigned calls;
} Pieces;

static int FillPieces(void *context, const unsigned char **next, const unsigned char **end)
{
    Pieces *pieces = (Pieces *)context;
    pieces->calls++;
    *next = pieces->bytes;
    *end = pieces->bytes + pieces->count;
    return pieces->count != 0;
}

static unsigned g_seed = 12345;

static unsigned Random(void)
{
    g_seed = g_seed * 1103515245u + 12345u;
    return (g_seed >> 8) ^ (g_seed << 13);
}

int main(void)
{
    static LzmaDecoder decoder;
    unsigned char input[2] = {0, 0};
    unsigned failures = 0;
    for (unsigned round = 0; round < 3000000 && failures < 10; round++) {
        /* Ranges across what a decoder holds, a fifth of them below 2^24 and a fifth at it; a code below
         * the range; a probability from 31 to 2017, as the models keep them. */
        unsigned kind = Random() % 5;
        unsigned range = kind == 0 ? (Random() | 1u << 31)
                         : kind == 1 ? ((Random() & 0xFFFFFFu) | 0x100u)
                         : kind == 2 ? 0xFFFFFFu + Random() % 2    /* either side of 2^24 */
                                     : (Random() | 0x1000000u);
        if (range == 0)
            range = 1;
        unsigned code = Random() % range;
        LzmaProbability p = (LzmaProbability)(31 + Random() % (2017 - 31 + 1));
        Pieces pieces;
        pieces.calls = 0;
        pieces.count = Random() % 3 == 0 ? 0 : 1 + Random() % 4;
        for (unsigned i = 0; i < 4; i++)
            pieces.bytes[i] = (unsigned char)Random();
        input[0] = (unsigned char)Random();
        /* The piece in hand: one byte left, or none (the refill). */
        int inHand = Random() % 2;
        decoder.inputEnded = 0;
        decoder.fill = FillPieces;
        decoder.fillContext = &pieces;
        RangeDecoder rc = {range, code, input, input + (inHand ? 1 : 0), &decoder};

        /* What LZMA's bit decoding gives. */
        unsigned wantRange = range, wantCode = code, wantCalls = 0;
        int wantEnded = 0;
        const unsigned char *wantNext = rc.next;
        if (wantRange < (1u << 24)) {
            unsigned byte;
            if (inHand) {
                byte = input[0];
                wantNext = input + 1;
            } else {
                wantCalls = 1;
                if (pieces.count) {
                    byte = pieces.bytes[0];
                    wantNext = pieces.bytes + 1;
                } else {
                    byte = 0;
                    wantEnded = 1;
                    wantNext = pieces.bytes;
                }
            }
            wantRange <<= 8;
            wantCode = (wantCode << 8) | byte;
        }
        unsigned bound = (wantRange >> 11) * p, wantBit;
        LzmaProbability wantP;
        if (wantCode < bound) {
            wantRange = bound;
            wantP = (LzmaProbability)(p + ((2048 - p) >> 5));
            wantBit = 0;
        } else {
            wantRange -= bound;
            wantCode -= bound;
            wantP = (LzmaProbability)(p - (p >> 5));
            wantBit = 1;
        }

        LzmaProbability gotP = p;
        unsigned gotBit = DecodeBit(&rc, &gotP);
        if (gotBit != wantBit || gotP != wantP || rc.range != wantRange || rc.code != wantCode ||
            pieces.calls != wantCalls || decoder.inputEnded != wantEnded || (!wantEnded && rc.next != wantNext)) {
            failures++;
            std::printf("range %08x code %08x p %u in hand %d piece %u: bit %u/%u p %u/%u range %08x/%08x "
                        "code %08x/%08x fills %u/%u ended %u/%u\n",
                        range, code, (unsigned)p, inHand, pieces.count, gotBit, wantBit, (unsigned)gotP,
                        (unsigned)wantP, rc.range, wantRange, rc.code, wantCode, pieces.calls, wantCalls,
                        (unsigned)decoder.inputEnded, (unsigned)wantEnded);
        }
    }
    std::printf("%s: %u differences\n", failures ? "FAILED" : "ok", failures);
    return failures ? 1 : 0;
}
