/* tools/sfxpack.h: what the package builder's command line, build and inspection share. */
#ifndef TOOLS_SFXPACK_H
#define TOOLS_SFXPACK_H

#include "container/container.h"

static const char kProgram[] = "sfxpack";
static const unsigned long long kPackageLimit = 0xFFFFFFFFull;   /* the stored length is u32 */
static const unsigned kDefaultReadSize = EXTRACT_READ_SIZE;      /* the launcher's; see --help */

enum { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

/* One line on standard error: "sfxpack: " and format filled with a and b. */
void Fail(const char *format, const char *a, const char *b = "");

/* A progress bar on standard error, drawn only when it is a terminal and the work large. */
typedef struct Progress {
    int shown;                 /* drawing at all */
    int lastPercent;
} Progress;
/* size: what the operation will roughly handle, to decide whether a bar is worth it. */
void ProgressStart(Progress *progress, unsigned long long size);
void ProgressShow(Progress *progress, unsigned long long done, unsigned long long total);
void ProgressEnd(Progress *progress);

/* outputs.cpp. The output must be a regular file or absent, and none of the inputs;
 * otherwise 0 after a message. */
int CheckOutput(const char *outputPath, const char *const *inputs, int count);
/* Picks a free name beside the output to write it under first; 0 after a message. */
int ChoosePartialPath(const char *outputPath, const char *const *inputs, int count,
                      char *partial, size_t size);

/* The same with another suffix: "<output><suffix>[N]". */
int ChooseFreePath(const char *outputPath, const char *suffix, const char *const *inputs, int count,
                   char *partial, size_t size);

/* inspect.cpp. One pass of the launcher's reader over packagePath, reads of readSize
 * bytes, never on the processor paths barred (CPU_PATH_ bits); the payload goes to
 * outputPath, created as a new file, when it is given (and then, as in the launcher, a
 * sound integrity record alone decides: computedChecksum covers the image only). */
int Inspect(const char *packagePath, const char *outputPath, unsigned readSize,
            unsigned barredPaths, PackageReading *reading);

/* The commands; each returns the exit code. */
/* identity: the publisher's resources written into the stub's image, or null for the
 * stub as it is. */
struct ImageIdentity;
int Build(const char *stubPath, const char *payloadPath, const char *outputPath,
          const ImageIdentity *identity);
int Verify(const char *packagePath, unsigned readSize, unsigned barredPaths);
int Info(const char *packagePath, unsigned readSize, unsigned barredPaths);
int Extract(const char *packagePath, const char *outputPath, unsigned readSize,
            unsigned barredPaths);

/* folder.cpp: packages of a folder, whose payload is our extractor with an archive. */
struct FolderOptions;
int BuildFromFolder(FolderOptions *folder, const char *stubPath, const char *outputPath, const char *program,
                    const ImageIdentity *identity);
int List(const char *packagePath);
/* After info's own figures, a sound package's archive, if it carries one. */
int DescribeArchive(const char *packagePath);
/* kExitUnhandled when the package is faulty or its payload is not our extractor with an
 * archive: the payload's own extraction then speaks. */
enum { kExitUnhandled = -1 };
int ExtractArchiveFolder(const char *packagePath, const char *outputPath);

/* identity.cpp. One identity option and its value into identity; 0 after a message. */
int IdentityOption(ImageIdentity *identity, const char *option, const char *value);
/* The notice checked against its code page (0: 1252) and length; 0 after a message. */
int CheckNotice(const ImageIdentity *identity, const char *text, unsigned codePage);
int IdentityIsEmpty(const ImageIdentity *identity);
/* Icon sizes, version strings, manifest level and notice of the package's image. */
void DescribeIdentity(const char *packagePath, unsigned imageSize);

#endif
