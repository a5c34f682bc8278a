/* tools/packagewrite.cpp: a package written under a new name beside the output: the stub,
 * padded to a multiple of 256, the separator's place, then the payload as it is streamed
 * in, summed on the way; the separator block filled last, the package read back with the
 * launcher's reader, then renamed into place. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "common/common.h"
#include "container/container.h"
#include "image/image.h"
#include "tools/files.h"
#include "tools/outputs.h"
#include "tools/package.h"
#include "tools/report.h"

static const unsigned kStubChunkSize = 64 * 1024;
static const unsigned long long kStubLimit = 64ull << 20;   /* a stub given an identity is read whole */
static const unsigned kCrcPolynomial = 0xEDB88320u;   /* reflected, as the table's */

static int WriteOut(PackageWriter *writer, const unsigned char *data, size_t count)
{
    if (count == 0 || fwrite(data, 1, count, writer->output) == count)
        return 1;
    Fail("cannot write '%s': %s", writer->partialPath, strerror(errno));
    writer->failed = 1;
    return 0;
}

/* ---- Moving a CRC past zeros: how bytes rewritten in place change it ---- */

/* a times b modulo the CRC's polynomial, both reflected as the CRC is. */
static unsigned MultiplyModulo(unsigned a, unsigned b)
{
    unsigned bit = 1u << 31, product = 0;
    for (;;) {
        if (a & bit) {
            product ^= b;
            if ((a & (bit - 1)) == 0)
                break;
        }
        bit >>= 1;
        b = b & 1 ? (b >> 1) ^ kCrcPolynomial : b >> 1;
    }
    return product;
}

/* What a difference in the CRC's register becomes after count more bytes: times x to
 * the power 8 * count. */
static unsigned ShiftPastBytes(unsigned difference, unsigned long long count)
{
    unsigned power = 1u << 30, factor = 1u << 31;   /* x, and 1 */
    for (int i = 0; i < 3; ++i)
        power = MultiplyModulo(power, power);        /* x^8: one byte */
    for (; count; count >>= 1) {
        if (count & 1)
            factor = MultiplyModulo(power, factor);
        power = MultiplyModulo(power, power);
    }
    return MultiplyModulo(factor, difference);
}

/* ---- The stub ---- */

/* 1 when the stub's certificate-table entry is empty; otherwise 0 after a message:
 * signing comes last, over the whole package, and a stub's own signature would only be
 * left behind past the image. */
static int CheckStubUnsigned(const char *stubPath, const unsigned char *first, size_t count,
                             const SigningFields *fields)
{
    char size[32];

    if (fields->directoryLength == 0 || fields->directoryAt + 8 > count)
        return 1;
    if (ReadLittleEndian32(first + fields->directoryAt) == 0 &&
        ReadLittleEndian32(first + fields->directoryAt + 4) == 0)
        return 1;
    snprintf(size, sizeof size, "%u", ReadLittleEndian32(first + fields->directoryAt + 4));
    Fail("stub '%s' is already signed (a certificate table of %s bytes): build from the "
         "unsigned stub and sign the package", stubPath, size);
    return 0;
}

/* The next bytes of the stub: from its file, or from its image as rewritten in memory. */
static size_t ReadStub(FILE *stub, const Bytes *image, size_t *read, unsigned char *chunk, size_t size)
{
    if (!image)
        return fread(chunk, 1, size, stub);
    size_t count = image->size() - *read < size ? image->size() - *read : size;
    memcpy(chunk, image->data() + *read, count);
    *read += count;
    return count;
}

/* Copies the stub (or image, when not null), padded with zeros to a multiple of 256,
 * checking every block for a separator block and adding it to the checksum and the CRC.
 * Sets imageSize. */
static int CopyStub(PackageWriter *writer, FILE *stub, const char *stubPath, const Bytes *image)
{
    size_t read = 0;
    unsigned char chunk[kStubChunkSize];
    char separator[SEPARATOR_BUFFER_SIZE];
    unsigned long long size = 0;
    size_t count = 0;

    JoinSeparatorText(separator);
    do {
        count = ReadStub(stub, image, &read, chunk, sizeof chunk);
        if (!image && ferror(stub)) {
            Fail("cannot read '%s': %s", stubPath, strerror(errno));
            return 0;
        }
        size_t padded = (count + PACKAGE_BLOCK_SIZE - 1) / PACKAGE_BLOCK_SIZE * PACKAGE_BLOCK_SIZE;
        memset(chunk + count, 0, padded - count);
        if (size == 0 && !(writer->machine = PeMachine(chunk, count))) {
            Fail("stub '%s' is no Windows program: it holds no PE image", stubPath);
            return 0;
        }
        if (size == 0) {
            FindSigningFields(chunk, (unsigned)(padded < PACKAGE_BLOCK_SIZE ? padded : PACKAGE_BLOCK_SIZE),
                              &writer->fields);
            if (!CheckStubUnsigned(stubPath, chunk, padded, &writer->fields))
                return 0;
        }
        for (size_t at = 0; at < padded; at += PACKAGE_BLOCK_SIZE) {
            if (IsSeparatorBlock(chunk + at, PACKAGE_BLOCK_SIZE, separator)) {
                char offset[32];
                snprintf(offset, sizeof offset, "%llu", size + at);
                Fail("stub '%s' already holds a separator block at offset %s", stubPath, offset);
                return 0;
            }
        }
        size += padded;
        if (size + PACKAGE_BLOCK_SIZE > kPackageLimit) {
            Fail("package would reach 4 GiB: stub '%s' is too large", stubPath);
            return 0;
        }
        ChecksumAdd(&writer->sum, chunk, (unsigned)padded);
        writer->crc = ImageCrcUpdate(&writer->table, &writer->fields, writer->crc, chunk,
                                     (unsigned)padded, (unsigned)(size - padded));
        if (!WriteOut(writer, chunk, padded))
            return 0;
    } while (count == sizeof chunk);
    writer->imageSize = size;
    return 1;
}

/* The stub read whole and given the publisher's identity into image; 0 after a message
 * naming the stub. */
static int RewriteStub(FILE *stub, const char *stubPath, const ImageIdentity *identity, Bytes *image)
{
    Bytes original;
    unsigned char chunk[kStubChunkSize];
    std::string message;
    size_t count;
    while ((count = fread(chunk, 1, sizeof chunk, stub)) > 0 && original.size() <= kStubLimit)
        original.insert(original.end(), chunk, chunk + count);
    if (ferror(stub)) {
        Fail("cannot read '%s': %s", stubPath, strerror(errno));
        return 0;
    }
    if (original.size() > kStubLimit) {
        Fail("stub '%s' is too large to be given an identity (over %s bytes)", stubPath, "67108864");
        return 0;
    }
    if (!WriteIdentity(original, *identity, image, &message)) {
        Fail("stub '%s': %s", stubPath, message.c_str());
        return 0;
    }
    return 1;
}

/* The stub opened for reading: a regular file, or a pipe. Null after a message. */
static FILE *OpenStub(const char *path)
{
    FILE *file;
    if (FileKind(path) == kKindOther) {
        Fail("cannot read '%s': %s", path, "not a regular file");
        return 0;
    }
    if (!(file = fopen(path, "rb")))
        Fail("cannot read '%s': %s", path, strerror(errno));
    return file;
}

int PackageStart(PackageWriter *writer, const char *stubPath, const ImageIdentity *identity,
                 const char *outputPath, const char *payloadName, const char *const *inputs, int count)
{
    static const unsigned char kZeros[PACKAGE_BLOCK_SIZE] = {0};
    FILE *stub;
    Bytes image;
    int ready = 0;

    memset(writer, 0, sizeof *writer);
    writer->outputPath = outputPath;
    writer->payloadName = payloadName;
    ChecksumReset(&writer->sum);
    Crc32BuildTable(&writer->table);
    if (!(stub = OpenStub(stubPath)))
        return 0;
    if (!CheckOutput(outputPath, inputs, count) || (identity && !RewriteStub(stub, stubPath, identity, &image)) ||
        !ChoosePartialPath(outputPath, inputs, count, writer->partialPath, sizeof writer->partialPath)) {
        /* the message is out */
    } else if (!(writer->output = CreateNewFile(writer->partialPath))) {
        Fail("cannot create '%s': %s", writer->partialPath, strerror(errno));
    } else {
        WatchFile(kWatchPartial, writer->partialPath);
        ready = CopyStub(writer, stub, stubPath, identity ? &image : 0) && WriteOut(writer, kZeros, sizeof kZeros);
    }
    fclose(stub);
    if (!ready && writer->output)
        PackageAbandon(writer);
    return ready;
}

/* Sums the buffered bytes and hands them to the file: whole 16-byte groups but for the
 * last flush, so the checksum sees the payload as the reader's groups do. */
static int Flush(PackageWriter *writer)
{
    if (writer->failed)
        return 0;
    ChecksumAdd(&writer->sum, writer->buffer, (unsigned)writer->buffered);
    writer->crc = Crc32Update(&writer->table, writer->crc, writer->buffer, (unsigned)writer->buffered);
    if (!WriteOut(writer, writer->buffer, writer->buffered))
        return 0;
    writer->flushed += writer->buffered;
    writer->buffered = 0;
    return 1;
}

int PackageAppend(PackageWriter *writer, const unsigned char *data, size_t count)
{
    if (writer->failed)
        return 0;
    if (writer->imageSize + PACKAGE_BLOCK_SIZE + writer->written + count > kPackageLimit) {
        Fail("package would reach 4 GiB: '%s' is too large", writer->payloadName);
        writer->failed = 1;
        return 0;
    }
    writer->written += count;
    while (count) {
        size_t room = sizeof writer->buffer - writer->buffered;
        size_t take = count < room ? count : room;
        memcpy(writer->buffer + writer->buffered, data, take);
        writer->buffered += take;
        data += take;
        count -= take;
        if (writer->buffered == sizeof writer->buffer && !Flush(writer))
            return 0;
    }
    return 1;
}

unsigned long long PackagePayloadSize(const PackageWriter *writer)
{
    return writer->written;
}

int PackageRewrite(PackageWriter *writer, unsigned long long at, const unsigned char *data, size_t count)
{
    unsigned long long end = at + count;
    size_t onFile = at >= writer->flushed ? 0 : (size_t)((end < writer->flushed ? end : writer->flushed) - at);

    if (writer->failed || end > writer->written || (onFile && at + onFile < writer->deltaEnd)) {
        Fail("cannot write '%s': %s", writer->partialPath, "a rewrite out of order");
        writer->failed = 1;
        return 0;
    }
    /* Bytes still buffered are summed when they are flushed. */
    if (count > onFile)
        memcpy(writer->buffer + (at + onFile - writer->flushed), data + onFile, count - onFile);
    if (!onFile)
        return 1;
    if (!SeekTo(writer->output, writer->imageSize + PACKAGE_BLOCK_SIZE + at) ||
        !WriteOut(writer, data, onFile) || !SeekToEnd(writer->output)) {
        if (!writer->failed)
            Fail("cannot write '%s': %s", writer->partialPath, strerror(errno));
        writer->failed = 1;
        return 0;
    }
    /* The image is a multiple of 256 long: payload offsets keep their column. Zeros added
     * nothing to either sum; the CRC's difference is carried to the payload's end at the
     * finish. */
    for (size_t i = 0; i < onFile; ++i)
        writer->sum.column[(at + i) % CHECKSUM_SIZE] += data[i];
    unsigned difference = ~Crc32Update(&writer->table, ~0u, data, (unsigned)onFile);
    writer->delta = ShiftPastBytes(writer->delta, at + onFile - writer->deltaEnd) ^ difference;
    writer->deltaEnd = at + onFile;
    return 1;
}

/* Fills and writes the separator block, and closes the file. */
static int Complete(PackageWriter *writer)
{
    unsigned char block[PACKAGE_BLOCK_SIZE];
    int ok;

    if (!Flush(writer))
        return 0;
    writer->crc ^= ShiftPastBytes(writer->delta, writer->written - writer->deltaEnd);
    memset(block, 0, sizeof block);
    FillSeparatorBlock(block, (unsigned)(writer->imageSize + PACKAGE_BLOCK_SIZE + writer->written), &writer->sum);
    WriteIntegrityRecord(block, &writer->table, writer->crc);
    ok = SeekTo(writer->output, writer->imageSize);
    if (!ok)
        Fail("cannot write '%s': %s", writer->partialPath, strerror(errno));
    ok = ok && WriteOut(writer, block, sizeof block);
    if (fclose(writer->output) != 0 && ok) {
        Fail("cannot write '%s': %s", writer->partialPath, strerror(errno));
        ok = 0;
    }
    writer->output = 0;
    return ok;
}

int PackageFinish(PackageWriter *writer, PackageReading *reading)
{
    int built = Complete(writer);

    memset(reading, 0, sizeof *reading);
    /* The launcher's own reader has the last word before the package takes its place. */
    if (built && !(built = Inspect(writer->partialPath, 0, kDefaultReadSize, 0, reading)))
        Fail("the package just built does not read back (%s): '%s'",
             kErrorMessages[reading->error].code, writer->partialPath);
    return built;
}

int PackagePlace(PackageWriter *writer)
{
    if (!MoveIntoPlace(writer->partialPath, writer->outputPath)) {
        Fail("cannot rename '%s' into place: %s", writer->partialPath, strerror(errno));
        return 0;
    }
    WatchFile(kWatchPartial, 0);
    return 1;
}

void PackageAbandon(PackageWriter *writer)
{
    if (writer->output)
        fclose(writer->output);
    writer->output = 0;
    remove(writer->partialPath);
    WatchFile(kWatchPartial, 0);
}
