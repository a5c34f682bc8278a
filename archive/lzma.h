/* archive/lzma.h: decoder of raw LZMA1 streams and of the x86 branch filter (BCJ).
 *
 * The decoder keeps every bit of its state in one record: the probability models, the
 * range coder and the match in progress. Its only large memory is the dictionary, one
 * block of the size the stream declares, handed in by the caller; nothing else is
 * allocated, and no match may reach further back than the bytes already in it.
 * Input is pulled through a fill routine, so the stream never needs to be in memory.
 * Portable: no system header, no state outside the record. */
#ifndef ARCHIVE_LZMA_H
#define ARCHIVE_LZMA_H

#ifdef __cplusplus
extern "C" {
#endif

#define LZMA_MAX_LC_PLUS_LP 4            /* literal context bits + literal position bits */
#define LZMA_MIN_DICTIONARY 4096u
#define LZMA_STATES 12
#define LZMA_POSITION_STATES_MAX 16      /* 1 << pb, pb at most 4 */

typedef unsigned short LzmaProbability;

typedef struct LzmaLengthModel {
    LzmaProbability choice;
    LzmaProbability choice2;
    LzmaProbability low[LZMA_POSITION_STATES_MAX][8];
    LzmaProbability mid[LZMA_POSITION_STATES_MAX][8];
    LzmaProbability high[256];
} LzmaLengthModel;

/* Refills *next .. *end with the stream's next bytes; returns 0 at its end or on a read
 * failure (the decoder then calls the stream damaged). */
typedef int (*LzmaFill)(void *context, const unsigned char **next, const unsigned char **end);

enum LzmaResult {
    LZMA_RESULT_DAMAGED = 0,   /* impossible code, distance or length; input ran out */
    LZMA_RESULT_OK = 1,        /* the whole output buffer was filled */
    LZMA_RESULT_END = 2        /* the end marker came; *produced may be short */
};

typedef struct LzmaDecoder {
    /* The small fields first, within a short offset of the record's start. */
    unsigned lc, lp, pb;
    /* From here to the end: zero when a stream starts (LzmaDecoderInit). */
    unsigned state;
    unsigned rep[4];                     /* last four distances, less one */
    unsigned pending;                    /* bytes of the current match still to copy */

    unsigned char *dictionary;
    unsigned dictionarySize;
    unsigned dictionaryPos;              /* where the next byte goes */
    unsigned filled;                     /* bytes of the dictionary that hold data */
    unsigned long long produced;         /* bytes decoded so far */

    unsigned range, code;
    int started, finished, inputEnded;
    const unsigned char *next, *end;     /* input not yet consumed */
    LzmaFill fill;
    void *fillContext;

    LzmaProbability isMatch[LZMA_STATES][LZMA_POSITION_STATES_MAX];
    LzmaProbability isRep[LZMA_STATES];
    LzmaProbability isRepG0[LZMA_STATES];
    LzmaProbability isRepG1[LZMA_STATES];
    LzmaProbability isRepG2[LZMA_STATES];
    LzmaProbability isRep0Long[LZMA_STATES][LZMA_POSITION_STATES_MAX];
    LzmaProbability slot[4][64];
    LzmaProbability special[115];        /* distances of slots 4 .. 13, reversed trees */
    LzmaProbability align[16];
    LzmaLengthModel length;
    LzmaLengthModel repLength;
    LzmaProbability literal[0x300 << LZMA_MAX_LC_PLUS_LP];
} LzmaDecoder;

/* Splits the properties byte (pb * 45 + lp * 9 + lc); 0 when it is out of range or
 * lc + lp exceeds LZMA_MAX_LC_PLUS_LP. */
int LzmaSplitProperties(unsigned char properties, unsigned *lc, unsigned *lp, unsigned *pb);

/* Prepares decoder for a new stream. dictionary: dictionarySize bytes (at least
 * LZMA_MIN_DICTIONARY), the size the stream declares. 0 for bad properties or size. */
int LzmaDecoderInit(LzmaDecoder *decoder, unsigned char properties, unsigned char *dictionary,
                    unsigned dictionarySize, LzmaFill fill, void *fillContext);

/* Decodes up to size bytes into output. LZMA_RESULT_OK when size bytes came, END when
 * the end marker came first, DAMAGED otherwise (and from then on). */
int LzmaDecode(LzmaDecoder *decoder, unsigned char *output, unsigned size, unsigned *produced);

/* ---- x86 branch filter ---- */

/* Undoes the filter that turned the relative targets of E8/E9 (call/jump) into absolute
 * ones. State carries across pieces of one stream. */
typedef struct BcjX86State {
    unsigned position;      /* stream offset of the next byte handed in */
    unsigned previousMask;
    unsigned previousPosition;
} BcjX86State;

void BcjX86Init(BcjX86State *state);
/* Converts buffer[0 .. size) in place and returns how many bytes are final; the rest
 * (at most 4) must be handed in again at the front of the next piece, or taken as they
 * are at the stream's end. */
unsigned BcjX86Decode(BcjX86State *state, unsigned char *buffer, unsigned size);

#ifdef __cplusplus
}
#endif

#endif
