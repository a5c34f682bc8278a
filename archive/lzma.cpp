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

/* The range coder's working state, a local of LzmaDecode handed to the bit decoder. */
typedef struct RangeDecoder {
    unsigned range, code;
    const unsigned char *next, *end;
    LzmaDecoder *decoder;                /* for refills */
} RangeDecoder;

#define LZMA_INLINE static inline __attribute__((always_inline))

/* The next input byte once the piece in hand is used up; past the end, zeros with
 * inputEnded set, which the caller turns into "damaged" after the packet. Kept apart from
 * the hot path; the new piece goes through the decoder record. */
static unsigned __attribute__((noinline)) RefillByte(LzmaDecoder *d)
{
    const unsigned char *next = 0, *end = 0;
    if (d->inputEnded || !d->fill(d->fillContext, &next, &end) || next == end) {
        d->inputEnded = 1;
        d->next = d->end;
        return 0;
    }
    d->next = next + 1;
    d->end = end;
    return *next;
}

#ifdef __i386__
/* The bit decoder below is written for the 386 and calls this with the range coder in EAX,
 * under this name; "used" keeps it where the code is optimised at link time, since only
 * the assembly calls it there. */
#define LZMA_BIT_I386 1
extern "C" unsigned __attribute__((noinline, regparm(1), used)) RefillRange(RangeDecoder *rc)
    __asm__("LzmaRefillRange");
extern "C" unsigned __attribute__((noinline, regparm(1), used)) RefillRange(RangeDecoder *rc)
#else
LZMA_INLINE unsigned RefillRange(RangeDecoder *rc)
#endif
{
    unsigned value = RefillByte(rc->decoder);
    rc->next = rc->decoder->next;
    rc->end = rc->decoder->end;
    return value;
}

LZMA_INLINE unsigned NextByte(RangeDecoder *rc)
{
    if (rc->next != rc->end)
        return *rc->next++;
    return RefillRange(rc);
}

/* Keeps the range above 2^24, on the caller's copies of the range and the code: through
 * the record, every store to it (or to the input pointer) made the compiler reload both. */
LZMA_INLINE void Normalize(RangeDecoder *rc, unsigned *range, unsigned *code)
{
    if (*range < kTopValue) {
        *range <<= 8;
        *code = (*code << 8) | NextByte(rc);
    }
}

/* The input ran out: zeros were taken in its place. */
LZMA_INLINE int InputEnded(const RangeDecoder *rc)
{
    return rc->next == rc->end && rc->decoder->inputEnded;
}

/* One bit under a probability, without a branch on the bit: most bits are near even odds,
 * and a mispredicted branch cost more than the few masks (set-if and subtract, which a 486
 * has). The probability moves towards 2048 after a 0 and towards 31 after a 1 by a 32nd
 * of the way, rounded down: p + ((2048 - p) >> 5) and p - (p >> 5), as one arithmetic
 * shift of (target - p). One copy serves every caller: inlined at each, the decoder grew
 * by 2 KB and ran no faster, the chain of multiplies being its limit, not the calls. */
#ifdef LZMA_BIT_I386
/* The same bit decoder for the 386, as the shipped extractor runs it, also without a
 * branch on the bit. At -Os the compiler kept the probability, and its address, on the
 * stack; here each value has a register of its own (the frame pointer's among them), which
 * made decoding about 6 % quicker and the code 92 bytes smaller.
 * EAX: the range coder (range, code, next, end, decoder), saved on the stack for the end;
 * EDX: the probability. Returns the bit in EAX. tests/i386 checks it against the formula. */
static_assert(__builtin_offsetof(RangeDecoder, range) == 0 && __builtin_offsetof(RangeDecoder, code) == 4 &&
              __builtin_offsetof(RangeDecoder, next) == 8 && __builtin_offsetof(RangeDecoder, end) == 12 &&
              __builtin_offsetof(RangeDecoder, decoder) == 16, "the layout the bit decoder reads");
extern "C" unsigned __attribute__((regparm(2))) DecodeBit(RangeDecoder *rc, LzmaProbability *probability)
    __asm__("LzmaDecodeBit");
__asm__(".text\n"
        "LzmaDecodeBit:\n\t"
        "pushl %ebx\n\t"
        "pushl %esi\n\t"
        "pushl %edi\n\t"
        "pushl %ebp\n\t"
        "pushl %eax\n\t"
        "movl (%eax), %esi\n\t"            /* range */
        "movl 4(%eax), %edi\n\t"           /* code */
        "cmpl $0xFFFFFF, %esi\n\t"
        "ja 2f\n\t"
        "movl 8(%eax), %ecx\n\t"
        "cmpl 12(%eax), %ecx\n\t"
        "je 3f\n\t"
        "movzbl (%ecx), %ebx\n\t"
        "incl %ecx\n\t"
        "movl %ecx, 8(%eax)\n"
        "1:\n\t"
        "shll $8, %esi\n\t"
        "shll $8, %edi\n\t"
        "orl %ebx, %edi\n"
        "2:\n\t"
        "movzwl (%edx), %ebx\n\t"          /* p */
        "movl %esi, %ecx\n\t"
        "shrl $11, %ecx\n\t"
        "imull %ebx, %ecx\n\t"             /* bound */
        "cmpl %ecx, %edi\n\t"
        "sbbl %ebp, %ebp\n\t"              /* all ones for a 0 */
        "movl %ebp, %eax\n\t"              /* p moves towards 2048 or 31 */
        "andl $2017, %eax\n\t"
        "addl $31, %eax\n\t"
        "subl %ebx, %eax\n\t"
        "sarl $5, %eax\n\t"
        "addl %eax, %ebx\n\t"
        "movw %bx, (%edx)\n\t"
        "subl %ecx, %esi\n\t"              /* the range: bound, or what lies above it */
        "movl %ebp, %edx\n\t"
        "notl %edx\n\t"
        "andl %ecx, %edx\n\t"
        "subl %edx, %edi\n\t"
        "xorl %esi, %ecx\n\t"
        "andl %ebp, %ecx\n\t"
        "xorl %ecx, %esi\n\t"
        "popl %eax\n\t"
        "movl %esi, (%eax)\n\t"
        "movl %edi, 4(%eax)\n\t"
        "leal 1(%ebp), %eax\n\t"
        "popl %ebp\n\t"
        "popl %edi\n\t"
        "popl %esi\n\t"
        "popl %ebx\n\t"
        "ret\n"
        "3:\n\t"                             /* the piece in hand is used up; EAX is */
        "pushl %edx\n\t"                     /* still the range coder */
        "call LzmaRefillRange\n\t"
        "movl %eax, %ebx\n\t"
        "popl %edx\n\t"
        "jmp 1b\n");
#else
static __attribute__((noinline)) unsigned DecodeBit(RangeDecoder *rc, LzmaProbability *probability)
{
    unsigned range = rc->range, code = rc->code;
    Normalize(rc, &range, &code);
    unsigned p = *probability;
    unsigned bound = (range >> kModelBits) * p;
    unsigned one = 0u - (unsigned)(code >= bound);
    rc->range = (bound & ~one) | ((range - bound) & one);
    rc->code = code - (bound & one);
    unsigned target = ((31u - (1u << kModelBits)) & one) + (1u << kModelBits);
    *probability = (LzmaProbability)(p + (unsigned)((int)(target - p) >> kMoveBits));
    return one & 1;
}
#endif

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

/* count bits at even odds, without a model. */
static unsigned DecodeDirect(RangeDecoder *rc, unsigned count)
{
    unsigned range = rc->range, code = rc->code, result = 0;
    while (count--) {
        Normalize(rc, &range, &code);
        range >>= 1;
        unsigned one = 0u - (unsigned)(code >= range);
        code -= range & one;
        result = (result << 1) + (one & 1);
    }
    rc->range = range;
    rc->code = code;
    return result;
}

/* Where the byte distance + 1 back from at lies in the circular dictionary. */
LZMA_INLINE unsigned Behind(unsigned at, unsigned distance, unsigned size)
{
    return at > distance ? at - distance - 1 : at + size - distance - 1;
}

/* A distance (less one) reaching before the first byte decoded, or beyond the window. */
LZMA_INLINE int Unseen(unsigned distance, unsigned pos, int full, unsigned size)
{
    return distance >= (full ? size : pos);
}

/* Copies decoded bytes out a word at a time (they may start anywhere). */
static void CopyOut(unsigned char *to, const unsigned char *from, unsigned count)
{
    for (; count >= 4; count -= 4, to += 4, from += 4) {
        unsigned word;
        __builtin_memcpy(&word, from, 4);
        __builtin_memcpy(to, &word, 4);
    }
    while (count--)
        *to++ = *from++;
}

/* Decoding goes into the dictionary alone, one stretch at a time that neither passes its
 * end nor the output wanted; each stretch is then copied out. Within a stretch a byte's
 * place is simply the next one, and the state lives in locals, away from the byte stores. */
int LzmaDecode(LzmaDecoder *d, unsigned char *output, unsigned size, unsigned *produced)
{
    *produced = 0;
    if (d->finished)
        return LZMA_RESULT_END;
    if (d->inputEnded)
        return LZMA_RESULT_DAMAGED;
    RangeDecoder rc = {d->range, d->code, d->next, d->end, d};
    int result = LZMA_RESULT_OK;
    if (!d->started) {
        /* The encoder's first byte is always zero; then four bytes of code. */
        int zero = NextByte(&rc) == 0;
        for (int i = 0; i < 4; i++)
            rc.code = (rc.code << 8) | NextByte(&rc);
        d->started = 1;
        if (!zero || d->inputEnded) {
            d->inputEnded = 1;
            result = LZMA_RESULT_DAMAGED;
        }
    }

    unsigned char *const dictionary = d->dictionary;
    const unsigned dictionarySize = d->dictionarySize;
    const unsigned positionMask = (1u << d->pb) - 1;
    const unsigned literalMask = (0x100u << d->lp) - 1;
    const unsigned literalShift = 8 - d->lc;
    unsigned pos = d->dictionaryPos;
    int full = d->filled == dictionarySize;
    unsigned state = d->state, pending = d->pending;
    unsigned rep0 = d->rep[0], rep1 = d->rep[1], rep2 = d->rep[2], rep3 = d->rep[3];
    unsigned done = 0;

    while (result == LZMA_RESULT_OK && done < size) {
        const unsigned start = pos;
        unsigned limit = dictionarySize - pos < size - done ? dictionarySize : pos + (size - done);
        /* position + pos: the low bits of the stream offset of the byte at pos. */
        const unsigned position = (unsigned)d->produced - start;
        for (;;) {
            if (pending) {
                unsigned count = limit - pos < pending ? limit - pos : pending;
                unsigned from = Behind(pos, rep0, dictionarySize);
                unsigned char *to = dictionary + pos;
                pending -= count;
                pos += count;
                if (count <= dictionarySize - from) {
                    /* Forward, a byte at a time: the match may overlap what it writes. */
                    const unsigned char *source = dictionary + from;
                    for (unsigned i = 0; i < count; i++)
                        to[i] = source[i];
                } else {
                    for (unsigned i = 0; i < count; i++) {
                        to[i] = dictionary[from];
                        if (++from == dictionarySize)
                            from = 0;
                    }
                }
            }
            if (pos >= limit)
                break;

            const unsigned positionState = (position + pos) & positionMask;
            if (!DecodeBit(&rc, &d->isMatch[state][positionState])) {
                unsigned previous = pos ? dictionary[pos - 1] : full ? dictionary[dictionarySize - 1] : 0;
                LzmaProbability *probabilities =
                    d->literal + 0x300 * (((((position + pos) << 8) | previous) & literalMask) >> literalShift);
                unsigned symbol;
                if (state >= 7) {
                    /* After a match the byte at the last distance steers the bits while
                     * they agree with it; offset drops to 0 at the first that does not. */
                    unsigned matchByte = dictionary[Behind(pos, rep0, dictionarySize)];
                    unsigned offset = 0x100;
                    symbol = 1;
                    do {
                        matchByte <<= 1;
                        unsigned matchBit = matchByte & offset;
                        unsigned bit = DecodeBit(&rc, &probabilities[offset + matchBit + symbol]);
                        symbol = (symbol << 1) | bit;
                        offset &= ~(matchBit ^ (0u - bit));
                    } while (symbol < 0x100);
                } else {
                    symbol = DecodeTree(&rc, probabilities, 8);
                }
                dictionary[pos++] = (unsigned char)symbol;
                state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
                if (InputEnded(&rc)) {
                    result = LZMA_RESULT_DAMAGED;
                    break;
                }
                continue;
            }

            LzmaLengthModel *lengths = &d->length;
            if (DecodeBit(&rc, &d->isRep[state])) {
                if (!DecodeBit(&rc, &d->isRepG0[state])) {
                    if (!DecodeBit(&rc, &d->isRep0Long[state][positionState])) {
                        /* One byte from the last distance. */
                        if (Unseen(rep0, pos, full, dictionarySize) || InputEnded(&rc)) {
                            result = LZMA_RESULT_DAMAGED;
                            break;
                        }
                        state = state < 7 ? 9 : 11;
                        dictionary[pos] = dictionary[Behind(pos, rep0, dictionarySize)];
                        pos++;
                        continue;
                    }
                } else {
                    unsigned distance;
                    if (!DecodeBit(&rc, &d->isRepG1[state])) {
                        distance = rep1;
                    } else {
                        if (!DecodeBit(&rc, &d->isRepG2[state])) {
                            distance = rep2;
                        } else {
                            distance = rep3;
                            rep3 = rep2;
                        }
                        rep2 = rep1;
                    }
                    rep1 = rep0;
                    rep0 = distance;
                }
                lengths = &d->repLength;
                state = state < 7 ? 8 : 11;
            }

            /* Length less two: 0 .. 271. */
            LzmaProbability *tree;
            unsigned bits = 3, length = 0;
            if (!DecodeBit(&rc, &lengths->choice)) {
                tree = lengths->low[positionState];
            } else if (!DecodeBit(&rc, &lengths->choice2)) {
                tree = lengths->mid[positionState];
                length = 8;
            } else {
                tree = lengths->high;
                bits = 8;
                length = 16;
            }
            length += DecodeTree(&rc, tree, bits);

            if (lengths == &d->length) {
                /* A new distance (less one), from its slot. */
                unsigned distance = DecodeTree(&rc, d->slot[length < 4 ? length : 3], 6);
                if (distance >= 4) {
                    unsigned slot = distance, directBits = (slot >> 1) - 1;
                    distance = (2 | (slot & 1)) << directBits;
                    LzmaProbability *reverse;
                    if (slot < 14) {
                        reverse = d->special + distance - slot - 1;
                    } else {
                        distance += DecodeDirect(&rc, directBits - 4) << 4;
                        reverse = d->align;
                        directBits = 4;
                    }
                    distance += DecodeReverse(&rc, reverse, directBits);
                    if (distance == kEndMarker) {
                        d->finished = 1;
                        result = InputEnded(&rc) ? LZMA_RESULT_DAMAGED : LZMA_RESULT_END;
                        break;
                    }
                }
                rep3 = rep2;
                rep2 = rep1;
                rep1 = rep0;
                rep0 = distance;
                state = state < 7 ? 7 : 10;
            }
            if (Unseen(rep0, pos, full, dictionarySize) || InputEnded(&rc)) {
                result = LZMA_RESULT_DAMAGED;
                break;
            }
            pending = length + 2;
        }
        CopyOut(output + done, dictionary + start, pos - start);
        done += pos - start;
        d->produced += pos - start;
        if (pos == dictionarySize) {
            pos = 0;
            full = 1;
        }
    }

    if (result == LZMA_RESULT_DAMAGED)
        d->inputEnded = 1;
    d->range = rc.range;
    d->code = rc.code;
    d->next = rc.next;
    d->end = rc.end;
    d->state = state;
    d->pending = pending;
    d->rep[0] = rep0;
    d->rep[1] = rep1;
    d->rep[2] = rep2;
    d->rep[3] = rep3;
    d->dictionaryPos = pos;
    d->filled = full ? dictionarySize : pos;
    *produced = done;
    return result;
}
