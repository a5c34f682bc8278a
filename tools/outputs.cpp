/* tools/outputs.cpp: where build and extract write: the output's checks and the free
 * name the output is written under before it takes its place. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "tools/files.h"
#include "tools/outputs.h"
#include "tools/report.h"

/* 1 when path names one of the inputs, by resolved path or as the same existing file. */
static int NamesAnInput(const char *path, const char *resolvedPath, const char *const *inputs,
                        int count)
{
    char resolvedInput[4096];

    for (int i = 0; i < count; ++i)
        if ((ResolvePath(inputs[i], resolvedInput, sizeof resolvedInput) &&
             strcmp(resolvedInput, resolvedPath) == 0) ||
            SameExistingFile(inputs[i], path))
            return 1;
    return 0;
}

/* The output must be a regular file or absent, and none of the inputs; otherwise 0 after
 * a message. */
int CheckOutput(const char *outputPath, const char *const *inputs, int count)
{
    char resolvedOutput[4096];
    int kind;

    if (!ResolvePath(outputPath, resolvedOutput, sizeof resolvedOutput)) {
        Fail("cannot use output '%s': %s", outputPath, strerror(errno));
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        if (NamesAnInput(outputPath, resolvedOutput, inputs + i, 1)) {
            Fail("output '%s' is the input '%s'", outputPath, inputs[i]);
            return 0;
        }
    }
    kind = FileKind(outputPath);
    if (kind != kKindNone && kind != kKindRegular) {
        Fail("cannot use output '%s': %s", outputPath, "not a regular file");
        return 0;
    }
    return 1;
}

/* Picks the name the output is written under before it takes its place: beside it, so
 * that the rename stays on one volume, and free: no file, folder or link of that name and
 * none of the inputs. The caller still creates it exclusively, since the name may be
 * taken between this check and the creation. 0 after a message when none is free. */
int ChoosePartialPath(const char *outputPath, const char *const *inputs, int count,
                      char *partial, size_t size)
{
    return ChooseFreePath(outputPath, ".sfxpack-partial", inputs, count, partial, size);
}

int ChooseFreePath(const char *outputPath, const char *suffix, const char *const *inputs, int count,
                   char *partial, size_t size)
{
    char resolved[4096];

    for (int n = 0; n < 100; ++n) {
        int length = n ? snprintf(partial, size, "%s%s%d", outputPath, suffix, n)
                       : snprintf(partial, size, "%s%s", outputPath, suffix);
        if (length < 0 || length >= (int)size) {
            Fail("output path '%s' is too long", outputPath);
            return 0;
        }
        if (!NameExists(partial) && ResolvePath(partial, resolved, sizeof resolved) &&
            !NamesAnInput(partial, resolved, inputs, count))
            return 1;
    }
    Fail("no free name beside '%s' to write it under", outputPath);
    return 0;
}
