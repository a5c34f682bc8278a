/* container/payload.cpp: the launcher's extraction: the package reader with 1 MiB reads,
 * and the one box for whatever went wrong. */
#include "container/container.h"
#include "common/common.h"
#include "platform/seam.h"

int ExtractPayload(const char *outputPath, const char *packagePath, LauncherState *run)
{
    /* Reads of 1 MiB, with the same checksum, errors and output as 256-byte blocks:
     * each read and write costs a trip through the system (and Wine's layers), and
     * natively 1 MiB reads copied a quarter faster than 64 KiB ones. A read per 256
     * bytes made the copy a tenth as fast. The buffer is fixed, so memory does not grow
     * with the package; without the heap's megabyte the copy goes on with 64 KiB on the
     * stack. */
    unsigned char fallback[EXTRACT_FALLBACK_READ_SIZE];
    unsigned char *buffer = (unsigned char *)SeamAllocate(EXTRACT_READ_SIZE);
    PackageReading reading;
    int extracted;

    reading.readBuffer = buffer ? buffer : fallback;
    reading.readBufferSize = buffer ? EXTRACT_READ_SIZE : EXTRACT_FALLBACK_READ_SIZE;
    reading.progress = 0;
    reading.progressContext = 0;
    reading.outputNew = 0;
    reading.barredPaths = 0;
    reading.recordAlone = 1;
    extracted = ReadPackage(outputPath, packagePath, &reading);
    SeamFree(buffer);
    if (!extracted)
        ReportRunError(run, reading.errorSubject, reading.error);
    return extracted;
}
