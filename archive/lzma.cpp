/* archive/lzma.cpp: raw LZMA1 decoding: range decoder, probability models, matches. */
#include "archive/lzma.h"

static const unsigned kTopValue = 1u << 24;
static const unsigned kModelBits = 11;
static const unsigned kMoveBits = 5;
static const LzmaProbability kHalf = 1 << (kModelBits - 1);
static const unsigned kEndMarker = 0xFFFFFFFFu;

int LzmaSplitProperties(unsigned char properties, unsigned *lc, unsigned *lp, unsigned *pb)
{
    unsigned value = properties;
    if (value >= 9 * 5 * 5)
        return 0;
    *lc = value % 9;
    value /= 9;
    *lp = value % 5;
    *pb = value / 5;
    return *lc + *lp <= LZMA_MAX_LC_PLUS_LP;
}

static void ResetModels(LzmaProbability *first, unsigned count)
{
    for (unsigned i = 0; i < count; i++)
        first[i] = kHalf;
}

int LzmaDecoderInit(LzmaDecoder *decoder, unsigned char properties, unsigned char *dictionary,
                    unsigned dictionarySize, LzmaFill fill, void *fillContext)
{
    unsigned lc, lp, pb;
    if (!LzmaSplitProperties(properties, &lc, &lp, &pb) || dictionarySize < LZMA_MIN_DICTIONARY ||
        !dictionary)
        return 0;
    /* Every model, the literal coders included, is one run of probabilities up to lc. */
    ResetModels(&decoder->isMatch[0][0],
                (unsigned)((LzmaProbability *)&decoder->literal[0x300u << (lc + lp)] -
                           &decoder->isMatch[0][0]));
    /* Everything from the state on starts at zero: the stream's progress. */
    for (unsigned char *at = (unsigned char *)&decoder->state; at < (unsigned char *)(&decoder->fillContext + 1); at++)
        *at = 0;
    decoder->lc = lc;
    decoder->lp = lp;
    decoder->pb = pb;
    decoder->dictionary = dictionary;
    decoder->dictionarySize = dictionarySize;
    decoder->range = 0xFFFFFFFFu;
    decoder->fill = fill;
    decoder->fillContext = fillContext;
    return 1;
}

/* The range coder's working state, kept in a local record of LzmaDecode whose address
 * never leaves this file's inlined routines, so that the compiler can hold it in
 * registers: the record itself would be reloaded after every byte stored, since a byte
 * store may alias any of its fields. */
typedef struct RangeDecoder {
    unsigned range, code;
    const unsigned char *next, *end;
    LzmaDecoder *decoder;
} RangeDecoder;

/* Refills the input; 0 at its end. Kept apart from the hot path. */
static int __attribute__((noinline)) Refill(RangeDecoder *rc)
{
    LzmaDecoder *d = rc->decoder;
    const unsigned char *next = 0, *end = 0;
    if (d->inputEnded || !d->fill(d->fillContext, &next, &end) || next == end) {
        d->inputEnded = 1;
        return 0;
    }
    rc->next = next;
    rc->end = end;
    return 1;
}

/* The next input byte; past the end, zeros with inputEnded set, which the caller turns
 * into "damaged" after the symbol. */
static inline unsigned NextByte(RangeDecoder *rc)
{
    if (rc->next == rc->end && !Refill(rc))
        return 0;
    return *rc->next++;
}

/* One bit under a probability, without a branch on the bit: most bits are near even odds,
 * and a mispredicted branch cost more than the few masks (set-if and subtract, which a 486
 * has). The probability moves towards 2048 after a 0 and towards 31 after a 1 by a
 * 32nd of the way, rounded down: p + ((2048 - p) >> 5) and p - (p >> 5), as one
 * arithmetic shift of (target - p). */
static inline unsigned DecodeBit(RangeDecoder *rc, LzmaProbability *probability)
{
    if (rc->range < kTopValue) {
        rc->range <<= 8;
        rc->code = (rc->code << 8) | NextByte(rc);
    }
    unsigned p = *probability;
    unsigned bound = (rc->range >> kModelBits) * p;
    unsigned one = 0u - (unsigned)(rc->code >= bound);
    rc->range = (bound & ~one) | ((rc->range - bound) & one);
    rc->code -= bound & one;
    unsigned target = ((31u - (1u << kModelBits)) & one) + (1u << kModelBits);
    *probability = (LzmaProbability)(p + (unsigned)((int)(target - p) >> kMoveBits));
    return one & 1;
}

static unsigned DecodeDirect(RangeDecoder *rc, unsigned count)
{
    unsigned result = 0;
    while (count--) {
        if (rc->range < kTopValue) {
            rc->range <<= 8;
            rc->code = (rc->code << 8) | NextByte(rc);
        }
        rc->range >>= 1;
        unsigned bit = rc->code >= rc->range;
        if (bit)
            rc->code -= rc->range;
        result = (result << 1) | bit;
    }
    return result;
}

/* A tree of count levels, most significant bit first; probabilities from index 1. */
static unsigned DecodeTree(RangeDecoder *rc, LzmaProbability *probabilities, unsigned count)
{
    unsigned m = 1;
    for (unsigned i = 0; i < count; i++)
        m = (m << 1) | DecodeBit(rc, &probabilities[m]);
    return m - (1u << count);
}

/* The same tree read least significant bit first. */
static unsigned DecodeReverse(RangeDecoder *rc, LzmaProbability *probabilities, unsigned count)
{
    unsigned m = 1, result = 0;
    for (unsigned i = 0; i < count; i++) {
        unsigned bit = DecodeBit(rc, &probabilities[m]);
        m = (m << 1) | bit;
        result |= bit << i;
    }
    return result;
}

/* Match length less two: 0 .. 271. */
static unsigned DecodeLength(RangeDecoder *rc, LzmaLengthModel *model, unsigned positionState)
{
    if (!DecodeBit(rc, &model->choice))
        return DecodeTree(rc, model->low[positionState], 3);
    if (!DecodeBit(rc, &model->choice2))
        return 8 + DecodeTree(rc, model->mid[positionState], 3);
    return 16 + DecodeTree(rc, model->high, 8);
}

/* Distance less one of a new match of length (less two) length; kEndMarker for the end. */
static unsigned DecodeDistance(RangeDecoder *rc, unsigned length)
{
    LzmaDecoder *d = rc->decoder;
    unsigned lengthState = length < 4 ? length : 3;
    unsigned slot = DecodeTree(rc, d->slot[lengthState], 6);
    if (slot < 4)
        return slot;
    unsigned directBits = (slot >> 1) - 1;
    unsigned distance = (2 | (slot & 1)) << directBits;
    if (slot < 14)
        return distance + DecodeReverse(rc, d->special + distance - slot - 1, directBits);
    distance += DecodeDirect(rc, directBits - 4) << 4;
    return distance + DecodeReverse(rc, d->align, 4);
}

static unsigned char DictionaryByte(const LzmaDecoder *d, unsigned distance)
{
    /* distance (less one) < filled <= dictionarySize, checked by the caller */
    unsigned at = d->dictionaryPos > distance ? d->dictionaryPos - distance - 1
                                              : d->dictionaryPos + d->dictionarySize - distance - 1;
    return d->dictionary[at];
}

static void PutByte(LzmaDecoder *d, unsigned char value, unsigned char *output, unsigned *done)
{
    d->dictionary[d->dictionaryPos++] = value;
    if (d->dictionaryPos == d->dictionarySize)
        d->dictionaryPos = 0;
    if (d->filled < d->dictionarySize)
        d->filled++;
    d->produced++;
    output[(*done)++] = value;
}

static void DecodeLiteral(RangeDecoder *rc, unsigned char *output, unsigned *done)
{
    LzmaDecoder *d = rc->decoder;
    unsigned previous = d->filled ? DictionaryByte(d, 0) : 0;
    unsigned context = ((unsigned)(d->produced & ((1u << d->lp) - 1)) << d->lc) + (previous >> (8 - d->lc));
    LzmaProbability *probabilities = d->literal + 0x300 * context;
    unsigned symbol = 1;
    if (d->state >= 7) {
        /* After a match the byte at the last distance steers the first bits. */
        unsigned matchByte = DictionaryByte(d, d->rep[0]);
        while (symbol < 0x100) {
            unsigned matchBit = (matchByte >> 7) & 1;
            matchByte <<= 1;
            unsigned bit = DecodeBit(rc, &probabilities[0x100 + (matchBit << 8) + symbol]);
            symbol = (symbol << 1) | bit;
            if (bit != matchBit)
                break;
        }
    }
    while (symbol < 0x100)
        symbol = (symbol << 1) | DecodeBit(rc, &probabilities[symbol]);
    PutByte(d, (unsigned char)symbol, output, done);
    d->state = d->state < 4 ? 0 : d->state < 10 ? d->state - 3 : d->state - 6;
}

/* Decodes one packet: a literal, or the start of a match (its bytes go through pending).
 * 0 when the stream is damaged; sets finished at the end marker. */
static int DecodePacket(RangeDecoder *rc, unsigned char *output, unsigned *done)
{
    LzmaDecoder *d = rc->decoder;
    unsigned positionState = (unsigned)d->produced & ((1u << d->pb) - 1);
    if (!DecodeBit(rc, &d->isMatch[d->state][positionState])) {
        DecodeLiteral(rc, output, done);
        return !d->inputEnded;
    }
    unsigned length;
    if (!DecodeBit(rc, &d->isRep[d->state])) {
        length = DecodeLength(rc, &d->length, positionState);
        d->state = d->state < 7 ? 7 : 10;
        unsigned distance = DecodeDistance(rc, length);
        if (distance == kEndMarker) {
            d->finished = 1;
            return !d->inputEnded;
        }
        d->rep[3] = d->rep[2];
        d->rep[2] = d->rep[1];
        d->rep[1] = d->rep[0];
        d->rep[0] = distance;
    } else {
        if (!DecodeBit(rc, &d->isRepG0[d->state])) {
            if (!DecodeBit(rc, &d->isRep0Long[d->state][positionState])) {
                /* One byte from the last distance. */
                if (d->rep[0] >= d->filled || d->inputEnded)
                    return 0;
                d->state = d->state < 7 ? 9 : 11;
                PutByte(d, DictionaryByte(d, d->rep[0]), output, done);
                return 1;
            }
        } else {
            unsigned distance;
            if (!DecodeBit(rc, &d->isRepG1[d->state])) {
                distance = d->rep[1];
            } else {
                if (!DecodeBit(rc, &d->isRepG2[d->state])) {
                    distance = d->rep[2];
                } else {
                    distance = d->rep[3];
                    d->rep[3] = d->rep[2];
                }
                d->rep[2] = d->rep[1];
            }
            d->rep[1] = d->rep[0];
            d->rep[0] = distance;
        }
        length = DecodeLength(rc, &d->repLength, positionState);
        d->state = d->state < 7 ? 8 : 11;
    }
    if (d->rep[0] >= d->filled || d->inputEnded)
        return 0;
    d->pending = length + 2;
    return 1;
}

/* Copies count bytes of the match at rep[0] to the dictionary and the output. The state
 * is taken into locals: stores through byte pointers may alias anything, so a copy that
 * went through the record would reload every field for every byte. */
static void CopyMatch(LzmaDecoder *d, unsigned count, unsigned char *output, unsigned *done)
{
    unsigned char *dictionary = d->dictionary;
    unsigned size = d->dictionarySize;
    unsigned at = d->dictionaryPos;
    unsigned from = at > d->rep[0] ? at - d->rep[0] - 1 : at + size - d->rep[0] - 1;
    unsigned char *out = output + *done;
    for (unsigned i = 0; i < count; i++) {
        unsigned char value = dictionary[from];
        if (++from == size)
            from = 0;
        dictionary[at] = value;
        if (++at == size)
            at = 0;
        out[i] = value;
    }
    d->dictionaryPos = at;
    d->filled = size - d->filled > count ? d->filled + count : size;
    d->produced += count;
    *done += count;
}

int LzmaDecode(LzmaDecoder *d, unsigned char *output, unsigned size, unsigned *produced)
{
    unsigned done = 0;
    int result = LZMA_RESULT_OK;
    *produced = 0;
    if (d->finished)
        return LZMA_RESULT_END;
    if (d->inputEnded)
        return LZMA_RESULT_DAMAGED;
    RangeDecoder rc = {d->range, d->code, d->next, d->end, d};
    if (!d->started) {
        /* The encoder's first byte is always zero; then four bytes of code. */
        int zero = NextByte(&rc) == 0;
        for (int i = 0; i < 4; i++)
            rc.code = (rc.code << 8) | NextByte(&rc);
        if (!zero || d->inputEnded) {
            d->inputEnded = 1;
            result = LZMA_RESULT_DAMAGED;
        }
        d->started = 1;
    }
    while (result == LZMA_RESULT_OK && done < size) {
        if (d->pending) {
            unsigned count = d->pending < size - done ? d->pending : size - done;
            d->pending -= count;
            CopyMatch(d, count, output, &done);
            continue;
        }
        if (!DecodePacket(&rc, output, &done)) {
            d->inputEnded = 1;
            result = LZMA_RESULT_DAMAGED;
        } else if (d->finished) {
            result = LZMA_RESULT_END;
        }
    }
    d->range = rc.range;
    d->code = rc.code;
    d->next = rc.next;
    d->end = rc.end;
    *produced = done;
    return result;
}
