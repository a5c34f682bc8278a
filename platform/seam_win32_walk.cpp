/* platform/seam_win32_walk.cpp: the seam's Win32 side that only the launcher calls: folders
 * listed and removed (its workspace) and the pauses of its waits. A file of its own, so
 * that the payload extractor, which compiles seam_win32.cpp, neither imports these
 * functions nor looks them up at its start. */
#include <windows.h>

#include "platform/seam.h"

/* FILE_ATTRIBUTE_REPARSE_POINT, named here so that the 95-era headers suffice. */
static const DWORD kReparsePointAttribute = 0x400;

static void FillEntry(const WIN32_FIND_DATAA *data, SeamEntry *entry)
{
    lstrcpynA(entry->name, data->cFileName, sizeof entry->name);
    entry->isDirectory = (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    /* The 95 family never sets the bit; the NT family and Wine do for links and
     * junctions (Wine: 0x410 for a link to a folder). */
    entry->isLink = (data->dwFileAttributes & kReparsePointAttribute) != 0;
}

SeamHandle SeamListFirst(const char *pattern, SeamEntry *entry)
{
    WIN32_FIND_DATAA data;
    HANDLE listing = FindFirstFileA(pattern, &data);
    if (listing != INVALID_HANDLE_VALUE)
        FillEntry(&data, entry);
    return listing == INVALID_HANDLE_VALUE ? SEAM_INVALID : (SeamHandle)listing;
}

int SeamListNext(SeamHandle listing, SeamEntry *entry)
{
    WIN32_FIND_DATAA data;
    if (!FindNextFileA((HANDLE)listing, &data))
        return 0;
    FillEntry(&data, entry);
    return 1;
}

void SeamListClose(SeamHandle listing)
{
    if (listing != SEAM_INVALID)
        FindClose((HANDLE)listing);
}

int SeamRemoveDirectory(const char *path)
{
    return RemoveDirectoryA(path) != 0;
}

/* A link to a folder goes with RemoveDirectoryA, a link to a file with DeleteFileA;
 * neither follows the link. */
int SeamRemoveLink(const char *path)
{
    return RemoveDirectoryA(path) != 0 || DeleteFileA(path) != 0;
}

void SeamSleep(unsigned milliseconds)
{
    Sleep(milliseconds);
}
