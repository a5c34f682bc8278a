/* tools/inputs.cpp: the inputs of a build checked before any work: the PE images the
 * package is made of and their machines, the extractor of the stub's machine, and the
 * latest time a file may carry. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "container/container.h"
#include "tools/files.h"
#include "tools/folderfs.h"
#include "tools/inputs.h"
#include "tools/report.h"


unsigned PeMachine(const unsigned char *bytes, size_t count)
{
    if (count < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z')
        return 0;
    unsigned at = ReadLittleEndian32(bytes + 0x3C);
    if (at > count - 6 || memcmp(bytes + at, "PE\0\0", 4) != 0)
        return 0;
    return bytes[at + 4] | (unsigned)bytes[at + 5] << 8;
}

unsigned FileMachine(const char *path)
{
    unsigned char first[4096];
    FILE *file = fopen(path, "rb");
    size_t count;
    if (!file)
        return 0;
    count = fread(first, 1, sizeof first, file);
    fclose(file);
    return PeMachine(first, count);
}

unsigned ProgramMachine(const char *path)
{
    unsigned char head[4096];
    size_t n = ReadFileHead(path, head, sizeof head);
    if (n < 2 || head[0] != 'M' || head[1] != 'Z')
        return 0;
    unsigned machine = PeMachine(head, n);
    return machine ? machine : kMachineI386;
}

const char *MachineName(unsigned machine, char *buffer, size_t size)
{
    if (machine == kMachineI386)
        return "x86";
    if (machine == kMachineAmd64)
        return "x86_64";
    snprintf(buffer, size, "machine 0x%04x", machine);
    return buffer;
}

/* The extractor for the machine found beside the running program (as built, or as
 * installed), or null. */
static const char *FindExtractorBeside(const char *programPath, unsigned machine, char *buffer, unsigned size)
{
    char self[4096];
    std::string folder = ProgramPath(programPath, self, sizeof self) ? self : programPath;
    size_t slash = folder.find_last_of("/\\");
    folder = slash == std::string::npos ? "." : folder.substr(0, slash);
    const char *build = machine == kMachineAmd64 ? "win64" : "win32";
    const std::string places[] = {folder + "/extractor.exe", folder + "/../" + build + "/extractor.exe",
                                  folder + "/../share/sfxpack/" + build + "/extractor.exe"};
    for (const std::string &candidate : places) {
        if (FileMachine(candidate.c_str()) == machine && candidate.size() < size) {
            memcpy(buffer, candidate.c_str(), candidate.size() + 1);
            return buffer;
        }
    }
    return 0;
}

/* The extractor to carry the folder: the one given, or the one of the stub's machine
 * found beside sfxpack; a PE image of the stub's machine, since a package of two machines
 * cannot run. Null after a message. */
const char *ChooseExtractor(const char *given, const char *stubPath, const char *program, char *buffer,
                            unsigned size)
{
    char names[2][32];
    int stubRegular = FileKind(stubPath) == kKindRegular;
    unsigned stubMachine = stubRegular ? FileMachine(stubPath) : 0;
    if (stubRegular && !stubMachine) {
        Fail("stub '%s' is no Windows program: it holds no PE image", stubPath);
        return 0;
    }
    const char *extractor = given;
    const char *stubName = MachineName(stubMachine ? stubMachine : (unsigned)kMachineI386, names[0], sizeof names[0]);
    if (!extractor &&
        !(extractor = FindExtractorBeside(program, stubMachine ? stubMachine : (unsigned)kMachineI386, buffer, size))) {
        Fail("no extractor.exe for %s beside %s: give --extractor EXTRACTOR", stubName, kProgram);
        return 0;
    }
    unsigned machine = FileMachine(extractor);
    if (!machine && FileKind(extractor) != kKindRegular) {
        Fail("cannot read the extractor '%s': %s", extractor, "no such file");
        return 0;
    }
    if (!machine) {
        Fail("extractor '%s' is no Windows program: it holds no PE image", extractor);
        return 0;
    }
    if (stubMachine && machine != stubMachine) {
        char text[160];
        snprintf(text, sizeof text, "%s, the stub '%s' for %s: such a package cannot run",
                 MachineName(machine, names[1], sizeof names[1]), stubPath, stubName);
        Fail("extractor '%s' is for %s", extractor, text);
        return 0;
    }
    return extractor;
}

/* The latest time a file may carry: SOURCE_DATE_EPOCH's, when it is set, so that a
 * reproducible build stores no time after it; otherwise no limit. False after a message
 * when it is no number of seconds. */
int LatestTime(unsigned long long *latest)
{
    const char *text = getenv("SOURCE_DATE_EPOCH");
    char *end = 0;
    *latest = ~0ull;
    if (!text)
        return 1;
    unsigned long long seconds = strtoull(text, &end, 10);
    if (!*text || *end || *text == '-' || seconds > (~0ull - kEpochDifference) / 10000000ull) {
        Fail("SOURCE_DATE_EPOCH is no number of seconds: '%s'", text);
        return 0;
    }
    *latest = seconds * 10000000ull + kEpochDifference;
    return 1;
}

