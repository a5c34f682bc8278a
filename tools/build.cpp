/* tools/build.cpp: sfxpack build with a payload of the publisher's own: the payload copied
 * unchanged behind the stub. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "tools/build.h"
#include "tools/files.h"
#include "tools/package.h"
#include "tools/report.h"

/* Opens the payload: a regular file, or a pipe (its size then unknown, 0). Opened once,
 * so that a pipe loses nothing. Null after a message. */
static FILE *OpenPayload(const char *path, unsigned long long *size)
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

/* Streams the payload into the package with the progress bar. */
static int CopyPayload(PackageWriter *writer, FILE *payload, const char *payloadPath,
                       unsigned long long payloadSize)
{
    unsigned char chunk[64 * 1024];
    Progress progress;
    size_t count;
    int ok = 1;

    ProgressStart(&progress, "copying", payloadSize);
    do {
        count = fread(chunk, 1, sizeof chunk, payload);
        if (ferror(payload)) {
            Fail("cannot read '%s': %s", payloadPath, strerror(errno));
            ok = 0;
        }
        ok = ok && PackageAppend(writer, chunk, count);
        ProgressShow(&progress, PackagePayloadSize(writer));
    } while (ok && count == sizeof chunk);
    ProgressEnd(&progress);
    return ok;
}

int Build(const char *stubPath, const ImageIdentity *identity, const char *payloadPath, const char *outputPath)
{
    const char *const inputs[2] = { stubPath, payloadPath };
    PackageWriter writer;
    PackageReading reading;
    unsigned long long stubSize = 0, payloadSize = 0;
    FILE *payload = OpenPayload(payloadPath, &payloadSize);
    int built = 0;

    FileSize(stubPath, &stubSize);
    if (!payload) {
        /* refused: the message is out */
    } else if ((stubSize + PACKAGE_BLOCK_SIZE - 1) / PACKAGE_BLOCK_SIZE * PACKAGE_BLOCK_SIZE +
                   PACKAGE_BLOCK_SIZE + payloadSize > kPackageLimit) {
        /* Refused at once when the sizes tell; the copy checks again as it counts. */
        Fail("package would reach 4 GiB: '%s' and '%s' are too large together", stubPath,
             payloadPath);
    } else if (PackageStart(&writer, stubPath, identity, outputPath, payloadPath, inputs, 2)) {
        built = CopyPayload(&writer, payload, payloadPath, payloadSize) &&
                PackageFinish(&writer, &reading) && PackagePlace(&writer);
        if (!built)
            PackageAbandon(&writer);
    }
    if (payload)
        fclose(payload);
    if (!built)
        return kExitFailed;
    if (ReportLevel() != kReportQuiet)
        printf("%s: image %u bytes, payload %u bytes, total %u bytes\n", outputPath,
               reading.separatorOffset, reading.copied, reading.storedLength);
    return kExitOk;
}
