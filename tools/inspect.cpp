/* tools/inspect.cpp: sfxpack verify, info and extract of the payload: the launcher's own
 * reader, and what it found put in words. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "container/container.h"
#include "common/common.h"
#include "platform/seam.h"
#include "tools/files.h"
#include "tools/inspect.h"
#include "tools/outputs.h"
#include "tools/package.h"
#include "tools/report.h"

static const unsigned kJapaneseCodePage = 932;   /* as the launcher picks its language */

/* 1 when the package at path is a regular file or cannot be examined (the reader then
 * reports why); otherwise 0 after a message: a device or a pipe would never end. */
static int CheckPackageInput(const char *path)
{
    int kind = FileKind(path);
    if (kind == kKindNone || kind == kKindRegular)
        return 1;
    Fail("cannot read '%s': %s", path, "not a regular file");
    return 0;
}

static void PrintChecksum(const char *label, const PackageChecksum *sum)
{
    printf("%-18s", label);
    for (unsigned j = 0; j < CHECKSUM_SIZE; ++j)
        printf("%02x", sum->column[j]);
    printf("\n");
}

/* Where the certificate table of a signed package lies, as its image's header says. */
typedef struct Signature {
    int present;
    unsigned at, size;
} Signature;

/* Reads the certificate-table entry from the image's header; 0 when the file cannot be
 * read, 1 otherwise (signature->present 0 for an unsigned package or no PE image). */
static int ReadSignature(const char *path, Signature *signature)
{
    unsigned char first[PACKAGE_BLOCK_SIZE], entry[8];
    SigningFields fields;
    FILE *file = fopen(path, "rb");
    size_t count;
    int known = 0;

    signature->present = 0;
    if (!file)
        return 0;
    count = fread(first, 1, sizeof first, file);
    FindSigningFields(first, (unsigned)count, &fields);
    if (fields.directoryLength == 0) {
        known = 1;
    } else if (fseek(file, (long)fields.directoryAt, SEEK_SET) == 0 &&
               fread(entry, 1, sizeof entry, file) == sizeof entry) {
        known = 1;
        signature->at = ReadLittleEndian32(entry);
        signature->size = ReadLittleEndian32(entry + 4);
        signature->present = signature->at != 0 || signature->size != 0;
    }
    fclose(file);
    return known;
}

/* 1 when the bytes past the stored length of a signed package are its certificate table
 * and the zeros that align it to 8; otherwise 0 after saying what else lies there. */
static int CheckSignatureTail(const char *path, const PackageReading *reading,
                              const Signature *signature, unsigned long long fileSize)
{
    unsigned long long end = (unsigned long long)signature->at + signature->size;
    unsigned long long gap = 0, nonZero = 0;
    FILE *file;

    if (signature->at < reading->storedLength) {
        printf("%s: the certificate table at %u lies inside the package (stored length %u)\n",
               path, signature->at, reading->storedLength);
        return 0;
    }
    gap = signature->at - reading->storedLength;
    if (end > fileSize) {
        printf("%s: the certificate table (%u bytes at %u) runs %llu bytes past the end of the "
               "file\n", path, signature->size, signature->at, end - fileSize);
        return 0;
    }
    if (gap > 0 && gap < 8 && (file = fopen(path, "rb")) != 0) {
        if (fseek(file, (long)reading->storedLength, SEEK_SET) == 0)
            for (unsigned long long i = 0; i < gap; ++i)
                nonZero += fgetc(file) != 0;
        fclose(file);
    }
    if (gap >= 8 || nonZero) {
        printf("%s: %llu bytes between the stored length %u and the certificate table at %u "
               "are not its alignment padding\n", path, gap, reading->storedLength, signature->at);
        return 0;
    }
    if (end < fileSize) {
        printf("%s: %llu bytes after the certificate table, from offset %llu, are not part of "
               "the package or its signature\n", path, fileSize - end, end);
        return 0;
    }
    return 1;
}

/* 1 when the certificate table holds certificates and nothing else: it starts on a
 * multiple of 8, and each entry's header holds (a length that covers the header and stays
 * inside the table, revision 1.0 or 2.0, a known certificate type), each entry padded to
 * 8 bytes, the last one ending the table. Otherwise 0 after saying so: the CRC leaves the
 * table out, so any bytes could stand there. */
static int CheckCertificateTable(const char *path, const Signature *signature)
{
    static const char *const kWhy[] = {"does not start on a multiple of 8", "cannot be read",
                                       "holds an entry whose length does not fit it",
                                       "holds an entry of an unknown revision",
                                       "holds an entry of an unknown certificate type"};
    unsigned char header[8];
    unsigned offset = 0;
    int why = -1;
    FILE *file = fopen(path, "rb");

    if (signature->at % 8)
        why = 0;
    while (why < 0 && offset < signature->size) {
        if (!file || fseek(file, (long)signature->at + (long)offset, SEEK_SET) != 0 ||
            fread(header, 1, sizeof header, file) != sizeof header) {
            why = 1;
            break;
        }
        unsigned length = ReadLittleEndian32(header);
        unsigned revision = header[4] | (unsigned)header[5] << 8;
        unsigned type = header[6] | (unsigned)header[7] << 8;
        if (length < sizeof header || length > signature->size - offset)
            why = 2;
        else if (revision != 0x0100 && revision != 0x0200)
            why = 3;
        else if (type < 1 || type > 4)   /* X.509, PKCS#7 signed data, reserved, TS stack */
            why = 4;
        /* The last entry may end the table without its padding. */
        else if (length == signature->size - offset)
            offset = signature->size;
        else if ((offset += (length + 7) & ~7u) > signature->size)
            why = 2;
    }
    if (file)
        fclose(file);
    if (why >= 0)
        printf("%s: the certificate table (%u bytes at %u) is no certificate table: it %s\n", path,
               signature->size, signature->at, kWhy[why]);
    return why < 0;
}

/* The processor paths the sums took, as "sse2+pclmul", or "plain". */
static void PrintPaths(unsigned paths)
{
    static const char *const kNames[] = {"mmx", "sse2", "pclmul", "vpclmul"};
    const char *separator = "";

    printf("%-18s", "processor path");
    for (unsigned i = 0; i < 4; ++i)
        if (paths & (1u << i)) {
            printf("%s%s", separator, kNames[i]);
            separator = "+";
        }
    printf("%s\n", paths ? "" : "plain");
}

static void PrintRecord(const PackageReading *reading)
{
    if (reading->record == RECORD_VALID)
        printf("%-18sversion %d, CRC-32 stored %08x, computed %08x\n", "integrity record",
               RECORD_VERSION, reading->storedCrc, reading->computedCrc);
    else if (reading->record == RECORD_IGNORED)
        printf("%-18s%s\n", "integrity record",
               "damaged or of an unknown version: ignored, the column checksum decides");
    else
        printf("%-18s%s\n", "integrity record", "none: the column checksum decides");
}

/* What is wrong, in words, then the launcher's own report on one line. */
static void Explain(const char *packagePath, const PackageReading *reading)
{
    unsigned long long fileSize = 0;
    unsigned long long end = (unsigned long long)reading->separatorOffset + PACKAGE_BLOCK_SIZE;
    const ErrorMessage *row = &kErrorMessages[reading->error];
    char text[REPORT_BUFFER_SIZE];

    FileSize(packagePath, &fileSize);
    printf("%s: ", packagePath);
    switch (reading->error) {
    case ER2300:
        printf("cannot be opened for reading\n");
        break;
    case ER2301:
        printf("the payload file cannot be created\n");
        break;
    case ER2302:
        printf("no separator block at any multiple of 256 in its %llu bytes\n", fileSize);
        break;
    case ER2303:
        printf("the payload could not be written completely (%u bytes read)\n", reading->copied);
        break;
    case ER2304:
        if (reading->separatorBytes < PACKAGE_BLOCK_SIZE)
            printf("the file ends inside the separator block at offset %u, after %u of its "
                   "256 bytes\n", reading->separatorOffset, reading->separatorBytes);
        else if (reading->storedLength < end)
            printf("the stored total length %u is smaller than the end of the separator block "
                   "(%llu)\n", reading->storedLength, end);
        else
            printf("the file is %llu bytes, %u short of its stored total length %u\n", fileSize,
                   reading->remaining, reading->storedLength);
        break;
    case ER2305:
        if (reading->record == RECORD_VALID) {
            printf("checksum differs: the CRC-32 of its integrity record\n");
            printf("  %-16s%08x\n  %-16s%08x\n", "stored", reading->storedCrc, "computed",
                   reading->computedCrc);
        } else {
            printf("checksum differs\n");
            PrintChecksum("  stored", &reading->storedChecksum);
            PrintChecksum("  computed", &reading->computedChecksum);
        }
        break;
    default:
        printf("unexpected failure\n");
        break;
    }
    /* The words of the launcher's box, in the language it would choose here. */
    ComposeErrorText(text, sizeof text, reading->errorSubject,
                     SeamOemCodePage() == kJapaneseCodePage ? row->japaneseText : row->englishText);
    printf("launcher would show %s: ", row->code);
    for (const char *c = text; *c; ++c)
        putchar(*c == '\n' ? ' ' : *c);
    printf("\n");
}

int Verify(const char *packagePath, unsigned readSize, unsigned barredPaths)
{
    PackageReading reading;
    Signature signature;
    unsigned long long fileSize = 0;

    if (!CheckPackageInput(packagePath))
        return kExitFailed;
    if (!Inspect(packagePath, 0, readSize, barredPaths, &reading)) {
        Explain(packagePath, &reading);
        return kExitFailed;
    }
    FileSize(packagePath, &fileSize);
    if (ReadSignature(packagePath, &signature) && signature.present &&
        (!CheckSignatureTail(packagePath, &reading, &signature, fileSize) ||
         !CheckCertificateTable(packagePath, &signature)))
        return kExitFailed;
    printf("%s: sound package: image %u bytes, payload %u bytes", packagePath,
           reading.separatorOffset, reading.copied);
    printf(reading.record == RECORD_VALID ? ", checked by its integrity record (CRC-32 %08x)"
                                          : ", checked by its column checksum", reading.storedCrc);
    if (signature.present)
        printf("; signed: certificate table at %u, %u bytes", signature.at, signature.size);
    printf("\n");
    return kExitOk;
}

int Info(const char *packagePath, unsigned readSize, unsigned barredPaths)
{
    PackageReading reading;
    Signature signature;
    unsigned long long fileSize = 0;
    int sound;

    if (!CheckPackageInput(packagePath))
        return kExitFailed;
    sound = Inspect(packagePath, 0, readSize, barredPaths, &reading);

    if (!sound && reading.error == ER2300) {
        Explain(packagePath, &reading);
        return kExitFailed;
    }
    FileSize(packagePath, &fileSize);
    printf("%-18s%s\n", "package", packagePath);
    printf("%-18s%llu\n", "file size", fileSize);
    if (reading.separatorFound) {
        unsigned long long end = (unsigned long long)reading.separatorOffset + PACKAGE_BLOCK_SIZE;
        printf("%-18s%u\n", "image size", reading.separatorOffset);
        printf("%-18s%u (0x%x)\n", "separator offset", reading.separatorOffset,
               reading.separatorOffset);
        if (reading.storedLength >= end)
            printf("%-18s%llu\n", "payload size", reading.storedLength - end);
        else
            printf("%-18s%s\n", "payload size", "none: stored length before the payload");
        printf("%-18s%u\n", "stored length", reading.storedLength);
        if (fileSize >= reading.storedLength)
            printf("%-18s%llu\n", "bytes past it", fileSize - reading.storedLength);
        else
            printf("%-18s%s\n", "bytes past it", "none: the file is shorter");
        PrintChecksum("stored checksum", &reading.storedChecksum);
        PrintChecksum("computed checksum", &reading.computedChecksum);
        PrintRecord(&reading);
        PrintPaths(reading.paths);
    } else {
        printf("%-18s%s\n", "separator offset", "none");
    }
    if (ReadSignature(packagePath, &signature) && signature.present)
        printf("%-18sat %u (0x%x), %u bytes\n", "certificate table", signature.at, signature.at,
               signature.size);
    else
        printf("%-18s%s\n", "certificate table", "none");
    if (sound) {
        printf("%-18s%s\n", "state", "sound");
        return kExitOk;
    }
    Explain(packagePath, &reading);
    return kExitFailed;
}

int Extract(const char *packagePath, const char *outputPath, unsigned readSize,
            unsigned barredPaths)
{
    char partialPath[4096];
    PackageReading reading;
    int sound;

    if (!CheckPackageInput(packagePath) || !CheckOutput(outputPath, &packagePath, 1) ||
        !ChoosePartialPath(outputPath, &packagePath, 1, partialPath, sizeof partialPath))
        return kExitFailed;
    /* The reader writes the payload before the checksum is known; only a sound one takes
     * the output's place. It creates the file as a new one, so it never writes through a
     * name that appeared meanwhile; only a file it created is removed. */
    WatchFile(kWatchPartial, partialPath);
    sound = Inspect(packagePath, partialPath, readSize, barredPaths, &reading);
    if (!sound) {
        if (reading.error != ER2300 && reading.error != ER2301)
            remove(partialPath);
        WatchFile(kWatchPartial, 0);
        Explain(packagePath, &reading);
        return kExitFailed;
    }
    if (!MoveIntoPlace(partialPath, outputPath)) {
        Fail("cannot rename '%s' into place: %s", partialPath, strerror(errno));
        remove(partialPath);
        WatchFile(kWatchPartial, 0);
        return kExitFailed;
    }
    WatchFile(kWatchPartial, 0);
    printf("%s: %u bytes of payload\n", outputPath, reading.copied);
    return kExitOk;
}
