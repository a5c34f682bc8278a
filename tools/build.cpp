/* tools/build.cpp: sfxpack build: stub, separator block and payload written under a new
 * name beside the output, read back with the launcher's reader, then renamed into place. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "container/container.h"
#include "common/common.h"
#include "image/image.h"
#include "tools/files.h"
#include "tools/sfxpack.h"

static const unsigned kChunkSize = 64 * 1024;   /* stdio chunk */
static const unsigned long long kStubLimit = 64ull << 20; /* a stub given an identity is read whole */

/* The open files of a build and their names, for the messages. */
typedef struct BuildFiles {
    FILE *stub;
    FILE *payload;
    FILE *output;
    const char *stubPath;
    const char *payloadPath;
    const char *outputPath;
    const Bytes *stubImage;    /* the stub with the publisher's identity, or null */
    size_t stubRead;
} BuildFiles;

/* What the separator block will hold of the bytes written: the column checksum and the
 * integrity record's CRC. */
typedef struct BuildSums {
    PackageChecksum sum;
    Crc32Table table;
    SigningFields fields;
    unsigned crc;
} BuildSums;

/* Reads up to size bytes; 0 (after a message) when the read fails. */
static int ReadChunk(FILE *file, const char *path, unsigned char *chunk, size_t size, size_t *count)
{
    *count = fread(chunk, 1, size, file);
    if (!ferror(file))
        return 1;
    Fail("cannot read '%s': %s", path, strerror(errno));
    return 0;
}

static int WriteChunk(BuildFiles *files, const unsigned char *chunk, size_t count)
{
    if (count == 0 || fwrite(chunk, 1, count, files->output) == count)
        return 1;
    Fail("cannot write '%s': %s", files->outputPath, strerror(errno));
    return 0;
}

/* 1 when the stub's certificate-table entry is empty; otherwise 0 after a message:
 * signing comes last, over the whole package, and a stub's own signature would only be
 * left behind past the image. */
static int CheckStubUnsigned(const BuildFiles *files, const unsigned char *first, size_t count,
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
         "unsigned stub and sign the package", files->stubPath, size);
    return 0;
}

/* The next bytes of the stub: from the file, or from the image rewritten in memory. */
static int ReadStub(BuildFiles *files, unsigned char *chunk, size_t size, size_t *count)
{
    if (!files->stubImage)
        return ReadChunk(files->stub, files->stubPath, chunk, size, count);
    *count = files->stubImage->size() - files->stubRead;
    if (*count > size)
        *count = size;
    memcpy(chunk, files->stubImage->data() + files->stubRead, *count);
    files->stubRead += *count;
    return 1;
}

/* Copies the stub, padded with zeros to a multiple of 256, checking every block for a
 * separator block and adding it to the checksum and the CRC. Sets *imageSize. */
static int CopyStub(BuildFiles *files, BuildSums *sums, unsigned long long *imageSize)
{
    unsigned char chunk[kChunkSize];
    char separator[SEPARATOR_BUFFER_SIZE];
    unsigned long long size = 0;
    size_t count = 0;

    JoinSeparatorText(separator);
    do {
        if (!ReadStub(files, chunk, sizeof chunk, &count))
            return 0;
        size_t padded = (count + PACKAGE_BLOCK_SIZE - 1) / PACKAGE_BLOCK_SIZE * PACKAGE_BLOCK_SIZE;
        memset(chunk + count, 0, padded - count);
        if (size == 0) {
            FindSigningFields(chunk, (unsigned)(padded < PACKAGE_BLOCK_SIZE ? padded : PACKAGE_BLOCK_SIZE),
                              &sums->fields);
            if (!CheckStubUnsigned(files, chunk, padded, &sums->fields))
                return 0;
        }
        for (size_t at = 0; at < padded; at += PACKAGE_BLOCK_SIZE) {
            if (IsSeparatorBlock(chunk + at, PACKAGE_BLOCK_SIZE, separator)) {
                char offset[32];
                snprintf(offset, sizeof offset, "%llu", size + at);
                Fail("stub '%s' already holds a separator block at offset %s", files->stubPath,
                     offset);
                return 0;
            }
        }
        size += padded;
        if (size + PACKAGE_BLOCK_SIZE > kPackageLimit) {
            Fail("package would reach 4 GiB: stub '%s' is too large", files->stubPath);
            return 0;
        }
        ChecksumAdd(&sums->sum, chunk, (unsigned)padded);
        sums->crc = ImageCrcUpdate(&sums->table, &sums->fields, sums->crc, chunk,
                                   (unsigned)padded, (unsigned)(size - padded));
        if (!WriteChunk(files, chunk, padded))
            return 0;
    } while (count == sizeof chunk);
    *imageSize = size;
    return 1;
}

/* Copies the payload unchanged, adding its whole 16-byte groups to the checksum (every
 * read but the last fills the chunk, a multiple of 16) and every byte to the CRC. Sets
 * *payloadSize. */
static int CopyPayload(BuildFiles *files, unsigned long long imageSize, BuildSums *sums,
                       unsigned long long *payloadSize, unsigned long long payloadGuess,
                       Progress *progress)
{
    unsigned char chunk[kChunkSize];
    unsigned long long size = 0;
    size_t count = 0;

    do {
        if (!ReadChunk(files->payload, files->payloadPath, chunk, sizeof chunk, &count))
            return 0;
        size += count;
        if (imageSize + PACKAGE_BLOCK_SIZE + size > kPackageLimit) {
            Fail("package would reach 4 GiB: payload '%s' is too large", files->payloadPath);
            return 0;
        }
        ChecksumAdd(&sums->sum, chunk, (unsigned)count);
        sums->crc = Crc32Update(&sums->table, sums->crc, chunk, (unsigned)count);
        if (!WriteChunk(files, chunk, count))
            return 0;
        ProgressShow(progress, size, payloadGuess);
    } while (count == sizeof chunk);
    *payloadSize = size;
    return 1;
}

/* Writes the whole package to the open output: stub, a zero block in the separator's
 * place, payload, then the filled separator block over the zero one. 1 when complete,
 * otherwise 0 after a message. */
static int WritePackage(BuildFiles *files, unsigned long long payloadGuess)
{
    unsigned char block[PACKAGE_BLOCK_SIZE];
    BuildSums sums;
    unsigned long long imageSize = 0, payloadSize = 0;
    Progress progress;
    fpos_t separatorAt;
    int ok;

    ChecksumReset(&sums.sum);
    Crc32BuildTable(&sums.table);
    sums.crc = 0;
    memset(block, 0, sizeof block);
    ProgressStart(&progress, payloadGuess);
    ok = CopyStub(files, &sums, &imageSize) && fgetpos(files->output, &separatorAt) == 0 &&
         WriteChunk(files, block, sizeof block) &&
         CopyPayload(files, imageSize, &sums, &payloadSize, payloadGuess, &progress);
    ProgressEnd(&progress);
    if (!ok)
        return 0;
    FillSeparatorBlock(block, (unsigned)(imageSize + PACKAGE_BLOCK_SIZE + payloadSize), &sums.sum);
    WriteIntegrityRecord(block, &sums.table, sums.crc);
    if (fsetpos(files->output, &separatorAt) != 0) {
        Fail("cannot write '%s': %s", files->outputPath, strerror(errno));
        return 0;
    }
    return WriteChunk(files, block, sizeof block);
}

/* Opens an input of a build: a regular file, or a pipe (its size then unknown, 0).
 * Opened once, so that a pipe loses nothing. Null after a message. */
static FILE *OpenInput(const char *path, unsigned long long *size)
{
    int kind = FileKind(path);
    FILE *file;

    *size = 0;
    if (kind == kKindOther) {
        Fail("cannot read '%s': %s", path, "not a regular file");
        return 0;
    }
    file = fopen(path, "rb");
    if (!file) {
        Fail("cannot read '%s': %s", path, strerror(errno));
        return 0;
    }
    if (kind != kKindPipe && !FileSize(path, size)) {
        Fail("cannot read '%s': %s", path, "not a regular file");
        fclose(file);
        return 0;
    }
    return file;
}

/* The stub read whole and given the identity; 0 after a message naming the stub. */
static int ApplyIdentityToStub(BuildFiles *files, unsigned long long stubSize, const ImageIdentity *identity,
                               Bytes *image)
{
    Bytes stub;
    std::string message;
    size_t count = 0;
    if (stubSize > kStubLimit) {
        Fail("stub '%s' is too large to be given an identity (more than %s bytes)", files->stubPath, "67108864");
        return 0;
    }
    stub.resize((size_t)stubSize);
    if (!ReadChunk(files->stub, files->stubPath, stub.data(), stub.size(), &count))
        return 0;
    stub.resize(count);
    if (!WriteIdentity(stub, *identity, image, &message)) {
        Fail("stub '%s': %s", files->stubPath, message.c_str());
        return 0;
    }
    files->stubImage = image;
    return 1;
}

int Build(const char *stubPath, const char *payloadPath, const char *outputPath, const ImageIdentity *identity)
{
    char partialPath[4096];
    const char *const inputs[2] = { stubPath, payloadPath };
    BuildFiles files = { 0, 0, 0, stubPath, payloadPath, partialPath, 0, 0 };
    Bytes image;
    PackageReading reading;
    unsigned long long stubSize = 0, payloadSize = 0;
    int created = 0;
    int built = 0;

    if (!(files.stub = OpenInput(stubPath, &stubSize)) ||
        !(files.payload = OpenInput(payloadPath, &payloadSize)) ||
        !CheckOutput(outputPath, inputs, 2) ||
        (identity && !ApplyIdentityToStub(&files, stubSize, identity, &image))) {
        /* refused: the message is out */
    } else if (identity && (stubSize = image.size()) == 0) {
        Fail("stub '%s' is empty", stubPath);
    } else if ((stubSize + PACKAGE_BLOCK_SIZE - 1) / PACKAGE_BLOCK_SIZE * PACKAGE_BLOCK_SIZE +
                   PACKAGE_BLOCK_SIZE + payloadSize > kPackageLimit) {
        /* Refused at once when the sizes tell; the copy checks again as it counts. */
        Fail("package would reach 4 GiB: '%s' and '%s' are too large together", stubPath,
             payloadPath);
    } else if (!ChoosePartialPath(outputPath, inputs, 2, partialPath, sizeof partialPath)) {
        /* the message is out */
    } else if (!(files.output = CreateNewFile(partialPath))) {
        Fail("cannot create '%s': %s", partialPath, strerror(errno));
    } else {
        created = 1;
        WatchFile(kWatchPartial, partialPath);
        built = WritePackage(&files, payloadSize);
    }
    if (files.stub)
        fclose(files.stub);
    if (files.payload)
        fclose(files.payload);
    if (files.output && fclose(files.output) != 0 && built) {
        Fail("cannot write '%s': %s", partialPath, strerror(errno));
        built = 0;
    }

    /* The launcher's own reader has the last word before the package takes its place. */
    if (built) {
        built = Inspect(partialPath, 0, kDefaultReadSize, 0, &reading);
        if (!built)
            Fail("the package just built does not read back (%s): '%s'",
                 kErrorMessages[reading.error].code, partialPath);
    }
    if (built && !MoveIntoPlace(partialPath, outputPath)) {
        Fail("cannot rename '%s' into place: %s", partialPath, strerror(errno));
        built = 0;
    }
    if (!built && created)
        remove(partialPath);
    WatchFile(kWatchPartial, 0);
    if (!built)
        return kExitFailed;
    printf("%s: image %u bytes, payload %u bytes, total %u bytes\n", outputPath,
           reading.separatorOffset, reading.copied, reading.storedLength);
    return kExitOk;
}

/* ---- verify, info, extract ---- */
