/* container/extract.cpp: one streaming pass over a package: find the separator block, copy
 * the payload, check the stored length and checksum; says what went wrong, shows nothing. */
#include "container/container.h"
#include "common/common.h"
#include "platform/seam.h"

static_assert(sizeof(unsigned) == 4, "lengths and offsets are unsigned 32-bit");

/* Hands out the package in pieces: 256-byte blocks while looking for the separator, then
 * the payload as the reads bring it. With the 256-byte block as its buffer every piece is
 * one read of exactly the size asked for; with a larger buffer one read fills it and the
 * pieces are taken out of it, the same bytes as long as the system fills each read (which
 * it does for a file up to its end). */
typedef struct PieceReader {
    SeamHandle file;
    unsigned char *buffer;
    unsigned size;
    unsigned start;     /* next byte not handed out */
    unsigned end;       /* bytes in buffer */
} PieceReader;

/* Sets *piece and *count to the next at most `want` bytes; refills the buffer, when it is
 * used up, with at most `limit` bytes (at least `want`). 0 when the read fails. */
static int NextPiece(PieceReader *reader, unsigned want, unsigned limit,
                     const unsigned char **piece, unsigned *count)
{
    unsigned available;

    if (reader->start == reader->end) {
        unsigned fill = limit < reader->size ? limit : reader->size;
        unsigned done = 0;
        reader->start = 0;
        reader->end = 0;
        if (!SeamRead(reader->file, reader->buffer, fill, &done))
            return 0;
        reader->end = done;
    }
    available = reader->end - reader->start;
    *count = available < want ? available : want;
    *piece = reader->buffer + reader->start;
    reader->start += *count;
    return 1;
}

/* Writes a piece of the payload to the output, when there is one. */
static int WritePayload(SeamHandle output, const unsigned char *piece, unsigned count)
{
    unsigned written = 0;

    if (output == SEAM_INVALID || count == 0)
        return 1;
    return SeamWrite(output, piece, count, &written) && written == count;
}

/* The pass itself, on the opened files; returns ERROR_COUNT when the package is sound,
 * otherwise the code to report. */
static int ReadOpenedPackage(SeamHandle package, SeamHandle output, unsigned char *block,
                             const Crc32Table *table, PackageReading *reading)
{
    PieceReader reader;
    char separator[SEPARATOR_BUFFER_SIZE];
    PackageChecksum sum;
    SigningFields fields;
    unsigned crc = 0;
    const unsigned char *piece = 0;
    unsigned consumed = 0;
    unsigned remaining;
    unsigned count = 0;
    unsigned i;
    int error = ERROR_COUNT;
    ChecksumAddFunction checksumAdd = ChecksumAddFor(reading->paths);
    Crc32UpdateFunction crc32Update = Crc32UpdateFor(reading->paths);

    reader.file = package;
    reader.buffer = block;
    reader.size = PACKAGE_BLOCK_SIZE;
    if (reading->readBuffer && reading->readBufferSize >= PACKAGE_BLOCK_SIZE &&
        reading->readBufferSize % PACKAGE_BLOCK_SIZE == 0) {
        reader.buffer = reading->readBuffer;
        reader.size = reading->readBufferSize;
    }
    reader.start = 0;
    reader.end = 0;

    JoinSeparatorText(separator);
    ChecksumReset(&sum);

    /* Search: every piece before the separator block belongs to the image. The loop ends
     * at the end of the file at the latest. */
    for (;;) {
        if (!NextPiece(&reader, PACKAGE_BLOCK_SIZE, 0xFFFFFFFFu, &piece, &count) || count == 0) {
            reading->computedChecksum = sum;
            return ER2302;
        }
        consumed += count;
        if (IsSeparatorBlock(piece, count, separator))
            break;
        /* The CRC takes the image as it was before signing: the PE header lies in the
         * first block, so the fields signing changes are known before they are read. */
        if (consumed == count)
            FindSigningFields(piece, count, &fields);
        crc = ImageCrcUpdate(table, &fields, crc, piece, count, consumed - count);
        checksumAdd(&sum, piece, count);
    }

    /* Take the fields out before the buffer is read into again, and only from bytes the
     * file really holds: a block cut short has neither its length nor its checksum. */
    reading->separatorFound = 1;
    reading->separatorOffset = consumed - count;
    reading->separatorBytes = count;
    if (count < PACKAGE_BLOCK_SIZE) {
        /* The file ends inside the separator block, short of any total length a package
         * can store (a smaller one ends the same way after copying the rest). */
        if (count >= SEPARATOR_LENGTH_OFFSET + 4) {
            reading->storedLength = ReadLittleEndian32(piece + SEPARATOR_LENGTH_OFFSET);
            reading->remaining = reading->storedLength - consumed;
        }
        reading->computedChecksum = sum;
        return ER2304;
    }
    reading->storedLength = ReadLittleEndian32(piece + SEPARATOR_LENGTH_OFFSET);
    for (i = 0; i < CHECKSUM_SIZE; ++i)
        reading->storedChecksum.column[i] = piece[SEPARATOR_CHECKSUM_OFFSET + i];
    reading->record = ReadIntegrityRecord(piece, table, &reading->storedCrc);

    /* Copy. remaining wraps when the stored length is below the end of the separator
     * block: the rest of the file is copied, and the shortfall reported. Each piece is
     * what is left of a read: the same reads, sums and writes as 256-byte pieces would
     * give (only a read's last piece can be short, and the sums do not depend on where
     * pieces end), without a trip through the loop per block. */
    remaining = reading->storedLength - consumed;
    while (remaining != 0) {
        if (!NextPiece(&reader, remaining, remaining, &piece, &count) || count == 0)
            break;
        remaining -= count;
        reading->copied += count;
        /* Only a package with a record pays for the CRC of its payload, and the
         * launcher's pays for nothing else. */
        if (reading->record != RECORD_VALID || !reading->recordAlone)
            checksumAdd(&sum, piece, count);
        if (reading->record == RECORD_VALID)
            crc = crc32Update(table, crc, piece, count);
        if (!WritePayload(output, piece, count)) {
            error = ER2303;
            break;
        }
        if (reading->progress)
            reading->progress(reading->progressContext, reading->copied, remaining);
    }
    reading->computedChecksum = sum;
    reading->computedCrc = crc;
    reading->remaining = remaining;

    if (error == ERROR_COUNT && remaining != 0)
        error = ER2304;
    /* A sound record decides alone: signing changes bytes the column checksum covers. */
    if (error == ERROR_COUNT &&
        (reading->record == RECORD_VALID ? crc != reading->storedCrc
                                         : !ChecksumEqual(&sum, &reading->storedChecksum)))
        error = ER2305;
    return error;
}

int ReadPackage(const char *outputPath, const char *packagePath, PackageReading *reading)
{
    unsigned char block[PACKAGE_BLOCK_SIZE];
    Crc32Table table;
    SeamHandle package = SEAM_INVALID;
    SeamHandle output = SEAM_INVALID;
    const char *subject = packagePath;
    int error = ERROR_COUNT;

    reading->error = ERROR_COUNT;
    reading->errorSubject = 0;
    reading->separatorFound = 0;
    reading->separatorOffset = 0;
    reading->separatorBytes = 0;
    reading->storedLength = 0;
    ChecksumReset(&reading->storedChecksum);
    ChecksumReset(&reading->computedChecksum);
    reading->copied = 0;
    reading->remaining = 0;
    reading->record = RECORD_NONE;
    reading->storedCrc = 0;
    reading->computedCrc = 0;
    /* Chosen once for the whole pass; the checksum takes the widest path it may. */
    reading->paths = DetectProcessorPaths() & ~reading->barredPaths;
    if (reading->paths & CPU_PATH_SSE2)
        reading->paths &= ~CPU_PATH_MMX;
    if (!(reading->paths & CPU_PATH_PCLMUL))
        reading->paths &= ~CPU_PATH_VPCLMUL;

    package = SeamOpenRead(packagePath);
    if (package == SEAM_INVALID) {
        error = ER2300;
    } else if (outputPath && (output = reading->outputNew ? SeamCreateNew(outputPath)
                                                          : SeamCreateWrite(outputPath)) ==
                                 SEAM_INVALID) {
        error = ER2301;
        subject = outputPath;
    } else {
        Crc32BuildTable(&table);
        error = ReadOpenedPackage(package, output, block, &table, reading);
        if (error == ER2303)
            subject = outputPath;
    }

    if (output != SEAM_INVALID)
        SeamClose(output);
    if (package != SEAM_INVALID)
        SeamClose(package);
    if (error == ERROR_COUNT)
        return 1;
    reading->error = error;
    reading->errorSubject = subject;
    return 0;
}
