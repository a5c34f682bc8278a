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

/* The next input byte; past the end, zeros with inputEnded set, which the caller turns
 * into "damaged" after the symbol. */
static unsigned NextByte(LzmaDecoder *d)
{
    if (d->next == d->end) {
        if (d->inputEnded || !d->fill(d->fillContext, &d->next, &d->end) || d->next == d->end) {
            d->inputEnded = 1;
            return 0;
        }
    }
    return *d->next++;
}

static unsigned DecodeBit(LzmaDecoder *d, LzmaProbability *probability)
{
    if (d->range < kTopValue) {
        d->range <<= 8;
        d->code = (d->code << 8) | NextByte(d);
    }
    unsigned bound = (d->range >> kModelBits) * *probability;
    if (d->code < bound) {
        d->range = bound;
        *probability = (LzmaProbability)(*probability + (((1u << kModelBits) - *probability) >> kMoveBits));
        return 0;
    }
    d->range -= bound;
    d->code -= bound;
    *probability = (LzmaProbability)(*probability - (*probability >> kMoveBits));
    return 1;
}

static unsigned DecodeDirect(LzmaDecoder *d, unsigned count)
{
    unsigned result = 0;
    while (count--) {
        if (d->range < kTopValue) {
            d->range <<= 8;
            d->code = (d->code << 8) | NextByte(d);
        }
        d->range >>= 1;
        unsigned bit = d->code >= d->range;
        if (bit)
            d->code -= d->range;
        result = (result << 1) | bit;
    }
    return result;
}

/* A tree of count levels, most significant bit first; probabilities from index 1. */
static unsigned DecodeTree(LzmaDecoder *d, LzmaProbability *probabilities, unsigned count)
{
    unsigned m = 1;
    for (unsigned i = 0; i < count; i++)
        m = (m << 1) | DecodeBit(d, &probabilities[m]);
    return m - (1u << count);
}

/* The same tree read least significant bit first. */
static unsigned DecodeReverse(LzmaDecoder *d, LzmaProbability *probabilities, unsigned count)
{
    unsigned m = 1, result = 0;
    for (unsigned i = 0; i < count; i++) {
        unsigned bit = DecodeBit(d, &probabilities[m]);
        m = (m << 1) | bit;
        result |= bit << i;
    }
    return result;
}

/* Match length less two: 0 .. 271. */
static unsigned DecodeLength(LzmaDecoder *d, LzmaLengthModel *model, unsigned positionState)
{
    if (!DecodeBit(d, &model->choice))
        return DecodeTree(d, model->low[positionState], 3);
    if (!DecodeBit(d, &model->choice2))
        return 8 + DecodeTree(d, model->mid[positionState], 3);
    return 16 + DecodeTree(d, model->high, 8);
}

/* Distance less one of a new match of length (less two) length; kEndMarker for the end. */
static unsigned DecodeDistance(LzmaDecoder *d, unsigned length)
{
    unsigned lengthState = length < 4 ? length : 3;
    unsigned slot = DecodeTree(d, d->slot[lengthState], 6);
    if (slot < 4)
        return slot;
    unsigned directBits = (slot >> 1) - 1;
    unsigned distance = (2 | (slot & 1)) << directBits;
    if (slot < 14)
        return distance + DecodeReverse(d, d->special + distance - slot - 1, directBits);
    distance += DecodeDirect(d, directBits - 4) << 4;
    return distance + DecodeReverse(d, d->align, 4);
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

static void DecodeLiteral(LzmaDecoder *d, unsigned char *output, unsigned *done)
{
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
            unsigned bit = DecodeBit(d, &probabilities[0x100 + (matchBit << 8) + symbol]);
            symbol = (symbol << 1) | bit;
            if (bit != matchBit)
                break;
        }
    }
    while (symbol < 0x100)
        symbol = (symbol << 1) | DecodeBit(d, &probabilities[symbol]);
    PutByte(d, (unsigned char)symbol, output, done);
    d->state = d->state < 4 ? 0 : d->state < 10 ? d->state - 3 : d->state - 6;
}

/* Decodes one packet: a literal, or the start of a match (its bytes go through pending).
 * 0 when the stream is damaged; sets finished at the end marker. */
static int DecodePacket(LzmaDecoder *d, unsigned char *output, unsigned *done)
{
    unsigned positionState = (unsigned)d->produced & ((1u << d->pb) - 1);
    if (!DecodeBit(d, &d->isMatch[d->state][positionState])) {
        DecodeLiteral(d, output, done);
        return !d->inputEnded;
    }
    unsigned length;
    if (!DecodeBit(d, &d->isRep[d->state])) {
        length = DecodeLength(d, &d->length, positionState);
        d->state = d->state < 7 ? 7 : 10;
        unsigned distance = DecodeDistance(d, length);
        if (distance == kEndMarker) {
            d->finished = 1;
            return !d->inputEnded;
        }
        d->rep[3] = d->rep[2];
        d->rep[2] = d->rep[1];
        d->rep[1] = d->rep[0];
        d->rep[0] = distance;
    } else {
        if (!DecodeBit(d, &d->isRepG0[d->state])) {
            if (!DecodeBit(d, &d->isRep0Long[d->state][positionState])) {
                /* One byte from the last distance. */
                if (d->rep[0] >= d->filled || d->inputEnded)
                    return 0;
                d->state = d->state < 7 ? 9 : 11;
                PutByte(d, DictionaryByte(d, d->rep[0]), output, done);
                return 1;
            }
        } else {
            unsigned distance;
            if (!DecodeBit(d, &d->isRepG1[d->state])) {
                distance = d->rep[1];
            } else {
                if (!DecodeBit(d, &d->isRepG2[d->state])) {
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
        length = DecodeLength(d, &d->repLength, positionState);
        d->state = d->state < 7 ? 8 : 11;
    }
    if (d->rep[0] >= d->filled || d->inputEnded)
        return 0;
    d->pending = length + 2;
    return 1;
}

int LzmaDecode(LzmaDecoder *d, unsigned char *output, unsigned size, unsigned *produced)
{
    unsigned done = 0;
    *produced = 0;
    if (d->finished)
        return LZMA_RESULT_END;
    if (d->inputEnded)
        return LZMA_RESULT_DAMAGED;
    if (!d->started) {
        /* The encoder's first byte is always zero; then four bytes of code. */
        if (NextByte(d) != 0)
            return LZMA_RESULT_DAMAGED;
        for (int i = 0; i < 4; i++)
            d->code = (d->code << 8) | NextByte(d);
        if (d->inputEnded)
            return LZMA_RESULT_DAMAGED;
        d->started = 1;
    }
    while (done < size) {
        if (d->pending) {
            unsigned count = d->pending < size - done ? d->pending : size - done;
            d->pending -= count;
            while (count--)
                PutByte(d, DictionaryByte(d, d->rep[0]), output, &done);
            continue;
        }
        if (!DecodePacket(d, output, &done)) {
            d->inputEnded = 1;
            *produced = done;
            return LZMA_RESULT_DAMAGED;
        }
        if (d->finished)
            break;
    }
    *produced = done;
    return d->finished ? LZMA_RESULT_END : LZMA_RESULT_OK;
}
