/* tools/package.h: a package written and read back: the stub, padded, the separator block
 * and a payload streamed in behind it; and one pass of the launcher's own reader. */
#ifndef TOOLS_PACKAGE_H
#define TOOLS_PACKAGE_H

#include <stdio.h>

#include "container/container.h"
#include "tools/inputs.h"

struct ImageIdentity;

static const unsigned long long kPackageLimit = 0xFFFFFFFFull;   /* the stored length is u32 */
static const unsigned kDefaultReadSize = EXTRACT_READ_SIZE;      /* the launcher's; see --help */

/* One pass of the launcher's reader over packagePath, reads of readSize bytes, never on
 * the processor paths barred (CPU_PATH_ bits); the payload goes to outputPath, created as
 * a new file, when it is given (and then, as in the launcher, a sound integrity record
 * alone decides: computedChecksum covers the image only). */
int Inspect(const char *packagePath, const char *outputPath, unsigned readSize,
            unsigned barredPaths, PackageReading *reading);

/* 1 when the package is a regular file and sound by the launcher's own reader; 0 (after
 * a message unless quiet). */
int PackageSound(const char *packagePath, int quiet);

/* A package being written: under a free name beside the output, the payload's bytes summed
 * as they go past, taking the output's place only when complete and read back sound. */
enum { kWriterBufferSize = 64 * 1024 };   /* a multiple of the checksum's 16-byte groups */
typedef struct PackageWriter {
    FILE *output;
    const char *outputPath;
    const char *payloadName;       /* for the messages: the payload file or the folder */
    char partialPath[4096];
    PackageChecksum sum;
    Crc32Table table;
    SigningFields fields;
    unsigned crc;
    unsigned machine;              /* the stub's PE machine type */
    unsigned long long imageSize;  /* the padded stub */
    unsigned long long written;    /* payload bytes so far, the buffered ones included */
    unsigned long long flushed;    /* payload bytes summed and handed to the file */
    unsigned delta;                /* the CRC's change by the bytes rewritten in place, */
    unsigned long long deltaEnd;   /*   as of this payload offset (see PackageRewrite) */
    int failed;
    size_t buffered;
    unsigned char buffer[kWriterBufferSize];
} PackageWriter;

/* Checks the stub (a PE image, no separator block in it, unsigned), gives its image the
 * publisher's identity when there is one (image/image.h), picks and creates the partial
 * output beside outputPath (which must be none of the inputs) and writes the padded stub
 * and the separator's place. 1 when ready for the payload; 0 after a message, and then
 * nothing is left behind. */
int PackageStart(PackageWriter *writer, const char *stubPath, const ImageIdentity *identity,
                 const char *outputPath, const char *payloadName, const char *const *inputs, int count);
/* Appends payload bytes; 0 after a message (the package would reach 4 GiB, or a write
 * failed). */
int PackageAppend(PackageWriter *writer, const unsigned char *data, size_t count);
/* Payload bytes written so far: the offset the next one will have in the payload. */
unsigned long long PackagePayloadSize(const PackageWriter *writer);
/* Puts data over count bytes at payload offset `at` that were appended as zeros, and
 * corrects the sums for them; rewrites must come in increasing order of their ends. 0
 * after a message. */
int PackageRewrite(PackageWriter *writer, unsigned long long at, const unsigned char *data, size_t count);
/* Fills the separator block, closes the package and reads it back with the launcher's
 * reader; reading holds what the reader found. 1 when it is sound; 0 after a message,
 * earlier failures included. */
int PackageFinish(PackageWriter *writer, PackageReading *reading);
/* Moves the finished package into the output's place; 0 after a message. */
int PackagePlace(PackageWriter *writer);
/* Removes the partial package, whatever became of it. */
void PackageAbandon(PackageWriter *writer);

#endif
