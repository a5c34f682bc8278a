/* container/payload.cpp: the launcher's extraction: the package reader with 1 MiB reads,
 * and the one box for whatever went wrong. */
#include "container/container.h"
#include "common/common.h"
#include "platform/seam.h"

int ExtractPayload(const char *outputPath, const char *packagePath)
{
    /* Reads of 1 MiB, still taken as 256-byte blocks with the same checksum, errors and
     * output: under Wine each read and write costs a trip through its layers, and with
     * 64 KiB a 64 MiB payload copied at 0.66 of a plain copy's speed. A read per 256 bytes
     * made it a tenth. The buffer is fixed, so memory does not grow with the package;
     * without the heap's megabyte the copy goes on with 64 KiB on the stack. */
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
        ReportErrorCode(reading.errorSubject, reading.error);
    return extracted;
}
