/* tools/packageread.cpp: one pass of the launcher's own reader over a package, with the
 * progress bar. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tools/files.h"
#include "tools/package.h"
#include "tools/report.h"

static void ProgressFromReader(void *context, unsigned copied, unsigned remaining)
{
    (void)remaining;
    ProgressShow((Progress *)context, copied);
}

int Inspect(const char *packagePath, const char *outputPath, unsigned readSize,
            unsigned barredPaths, PackageReading *reading)
{
    unsigned long long fileSize = 0;
    Progress progress;
    int sound;

    memset(reading, 0, sizeof *reading);
    reading->readBuffer = readSize > PACKAGE_BLOCK_SIZE ? (unsigned char *)malloc(readSize) : 0;
    reading->readBufferSize = reading->readBuffer ? readSize : 0;
    FileSize(packagePath, &fileSize);
    ProgressStart(&progress, "reading", fileSize);
    reading->progress = ProgressFromReader;
    reading->progressContext = &progress;
    reading->outputNew = 1;
    reading->barredPaths = barredPaths;
    /* Extracting, as the launcher does: what it prints shows the column checksum only
     * where no record decides, so under a sound record it is not summed. */
    reading->recordAlone = outputPath != 0;
    sound = ReadPackage(outputPath, packagePath, reading);
    ProgressEnd(&progress);
    free(reading->readBuffer);
    reading->readBuffer = 0;
    return sound;
}

int PackageSound(const char *packagePath, int quiet)
{
    PackageReading reading;
    if (FileKind(packagePath) != kKindRegular) {
        if (!quiet)
            Fail("'%s' is not a regular file", packagePath);
        return 0;
    }
    if (Inspect(packagePath, 0, kDefaultReadSize, 0, &reading))
        return 1;
    if (!quiet)
        Fail("'%s' is not a sound package (sfxpack verify says why)", packagePath);
    return 0;
}
