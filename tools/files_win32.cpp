/* tools/files_win32.cpp: the package builder's file layer on the Windows interface. */
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <windows.h>

#include "tools/files.h"

int StandardErrorIsTerminal(void)
{
    return _isatty(2);
}

int ProgramPath(const char *, char *buffer, size_t size)
{
    DWORD n = GetModuleFileNameA(0, buffer, (DWORD)size);
    if (n == 0 || n >= size)
        return 0;
    for (DWORD i = 0; i < n; ++i)
        if (buffer[i] == '\\')
            buffer[i] = '/';
    return 1;
}

double MonotonicSeconds(void)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

int SeekTo(FILE *file, unsigned long long offset)
{
    return _fseeki64(file, (__int64)offset, SEEK_SET) == 0;
}

int SeekToEnd(FILE *file)
{
    return _fseeki64(file, 0, SEEK_END) == 0;
}

/* Length of a file by name; 0 when it cannot be read. */
int FileSize(const char *path, unsigned long long *size)
{
    struct _stati64 info;
    if (_stati64(path, &info) != 0 || !(info.st_mode & _S_IFREG))
        return 0;
    *size = (unsigned long long)info.st_size;
    return 1;
}

/* Full path with the case folded, so two spellings of one file compare equal. */
int ResolvePath(const char *path, char *resolved, size_t size)
{
    if (!_fullpath(resolved, path, size))
        return 0;
    CharLowerA(resolved);
    return 1;
}

/* Volume and file index of an existing file; 0 when it cannot be opened. */
static int FileIdentity(const char *path, BY_HANDLE_FILE_INFORMATION *info)
{
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0);
    int known;

    if (file == INVALID_HANDLE_VALUE)
        return 0;
    known = GetFileInformationByHandle(file, info) != 0;
    CloseHandle(file);
    return known;
}

/* 1 when both names reach one existing file: hard links and short (8.3) names, which
 * the full path does not unfold. */
int SameExistingFile(const char *a, const char *b)
{
    BY_HANDLE_FILE_INFORMATION first, second;
    return FileIdentity(a, &first) && FileIdentity(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

unsigned FileLinkCount(const char *path)
{
    BY_HANDLE_FILE_INFORMATION info;
    return FileIdentity(path, &info) ? (unsigned)info.nNumberOfLinks : 0;
}

int MoveIntoPlace(const char *from, const char *to)
{
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 1;
    errno = GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_SHARING_VIOLATION
                ? EACCES : EIO;
    return 0;
}

int FileKind(const char *path)
{
    struct _stati64 info;
    if (_stati64(path, &info) != 0)
        return kKindNone;
    if (info.st_mode & _S_IFREG)
        return kKindRegular;
    return (info.st_mode & _S_IFIFO) ? kKindPipe : kKindOther;
}

int NameExists(const char *path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

/* Shared for deletion, so that Ctrl+C can delete it while it is still being written. */
FILE *CreateNewFile(const char *path)
{
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_DELETE, 0, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, 0);
    int descriptor;
    FILE *file;

    if (handle == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS
                    ? EEXIST : EACCES;
        return 0;
    }
    descriptor = _open_osfhandle((intptr_t)handle, _O_BINARY | _O_WRONLY);
    if (descriptor < 0) {
        CloseHandle(handle);
        DeleteFileA(path);
        return 0;
    }
    file = _fdopen(descriptor, "wb");
    if (!file) {
        _close(descriptor);
        DeleteFileA(path);
    }
    return file;
}

static char toRemove[kWatchSlots][4096];
static volatile LONG watched[kWatchSlots];


/* Runs on a thread of its own; the default handler ends the process after it. */
static BOOL WINAPI RemovePartialOnInterrupt(DWORD event)
{
    (void)event;
    for (int slot = 0; slot < kWatchSlots; slot++)
        if (watched[slot])
            DeleteFileA(toRemove[slot]);
    return FALSE;
}

void CatchInterrupts(void)
{
    SetConsoleCtrlHandler(RemovePartialOnInterrupt, TRUE);
}

/* The Windows sfxpack unpacks no folder (it leaves that to the Linux one): only an
 * empty folder would be there to remove. */
void WatchFolder(int slot, const char *path)
{
    WatchFile(slot, path);
}

void WatchFile(int slot, const char *path)
{
    watched[slot] = 0;
    if (path) {
        snprintf(toRemove[slot], sizeof toRemove[slot], "%s", path);
        watched[slot] = 1;
    }
}
