/* archive/unpack.cpp: the archive's solid stream as plain bytes: LZMA decoding into a
 * staging buffer, then the x86 filter over it. The filter leaves up to four bytes
 * unconverted at the end of each piece; they move to the front and wait for the next. */
#include "archive/archive.h"

int UnpackInit(UnpackStream *stream, const ArchiveHeader *header, unsigned char *dictionary,
               LzmaFill fill, void *fillContext)
{
    if (!LzmaDecoderInit(&stream->lzma, (unsigned char)header->properties, dictionary,
                         header->dictionarySize, fill, fillContext))
        return 0;
    stream->x86 = header->filter == ARCHIVE_FILTER_X86;
    BcjX86Init(&stream->bcj);
    stream->undecoded = header->unpackedSize;
    stream->start = stream->ready = stream->end = 0;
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

    unsigned room = UNPACK_STAGING_SIZE - keep;
    if (stream->undecoded < room)
        room = (unsigned)stream->undecoded;
    if (room) {
        unsigned produced = 0;
        int result = LzmaDecode(&stream->lzma, stream->staging + keep, room, &produced);
        if (result != LZMA_RESULT_OK || produced != room)
            return 0;
        stream->undecoded -= produced;
        stream->end += produced;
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
