/* platform/seam_win32_current.cpp: the seam's current directory on Win32, which only the
 * launcher's removal of its workspace walks through. A file of its own, so that the payload
 * extractor, which compiles seam_win32.cpp, does not import what it never calls. */
#include <windows.h>

#include "platform/seam.h"

int SeamEnterFolder(const char *path)
{
    return SetCurrentDirectoryA(path) != 0;
}

unsigned SeamCurrentFolder(char *buffer, unsigned size)
{
    DWORD length = GetCurrentDirectoryA(size, buffer);
    return length < size ? length : 0;
}
