/* platform/seam_win32.cpp: the seam on the Windows interface (8-bit "A" forms only). */
#include <windows.h>

#include "platform/seam.h"

/* Windows handles are stored as the seam's opaque pointer; INVALID_HANDLE_VALUE maps to
 * SEAM_INVALID so that portable code has one "nothing open" value. */
static SeamHandle FromHandle(HANDLE handle)
{
    return handle == INVALID_HANDLE_VALUE ? SEAM_INVALID : (SeamHandle)handle;
}

SeamHandle SeamOpenRead(const char *path)
{
    return FromHandle(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL));
}

SeamHandle SeamCreateNew(const char *path)
{
    return FromHandle(CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, NULL));
}

/* Replaces any file of that name, but asks for a new file first and replaces only when
 * one is in the way: Wine opens a file for replacing with truncation, and the Linux file
 * system then writes a truncated file's whole content out in its close (for 512 MiB,
 * 0.17 s against 0.3 ms for a file made new). */
SeamHandle SeamCreateWrite(const char *path)
{
    SeamHandle file = SeamCreateNew(path);
    if (file == SEAM_INVALID)
        file = FromHandle(CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, NULL));
    return file;
}

int SeamRead(SeamHandle file, void *buffer, unsigned size, unsigned *done)
{
    DWORD count = 0;
    BOOL ok = ReadFile((HANDLE)file, buffer, size, &count, NULL);
    *done = count;
    return ok != 0;
}

int SeamWrite(SeamHandle file, const void *buffer, unsigned size, unsigned *done)
{
    DWORD count = 0;
    BOOL ok = WriteFile((HANDLE)file, buffer, size, &count, NULL);
    *done = count;
    return ok != 0;
}

void SeamClose(SeamHandle file)
{
    if (file != SEAM_INVALID)
        CloseHandle((HANDLE)file);
}

int SeamFileSize(SeamHandle file, unsigned long long *size)
{
    DWORD high = 0;
    DWORD low = GetFileSize((HANDLE)file, &high);
    /* Also a failure's value; a package is smaller than 4 GiB, so such a size is
     * simply not told. */
    if (low == 0xFFFFFFFFu)
        return 0;
    *size = (unsigned long long)high << 32 | low;
    return 1;
}

void *SeamAllocate(unsigned size)
{
    return HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
}

void SeamFree(void *block)
{
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
}

int SeamDeleteFile(const char *path)
{
    return DeleteFileA(path) != 0;
}

int SeamMakeWritable(const char *path)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return 0;
    if (!(attributes & FILE_ATTRIBUTE_READONLY))
        return 1;
    return SetFileAttributesA(path, attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY) != 0;
}

int SeamIsWritable(const char *path)
{
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_READONLY);
}

int SeamAppendFile(const char *path, const void *data, unsigned size)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD written = 0;
    BOOL ok = SetFilePointer(file, 0, NULL, FILE_END) != INVALID_SET_FILE_POINTER &&
              WriteFile(file, data, size, &written, NULL) && written == size;
    CloseHandle(file);
    return ok;
}

void SeamLocalTime(unsigned fields[6])
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    fields[0] = now.wYear;
    fields[1] = now.wMonth;
    fields[2] = now.wDay;
    fields[3] = now.wHour;
    fields[4] = now.wMinute;
    fields[5] = now.wSecond;
}

unsigned SeamOemCodePage(void)
{
    return GetOEMCP();
}

int SeamIsLeadByte(unsigned char c)
{
    return IsDBCSLeadByte(c) != 0;
}

/* Looked up by name: Windows 95 has no IsProcessorFeaturePresent, and a missing import
 * would stop the stub from loading. Without it, no XMM. */
typedef BOOL(WINAPI *ProcessorFeatureQuery)(DWORD feature);
static const DWORD kSse2Feature = 10;   /* PF_XMMI64_INSTRUCTIONS_AVAILABLE */

int SeamSavesVectorRegisters(void)
{
    ProcessorFeatureQuery query = (ProcessorFeatureQuery)(void *)GetProcAddress(
        GetModuleHandleA("KERNEL32"), "IsProcessorFeaturePresent");
    return query && query(kSse2Feature);
}
