/* platform/seam_win32_folder.cpp: the seam's Win32 side for writing a whole folder
 * (folders, renames, times, attributes, free space, a block's place in the archive, the
 * processors its blocks are decoded on, and the threads that decode them), which only the
 * payload extractor uses. A file of its own, so that the launcher, which links the same library,
 * does not import what it never calls. */
#include <windows.h>

#include "platform/seam.h"

int SeamCreateDirectory(const char *path)
{
    if (CreateDirectoryA(path, NULL))
        return 1;
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int SeamExists(const char *path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

int SeamRenameFile(const char *from, const char *to)
{
    return MoveFileA(from, to) != 0;
}

int SeamSetFileTime(SeamHandle file, unsigned long long modified)
{
    FILETIME time;
    if (modified == 0)
        return 1;
    time.dwLowDateTime = (DWORD)modified;
    time.dwHighDateTime = (DWORD)(modified >> 32);
    return SetFileTime((HANDLE)file, NULL, NULL, &time) != 0;
}

int SeamSetReadOnly(const char *path)
{
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           SetFileAttributesA(path, attributes | FILE_ATTRIBUTE_READONLY) != 0;
}

typedef BOOL(WINAPI *FreeSpaceQuery)(const char *folder, ULARGE_INTEGER *forCaller,
                                     ULARGE_INTEGER *total, ULARGE_INTEGER *free);

int SeamFreeSpace(const char *path, unsigned long long *bytes)
{
    /* The Ex form asks the volume that holds the folder itself, which may be mounted
     * anywhere below another drive's root; looked up by name, as Windows 95 has it only
     * from OSR2 on. */
    FreeSpaceQuery query = (FreeSpaceQuery)(void *)GetProcAddress(GetModuleHandleA("KERNEL32"),
                                                                  "GetDiskFreeSpaceExA");
    if (query) {
        ULARGE_INTEGER forCaller, total, free;
        if (!query(path, &forCaller, &total, &free))
            return 0;
        *bytes = forCaller.QuadPart;
        return 1;
    }
    /* GetDiskFreeSpaceA wants the root ("C:\"), and there a volume is a drive. Its
     * figures top out at 2 GiB, which is room enough for any archive we hold as long as
     * it is smaller. */
    char root[4];
    DWORD sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
    const char *rootPath = NULL;
    if (path[0] && path[1] == ':') {
        root[0] = path[0];
        root[1] = ':';
        root[2] = '\\';
        root[3] = 0;
        rootPath = root;
    }
    if (!GetDiskFreeSpaceA(rootPath, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                           &totalClusters))
        return 0;
    *bytes = (unsigned long long)sectorsPerCluster * bytesPerSector * freeClusters;
    return 1;
}

int SeamSeek(SeamHandle file, unsigned long long offset)
{
    LONG high = (LONG)(offset >> 32);
    return SetFilePointer((HANDLE)file, (LONG)offset, &high, FILE_BEGIN) == (DWORD)offset;
}

unsigned SeamProcessorCount(void)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1;
}

/* ---- A second thread ---- */

SeamHandle SeamStartThread(SeamThreadRoutine routine, void *context)
{
    /* Windows 95 fails the call without somewhere to put the thread's id. */
    DWORD threadId;
    return (SeamHandle)CreateThread(NULL, 0, routine, context, 0, &threadId);
}

void SeamJoinThread(SeamHandle thread)
{
    WaitForSingleObject((HANDLE)thread, INFINITE);
    CloseHandle((HANDLE)thread);
}

SeamHandle SeamCreateCounter(unsigned initial, unsigned maximum)
{
    return (SeamHandle)CreateSemaphoreA(NULL, (LONG)initial, (LONG)maximum, NULL);
}

void SeamRaiseCounter(SeamHandle counter)
{
    ReleaseSemaphore((HANDLE)counter, 1, NULL);
}

void SeamLowerCounter(SeamHandle counter)
{
    WaitForSingleObject((HANDLE)counter, INFINITE);
}

void SeamCloseCounter(SeamHandle counter)
{
    /* A semaphore closes as a file does. */
    SeamClose(counter);
}
