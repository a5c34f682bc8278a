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
#include "tools/certificate.h"
#include "tools/json.h"
#include "tools/outputs.h"
#include "tools/package.h"
#include "tools/report.h"

// Verify, Info and Extract each refuse a path that is no regular file, let Inspect fill a
// PackageReading, and turn that into an exit code with words or JSON. Only Extract gives Inspect a
// file to write; the others pass 0. ReadSignature finds the certificate table separately from
// Inspect. Verify also judges the bytes past the stored length, while Info merely reports them and
// takes its exit code from the reading alone. The helpers treat the reading as fixed and use its
// error as the index into kErrorMessages.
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
    // Two digits a byte keep leading zeros, so stored and computed sums line up when printed one
    // above the other.
    for (unsigned j = 0; j < CHECKSUM_SIZE; ++j)
        printf("%02x", sum->column[j]);
    printf("\n");
}

/* Where the certificate table of a signed package lies, as its image's header says. */
typedef struct Signature {
    int present;
    // Offset from the start of the file and length in bytes; set only when the entry could be
    // read, so test present first.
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

    // Cleared before anything can fail, because Verify and the JSON branch of Info ignore the
    // result and look at present alone.
    signature->present = 0;
    if (!file)
        return 0;
    count = fread(first, 1, sizeof first, file);
    FindSigningFields(first, (unsigned)count, &fields);
    // No directory entry to read is a definite answer, unsigned, and so differs from a failed seek
    // or read, which leaves known at 0.
    if (fields.directoryLength == 0) {
        known = 1;
    } else if (fseek(file, (long)fields.directoryAt, SEEK_SET) == 0 &&
               fread(entry, 1, sizeof entry, file) == sizeof entry) {
        known = 1;
        // The entry is two little-endian 32-bit numbers, and for this directory the PE format
        // stores a file offset, not a memory address. Bytes 00 10 00 00 80 05 00 00 give at = 4096
        // and size = 1408.
        signature->at = ReadLittleEndian32(entry);
        signature->size = ReadLittleEndian32(entry + 4);
        // One nonzero field is enough, so a half-filled entry goes on to the table checks instead
        // of passing as unsigned.
        signature->present = signature->at != 0 || signature->size != 0;
    }
    fclose(file);
    return known;
}

/* 1 when the bytes past the stored length of a signed package are its certificate table
 * and the zeros that align it to 8; otherwise 0 after saying what else lies there. */
static int CheckSignatureTail(FILE *out, const char *path, const PackageReading *reading,
                              const Signature *signature, unsigned long long fileSize)
{
    // Widened before adding: in 32 bits 0xFFFFFF00 + 0x200 would wrap to 0x100 and seem to lie
    // within the file.
    unsigned long long end = (unsigned long long)signature->at + signature->size;
    unsigned long long gap = 0, nonZero = 0;
    FILE *file;

    // Must come before the gap is computed: the subtraction is unsigned and would wrap to a huge
    // number for a table that starts too early.
    if (signature->at < reading->storedLength) {
        fprintf(out, "%s: the certificate table at %u lies inside the package (stored length %u)\n",
               path, signature->at, reading->storedLength);
        return 0;
    }
    gap = signature->at - reading->storedLength;
    if (end > fileSize) {
        fprintf(out, "%s: the certificate table (%u bytes at %u) runs %llu bytes past the end of the "
               "file\n", path, signature->size, signature->at, end - fileSize);
        return 0;
    }
    // Only a gap of 1 to 7 bytes needs its content looked at. With stored length 1003 and the
    // table at 1008, five bytes are read and each must be zero; an end of file met here is not
    // zero either and counts against it.
    if (gap > 0 && gap < 8 && (file = fopen(path, "rb")) != 0) {
        if (fseek(file, (long)reading->storedLength, SEEK_SET) == 0)
            for (unsigned long long i = 0; i < gap; ++i)
                nonZero += fgetc(file) != 0;
        fclose(file);
    }
    // Aligning to 8 never takes 8 bytes or more, so a longer gap is refused even when it is all
    // zeros.
    if (gap >= 8 || nonZero) {
        fprintf(out, "%s: %llu bytes between the stored length %u and the certificate table at %u "
               "are not its alignment padding\n", path, gap, reading->storedLength, signature->at);
        return 0;
    }
    // The table has to end the file. In the example above, a table of 1408 bytes at 1008 requires
    // a file of exactly 2416 bytes.
    if (end < fileSize) {
        fprintf(out, "%s: %llu bytes after the certificate table, from offset %llu, are not part of "
               "the package or its signature\n", path, fileSize - end, end);
        return 0;
    }
    return 1;
}

/* 1 when past a sound package's stored length lies nothing or, signed, exactly its table
 * and alignment; otherwise 0 after saying what: the launcher never reads that far. */
static int CheckTail(FILE *out, const char *path, const PackageReading *reading, const Signature *signature,
                     unsigned long long fileSize)
{
    // The order matters: the table's content is examined only once its place is known to lie
    // inside the file and after the package.
    if (signature->present)
        return CheckSignatureTail(out, path, reading, signature, fileSize) &&
               CheckCertificateTable(out, path, signature->at, signature->size);
    // Only a surplus is judged here; a file shorter than its stored length is the reader's to
    // report, as ER2304.
    if (fileSize > reading->storedLength)
        fprintf(out, "%s: %llu bytes past the stored length %u are not part of the package, and it carries no "
                "signature they could be\n", path, fileSize - reading->storedLength, reading->storedLength);
    return fileSize <= reading->storedLength;
}

/* The processor paths the sums took, as "sse2+pclmul", or "plain". */
static const char *PathsText(unsigned paths, char *text, size_t size)
{
    // Name i belongs to bit 1 << i, so the order is fixed by the bit values. For paths = 6, bits 1
    // and 2 are set and the text becomes "sse2+pclmul". A further path needs a name here and a
    // higher loop bound.
    static const char *const kNames[] = {"mmx", "sse2", "pclmul", "vpclmul"};
    size_t length = 0;

    text[0] = 0;
    for (unsigned i = 0; i < 4; ++i)
        if (paths & (1u << i))
            length += snprintf(text + length, size - length, "%s%s", length ? "+" : "", kNames[i]);
    // Without any path the result is a constant and text stays empty, so callers must use the
    // returned pointer, not their buffer.
    return paths ? text : "plain";
}

static void PrintPaths(unsigned paths)
{
    char text[64];
    printf("%-18s%s\n", "processor path", PathsText(paths, text, sizeof text));
}

static void PrintRecord(const PackageReading *reading)
{
    // RECORD_VALID says that the record could be used, not that the sums agree: a package failing
    // with ER2305 can arrive here with two different CRCs.
    if (reading->record == RECORD_VALID)
        printf("%-18sversion %d, CRC-32 stored %08x, computed %08x\n", "integrity record",
               RECORD_VERSION, reading->storedCrc, reading->computedCrc);
    else if (reading->record == RECORD_IGNORED)
        printf("%-18s%s\n", "integrity record",
               "damaged or of an unknown version: ignored, the column checksum decides");
    else
        printf("%-18s%s\n", "integrity record", "none: the column checksum decides");
}

/* The words of the launcher's box, in the language it would choose here, on one line. */
static void LauncherLine(const PackageReading *reading, char *text, size_t size)
{
    const ErrorMessage *row = &kErrorMessages[reading->error];
    ComposeErrorText(text, (unsigned)size, reading->errorSubject,
                     SeamOemCodePage() == kJapaneseCodePage ? row->japaneseText : row->englishText);
    // Line breaks are replaced after the text is composed, so those that came in with the subject
    // go too.
    for (char *c = text; *c; ++c)
        if (*c == '\n')
            *c = ' ';
}

/* What is wrong, in words, then the launcher's own report on one line. */
static void Explain(const char *packagePath, const PackageReading *reading)
{
    unsigned long long fileSize = 0;
    // The first byte after the separator block, where the payload starts: a separator at 4096
    // gives 4352. Computed in 64 bits so that an offset near 4 GiB cannot wrap.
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
    // One code covers three faults, told apart in this order: the separator block is cut off, its
    // stored length points before the payload, or the file ends early. The length is compared only
    // once the block is known to be whole. A stored length of 10000 in a file of 9000 bytes is
    // told as 1000 short.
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
        // Shows the pair of sums that decided: the CRCs when the integrity record was usable,
        // otherwise the column checksums.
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
    LauncherLine(reading, text, sizeof text);
    printf("launcher would show %s: %s\n", row->code, text);
}

/* The package's figures as JSON fields; `all` for info's, otherwise verify's. */
static void JsonReading(Json *json, const char *packagePath, const PackageReading *reading, int sound,
                        const Signature *signature, unsigned long long fileSize, int all)
{
    // Indexed by reading->record, so the order must follow the values of the RECORD_ constants.
    static const char *const kRecords[] = {"none", "valid", "ignored"};
    // One buffer serves every composed value in turn, so each must be handed over before the next
    // is written.
    char text[REPORT_BUFFER_SIZE];
    unsigned long long end = (unsigned long long)reading->separatorOffset + PACKAGE_BLOCK_SIZE;

    JsonText(json, "package", packagePath);
    JsonBool(json, "sound", sound);
    if (sound) {
        JsonNull(json, "error");
    } else {
        JsonText(json, "error", kErrorMessages[reading->error].code);
        LauncherLine(reading, text, sizeof text);
        JsonText(json, "launcherMessage", text);
    }
    if (all)
        JsonNumber(json, "fileSize", fileSize);
    // Without a separator the offsets and lengths mean nothing: imageSize is then null and the
    // other figures of this block are left out.
    if (reading->separatorFound) {
        JsonNumber(json, "imageSize", reading->separatorOffset);
        // The comparison guards an unsigned subtraction. With end = 4352, a stored length of 10000
        // gives 5648, while 4000 would wrap and is given as 0.
        JsonNumber(json, "payloadSize", reading->storedLength >= end ? reading->storedLength - end : 0);
        JsonNumber(json, "storedLength", reading->storedLength);
        JsonText(json, "integrityRecord", kRecords[reading->record]);
        JsonText(json, "checkedBy", reading->record == RECORD_VALID ? "integrity record" : "column checksum");
        if (reading->record == RECORD_VALID) {
            snprintf(text, sizeof text, "%08x", reading->storedCrc);
            JsonText(json, "storedCrc32", text);
            snprintf(text, sizeof text, "%08x", reading->computedCrc);
            JsonText(json, "computedCrc32", text);
        }
        if (all) {
            // Guarded the same way, for a file cut short of its stored length.
            JsonNumber(json, "bytesPastStoredLength",
                       fileSize >= reading->storedLength ? fileSize - reading->storedLength : 0);
            // Each step writes two digits and a terminator, which the next step overwrites: ab,
            // then 01, leaves "ab01". The buffer must hold 2 * CHECKSUM_SIZE + 1 characters.
            for (unsigned j = 0; j < CHECKSUM_SIZE; ++j)
                snprintf(text + 2 * j, 3, "%02x", reading->storedChecksum.column[j]);
            JsonText(json, "storedChecksum", text);
            for (unsigned j = 0; j < CHECKSUM_SIZE; ++j)
                snprintf(text + 2 * j, 3, "%02x", reading->computedChecksum.column[j]);
            JsonText(json, "computedChecksum", text);
            JsonText(json, "processorPath", PathsText(reading->paths, text, sizeof text));
        }
    } else {
        JsonNull(json, "imageSize");
    }
    // Kept outside the separator branch, so the table is reported even for a file in which no
    // separator was found.
    if (signature->present) {
        JsonOpen(json, "certificateTable", '{');
        JsonNumber(json, "offset", signature->at);
        JsonNumber(json, "size", signature->size);
        JsonClose(json, '{');
    } else {
        JsonNull(json, "certificateTable");
    }
}

int Verify(const char *packagePath, unsigned readSize, unsigned barredPaths, Json *json)
{
    PackageReading reading;
    Signature signature;
    unsigned long long fileSize = 0;

    if (!CheckPackageInput(packagePath))
        return kExitFailed;
    int sound = Inspect(packagePath, 0, readSize, barredPaths, &reading);
    FileSize(packagePath, &fileSize);
    ReadSignature(packagePath, &signature);   /* none, when it cannot be read */
    if (json) {
        /* What lies past the stored length is said on standard error. */
        int tail = !sound || CheckTail(stderr, packagePath, &reading, &signature, fileSize);
        JsonReading(json, packagePath, &reading, sound, &signature, fileSize, 0);
        JsonBool(json, "nothingElsePastTheSignature", tail);
        // Both must hold for success. The tail is examined only for a sound package; for any other
        // its field reads true, and "sound" carries the verdict.
        return sound && tail ? kExitOk : kExitFailed;
    }
    if (!sound)
        Explain(packagePath, &reading);
    // What Explain or CheckTail printed already names the fault, so nothing is added before the
    // exit code is returned.
    if (!sound || !CheckTail(stdout, packagePath, &reading, &signature, fileSize))
        return kExitFailed;
    printf("%s: sound package: image %u bytes, payload %u bytes", packagePath,
           reading.separatorOffset, reading.copied);
    // The second format has no conversion, so the CRC passed along is simply ignored when the
    // column checksum decided.
    printf(reading.record == RECORD_VALID ? ", checked by its integrity record (CRC-32 %08x)"
                                          : ", checked by its column checksum", reading.storedCrc);
    if (signature.present)
        printf("; signed: certificate table at %u, %u bytes", signature.at, signature.size);
    printf("\n");
    return kExitOk;
}

int Info(const char *packagePath, unsigned readSize, unsigned barredPaths, Json *json)
{
    PackageReading reading;
    Signature signature;
    unsigned long long fileSize = 0;
    int sound;

    if (!CheckPackageInput(packagePath))
        return kExitFailed;
    sound = Inspect(packagePath, 0, readSize, barredPaths, &reading);
    if (json) {
        FileSize(packagePath, &fileSize);
        ReadSignature(packagePath, &signature);
        JsonReading(json, packagePath, &reading, sound, &signature, fileSize, 1);
        // Bytes past the stored length do not change this result: they appear as a figure, and
        // Verify is the one that refuses them.
        return sound ? kExitOk : kExitFailed;
    }

    // A package that could not be opened has no figures, so only the explanation is given. Any
    // other fault still prints what was found and is explained at the end.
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
        // Tested first because the difference is unsigned and would wrap when the stored length
        // ends before the payload begins.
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
    // Words "none" for an unsigned package and for a header that could not be read alike; the
    // offsets are used only when present is set.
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

    // The checks run left to right and stop at the first failure, so partialPath is used only
    // after ChoosePartialPath has succeeded.
    if (!CheckPackageInput(packagePath) || !CheckOutput(outputPath, &packagePath, 1) ||
        !ChoosePartialPath(outputPath, &packagePath, 1, partialPath, sizeof partialPath))
        return kExitFailed;
    /* The reader writes the payload before the checksum is known; only a sound one takes
     * the output's place. It creates the file as a new one, so it never writes through a
     * name that appeared meanwhile; only a file it created is removed. */
    WatchFile(kWatchPartial, partialPath);
    sound = Inspect(packagePath, partialPath, readSize, barredPaths, &reading);
    if (!sound) {
        // With ER2300 the package was never opened and with ER2301 the payload file was not
        // created, so a file of that name is not this run's to delete.
        if (reading.error != ER2300 && reading.error != ER2301)
            remove(partialPath);
        // Every return after the watch was set clears it first, once the partial file has been
        // removed or renamed; a new way out must do the same.
        WatchFile(kWatchPartial, 0);
        Explain(packagePath, &reading);
        return kExitFailed;
    }
    if (!MoveIntoPlace(partialPath, outputPath)) {
        // errno is used before remove runs, since that call may change it. The payload was sound,
        // but without its final name it is deleted as well.
        Fail("cannot rename '%s' into place: %s", partialPath, strerror(errno));
        remove(partialPath);
        WatchFile(kWatchPartial, 0);
        return kExitFailed;
    }
    WatchFile(kWatchPartial, 0);
    // Quiet drops only this success line; the failures above are reported without asking for the
    // level.
    if (ReportLevel() != kReportQuiet)
        printf("%s: %u bytes of payload\n", outputPath, reading.copied);
    return kExitOk;
}
