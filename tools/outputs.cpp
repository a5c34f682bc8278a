/* tools/outputs.cpp: where build and extract write: the output's checks and the free
 * name the output is written under before it takes its place. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "tools/files.h"
#include "tools/folderfs.h"
#include "tools/outputs.h"
#include "tools/report.h"

/* 1 when path names one of the inputs, by resolved path or as the same existing file. */
static int NamesAnInput(const char *path, const char *resolvedPath, const char *const *inputs,
                        int count)
{
    char resolvedInput[4096];

    for (int i = 0; i < count; ++i)
        if (inputs[i] && ((ResolvePath(inputs[i], resolvedInput, sizeof resolvedInput) &&
                           strcmp(resolvedInput, resolvedPath) == 0) ||
                          SameExistingFile(inputs[i], path)))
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
        if (inputs[i] && NamesAnInput(outputPath, resolvedOutput, inputs + i, 1)) {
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

/* 1 when a separator of this system's paths ends a part there. */
static int EndsAPart(char c)
{
    return c == kPathSeparator[0] || c == '/';
}

/* 1 when the resolved path lies in folder or below it: one of the folders above it is
 * folder itself, compared as files are (links and other spellings of it included). */
static int LiesInside(const char *resolvedPath, const char *folder)
{
    std::string above = resolvedPath;
    for (;;) {
        size_t end = above.size();
        while (end > 0 && !EndsAPart(above[end - 1]))
            --end;
        if (end == 0)
            return 0;
        /* A root ("/", "C:\") keeps its separator; any other folder loses it. */
        bool root = end == 1 || (end == 3 && above[1] == ':');
        above.resize(root ? end : end - 1);
        if (SameExistingFile(above.c_str(), folder))
            return 1;
        if (root)
            return 0;
    }
}

/* 1 when a file below folder, links not followed, is the existing file path. */
static int FolderHolds(const std::string &folder, const char *path)
{
    std::vector<FolderName> names;
    std::string why;
    if (!ListFolder(folder, &names, &why))
        return 0;   /* the build's own walk says what is wrong */
    for (const FolderName &name : names) {
        std::string inner = folder + kPathSeparator + name.system;
        FolderItem item;
        if (!ExamineName(inner, &item, &why) || item.link)
            continue;
        if ((item.regular && SameExistingFile(inner.c_str(), path)) ||
            (item.folder && FolderHolds(inner, path)))
            return 1;
    }
    return 0;
}

int CheckBuildOutput(const char *outputPath, const char *const *inputs, int count, const char *folder)
{
    char resolvedOutput[4096];

    if (!CheckOutput(outputPath, inputs, count))
        return 0;
    if (!folder)
        return 1;
    /* Written there, the package would carry its own half-written self, or replace a
     * file it packs; under another name too, when that name leads to one of them. */
    if (ResolvePath(outputPath, resolvedOutput, sizeof resolvedOutput) && LiesInside(resolvedOutput, folder)) {
        Fail("output '%s' lies inside the folder '%s' being packed", outputPath, folder);
        return 0;
    }
    /* A file with no other name can be no file of the folder that lies outside it. */
    if (FileLinkCount(outputPath) > 1 && FolderHolds(folder, outputPath)) {
        Fail("output '%s' is a file of the folder '%s' being packed, by another name", outputPath, folder);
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
