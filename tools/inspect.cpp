/* tools/inspect.cpp: sfxpack verify, info and extract: the launcher's own reader, and
 * what it found put in words. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "container/container.h"
#include "launcher/launcher.h"
#include "platform/seam.h"
#include "tools/files.h"
#include "tools/sfxpack.h"

static const unsigned kJapaneseCodePage = 932;   /* as the launcher picks its language */

static void ProgressFromReader(void *context, unsigned copied, unsigned remaining)
{
    ProgressShow((Progress *)context, copied, (unsigned long long)copied + remaining);
}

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

int Inspect(const char *packagePath, const char *outputPath, unsigned readSize,
            PackageReading *reading)
{
    unsigned long long fileSize = 0;
    Progress progress;
    int sound;

    memset(reading, 0, sizeof *reading);
    reading->readBuffer = readSize > PACKAGE_BLOCK_SIZE ? (unsigned char *)malloc(readSize) : 0;
    reading->readBufferSize = reading->readBuffer ? readSize : 0;
    FileSize(packagePath, &fileSize);
    ProgressStart(&progress, fileSize);
    reading->progress = ProgressFromReader;
    reading->progressContext = &progress;
    reading->outputNew = 1;
    sound = ReadPackage(outputPath, packagePath, reading);
    ProgressEnd(&progress);
    free(reading->readBuffer);
    reading->readBuffer = 0;
    return sound;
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
        printf("checksum differs\n");
        PrintChecksum("  stored", &reading->storedChecksum);
        PrintChecksum("  computed", &reading->computedChecksum);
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

int Verify(const char *packagePath, unsigned readSize)
{
    PackageReading reading;

    if (!CheckPackageInput(packagePath))
        return kExitFailed;
    if (!Inspect(packagePath, 0, readSize, &reading)) {
        Explain(packagePath, &reading);
        return kExitFailed;
    }
    printf("%s: sound package: image %u bytes, payload %u bytes\n", packagePath,
           reading.separatorOffset, reading.copied);
    return kExitOk;
}

int Info(const char *packagePath, unsigned readSize)
{
    PackageReading reading;
    unsigned long long fileSize = 0;
    int sound;

    if (!CheckPackageInput(packagePath))
        return kExitFailed;
    sound = Inspect(packagePath, 0, readSize, &reading);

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
    } else {
        printf("%-18s%s\n", "separator offset", "none");
    }
    if (sound) {
        printf("%-18s%s\n", "state", "sound");
        return kExitOk;
    }
    Explain(packagePath, &reading);
    return kExitFailed;
}

int Extract(const char *packagePath, const char *outputPath, unsigned readSize)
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
    WatchPartial(partialPath);
    sound = Inspect(packagePath, partialPath, readSize, &reading);
    if (!sound) {
        if (reading.error != ER2300 && reading.error != ER2301)
            remove(partialPath);
        ForgetPartial();
        Explain(packagePath, &reading);
        return kExitFailed;
    }
    if (!MoveIntoPlace(partialPath, outputPath)) {
        Fail("cannot rename '%s' into place: %s", partialPath, strerror(errno));
        remove(partialPath);
        ForgetPartial();
        return kExitFailed;
    }
    ForgetPartial();
    printf("%s: %u bytes of payload\n", outputPath, reading.copied);
    return kExitOk;
}
