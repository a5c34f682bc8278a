/* container/payload.cpp: the launcher's extraction: the package reader with 64 KiB reads,
 * and the one box for whatever went wrong. */
#include "container/container.h"
#include "common/common.h"

int ExtractPayload(const char *outputPath, const char *packagePath)
{
    /* Reads of 64 KiB, still taken as 256-byte blocks with the same checksum, errors and
     * output: a read per 256 bytes made extraction a tenth as fast as a plain copy under
     * Wine. The buffer is fixed, so memory does not grow with the package. */
    unsigned char buffer[EXTRACT_READ_SIZE];
    PackageReading reading;

    reading.readBuffer = buffer;
    reading.readBufferSize = sizeof buffer;
    reading.progress = 0;
    reading.progressContext = 0;
    reading.outputNew = 0;
    reading.barredPaths = 0;
    if (ReadPackage(outputPath, packagePath, &reading))
        return 1;
    ReportErrorCode(reading.errorSubject, reading.error);
    return 0;
}
