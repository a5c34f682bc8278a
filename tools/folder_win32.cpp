/* tools/folder_win32.cpp: the Windows package builder has no liblzma (Debian builds it
 * for Linux only): it recognises folder packages but leaves building and unpacking them to
 * the Linux sfxpack. */
#include <stdio.h>

#include "archive/archive.h"
#include "tools/folder.h"
#include "tools/report.h"

static int Refuse(const char *what)
{
    fprintf(stderr, "%s: %s needs the Linux sfxpack (build/native/sfxpack), which packs "
                    "with liblzma\n", kProgram, what);
    return kExitFailed;
}

int BuildFolder(FolderOptions *, const char *, const char *, const char *)
{
    return Refuse("building from a folder (--dir)");
}

int HoldsFolder(const char *packagePath)
{
    ArchiveHeader header;
    unsigned long long offset;
    return FindArchive(packagePath, &header, &offset);
}

int List(const char *, Json *)
{
    return Refuse("listing a folder package");
}

int DescribeFolder(const char *, Json *)
{
    return Refuse("describing a folder package");
}

int ExtractFolder(const char *, const char *)
{
    return Refuse("unpacking a folder package");
}
