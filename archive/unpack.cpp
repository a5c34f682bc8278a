/* archive/unpack.cpp: the archive's solid stream as plain bytes: LZMA decoding into a
 * staging buffer, then the x86 filter over it. The filter leaves up to four bytes
 * unconverted at the end of each piece; they move to the front and wait for the next.
 * The decoding may run on a thread of its own, a piece ahead of the filter. */
#include "archive/archive.h"
#include "platform/seam.h"

/* Decoding ahead: the LZMA decoder, the one part that cannot be split, keeps a thread to
 * itself and fills the slots in turn with the pieces the reader will ask for; the
 * reader's thread filters, sums and writes. A slot is a whole piece, large enough that
 * handing one over (a wait through the system) is rare. */
typedef struct UnpackAhead {
    SeamHandle thread;
    SeamHandle filled;     /* slots decoded and not yet taken */
    SeamHandle emptied;    /* slots free for the decoder */
    int stop;              /* set by the reader before it raises emptied a last time */
    unsigned long long left;             /* bytes the decoder has still to give */
    unsigned size[UNPACK_SLOT_COUNT];    /* bytes in each filled slot; 0: the stream failed */
    unsigned taken;                      /* the slot the reader takes next */
    unsigned char slot[UNPACK_SLOT_COUNT][UNPACK_PIECE_SIZE];
} UnpackAhead;

int UnpackInit(UnpackStream *stream, const ArchiveHeader *header, unsigned char *dictionary,
               LzmaFill fill, void *fillContext)
{
    if (!LzmaDecoderInit(&stream->lzma, (unsigned char)header->properties, dictionary,
                         UnpackWindowSize(header), fill, fillContext))
        return 0;
    stream->x86 = header->filter == ARCHIVE_FILTER_X86;
    BcjX86Init(&stream->bcj);
    stream->undecoded = header->unpackedSize;
    stream->start = stream->ready = stream->end = 0;
    stream->ahead = 0;
    return 1;
}

unsigned UnpackWindowSize(const ArchiveHeader *header)
{
    /* No match reaches further back than the stream's start: a window larger than the
     * whole content, or than what the stream could unpack to, is never used. */
    unsigned long long content = header->unpackedSize;
    unsigned long long most = (unsigned long long)header->packedSize * UNPACK_MOST_PER_PACKED_BYTE;
    if (most < content)
        content = most;
    if (content < header->dictionarySize)
        return content < LZMA_MIN_DICTIONARY ? LZMA_MIN_DICTIONARY : (unsigned)content;
    return header->dictionarySize;
}

int UnpackAtEnd(UnpackStream *stream)
{
    unsigned char extra;
    unsigned produced = 1;
    return stream->undecoded == 0 && stream->start == stream->ready && stream->ready == stream->end &&
           LzmaDecode(&stream->lzma, &extra, 1, &produced) == LZMA_RESULT_END && produced == 0;
}

/* The next piece's size: what the reader asks for and the decoder ahead produces. */
static unsigned PieceSize(unsigned long long left)
{
    return left < UNPACK_PIECE_SIZE ? (unsigned)left : UNPACK_PIECE_SIZE;
}

static unsigned long SEAM_THREAD_CALL DecodeAhead(void *context)
{
    UnpackStream *stream = (UnpackStream *)context;
    UnpackAhead *ahead = stream->ahead;
    for (unsigned next = 0; ahead->left; next = (next + 1) % UNPACK_SLOT_COUNT) {
        SeamLowerCounter(ahead->emptied);
        if (__atomic_load_n(&ahead->stop, __ATOMIC_RELAXED))
            break;
        unsigned size = PieceSize(ahead->left);
        unsigned produced = 0;
        if (LzmaDecode(&stream->lzma, ahead->slot[next], size, &produced) != LZMA_RESULT_OK ||
            produced != size)
            size = 0;
        ahead->size[next] = size;
        ahead->left = size ? ahead->left - size : 0;
        SeamRaiseCounter(ahead->filled);
    }
    return 0;
}

/* Lets go of the slots and their counters; the thread has ended or never began. */
static void FreeAhead(UnpackStream *stream)
{
    SeamCloseCounter(stream->ahead->filled);
    SeamCloseCounter(stream->ahead->emptied);
    SeamFree(stream->ahead);
    stream->ahead = 0;
}

void UnpackStartAhead(UnpackStream *stream)
{
    UnpackAhead *ahead = (UnpackAhead *)SeamAllocate(sizeof(UnpackAhead));
    if (!ahead)
        return;
    stream->ahead = ahead;
    ahead->left = stream->undecoded;
    ahead->stop = ahead->taken = 0;
    ahead->filled = SeamCreateCounter(0, UNPACK_SLOT_COUNT);
    /* One count more than slots: the stop request's. */
    ahead->emptied = SeamCreateCounter(UNPACK_SLOT_COUNT, UNPACK_SLOT_COUNT + 1);
    if (!ahead->filled || !ahead->emptied ||
        (ahead->thread = SeamStartThread(DecodeAhead, stream)) == SEAM_INVALID)
        FreeAhead(stream);
}

void UnpackStopAhead(UnpackStream *stream)
{
    if (!stream->ahead)
        return;
    /* A decoder waiting for a free slot wakes, sees the request and ends; one busy ends
     * after its piece. */
    __atomic_store_n(&stream->ahead->stop, 1, __ATOMIC_RELAXED);
    SeamRaiseCounter(stream->ahead->emptied);
    SeamJoinThread(stream->ahead->thread);
    FreeAhead(stream);
}

/* The next piece of LZMA's output (size bytes) into target: decoded here, or taken from
 * the slot the thread ahead filled. 0 when the stream is damaged or ran dry. */
static int DecodePiece(UnpackStream *stream, unsigned char *target, unsigned size)
{
    UnpackAhead *ahead = stream->ahead;
    if (!ahead) {
        unsigned produced = 0;
        return LzmaDecode(&stream->lzma, target, size, &produced) == LZMA_RESULT_OK &&
               produced == size;
    }
    SeamLowerCounter(ahead->filled);
    const unsigned char *slot = ahead->slot[ahead->taken];
    if (ahead->size[ahead->taken] != size) {
        /* The decoder has ended on this slot: it is given back, so that a later read
         * fails too instead of waiting for a slot that never comes. */
        SeamRaiseCounter(ahead->filled);
        return 0;
    }
    for (unsigned i = 0; i < size; i++)
        target[i] = slot[i];
    ahead->taken = (ahead->taken + 1) % UNPACK_SLOT_COUNT;
    SeamRaiseCounter(ahead->emptied);
    return 1;
}

/* Decodes the next piece into staging; 0 when the stream is damaged or ran dry. */
static int Refill(UnpackStream *stream)
{
    unsigned keep = stream->end - stream->ready;
    for (unsigned i = 0; i < keep; i++)
        stream->staging[i] = stream->staging[stream->ready + i];
    stream->start = stream->ready = 0;
    stream->end = keep;

    unsigned size = PieceSize(stream->undecoded);
    if (size) {
        if (!DecodePiece(stream, stream->staging + keep, size))
            return 0;
        stream->undecoded -= size;
        stream->end += size;
    }
    if (stream->x86) {
        unsigned converted = BcjX86Decode(&stream->bcj, stream->staging, stream->end);
        /* At the end of the stream the last few bytes stay as they are. */
        stream->ready = stream->undecoded ? converted : stream->end;
    } else {
        stream->ready = stream->end;
    }
    return stream->ready > 0;
}

int UnpackRead(UnpackStream *stream, unsigned char *output, unsigned size)
{
    while (size) {
        if (stream->start == stream->ready && !Refill(stream))
            return 0;
        unsigned count = stream->ready - stream->start;
        if (count > size)
            count = size;
        for (unsigned i = 0; i < count; i++)
            output[i] = stream->staging[stream->start + i];
        stream->start += count;
        output += count;
        size -= count;
    }
    return 1;
}
