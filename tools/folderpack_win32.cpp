/* tools/folderpack_win32.cpp: the Windows package builder has no liblzma (Debian builds it
 * for Linux only): it recognises folder packages but leaves building and unpacking them to
 * the Linux sfxpack. */
#include <stdio.h>

#include "archive/archive.h"
#include "tools/folderpack.h"

static int Refuse(const char *what)
{
    fprintf(stderr, "sfxpack: %s needs the Linux sfxpack (build/native/sfxpack), which packs "
                    "with liblzma\n", what);
    return 0;
}

int BuildFolderPayload(const FolderOptions *, const char *)
{
    return Refuse("building from a folder (--dir)");
}

int PayloadHasArchive(const char *payloadPath)
{
    ArchiveHeader header;
    unsigned long long offset;
    return FindArchive(payloadPath, &header, &offset);
}

int ListFolderPayload(const char *)
{
    return Refuse("listing a folder package");
}

int DescribeFolderPayload(const char *)
{
    return Refuse("describing a folder package");
}

int ExtractFolderPayload(const char *, const char *)
{
    return Refuse("unpacking a folder package");
}

const char *FindExtractorBeside(const char *, char *, unsigned)
{
    return 0;
}
