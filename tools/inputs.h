/* tools/inputs.h: the inputs of a build checked before any work. */
#ifndef TOOLS_INPUTS_H
#define TOOLS_INPUTS_H

#include <stddef.h>

static const unsigned long long kEpochDifference = 116444736000000000ull; /* 1601 to 1970, 100 ns */

/* Machine types of the PE images a package is made of. */
enum { kMachineI386 = 0x14C, kMachineAmd64 = 0x8664 };
/* The machine type in the PE header that the first count bytes of a file hold, or 0 when
 * they hold none. */
unsigned PeMachine(const unsigned char *bytes, size_t count);
/* The same for a file by name; 0 when it cannot be read or is no PE image. */
unsigned FileMachine(const char *path);
/* The machine of a Windows program in a folder, read as the packer opens files (a DOS
 * program's "MZ" alone counts as 32-bit x86); 0 for any other file. */
unsigned ProgramMachine(const char *path);
/* "x86", "x86_64", or the number, for the messages. */
const char *MachineName(unsigned machine, char *buffer, size_t size);

/* The extractor to carry a folder: the one given, or the one of the stub's machine found
 * beside sfxpack (program: how it was started), as built or as installed; a PE image of
 * the stub's machine, since a package of two machines cannot run. Null after a message. */
const char *ChooseExtractor(const char *given, const char *stubPath, const char *program, char *buffer,
                            unsigned size);
/* The latest time a stored file may carry, in 100 ns units since 1601: SOURCE_DATE_EPOCH's
 * when it is set, so that a reproducible build stores no time after it; otherwise no
 * limit. 0 after a message when it is no number of seconds. */
int LatestTime(unsigned long long *latest);

#endif
