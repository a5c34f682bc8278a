/* demo/extractor/extractor.cpp: the demo package's payload. Carries the demo installer
 * (resource 1) and its Setup.ini (resource 2) and writes them as "^$Setup\Setup.exe" and
 * "^$Setup\Setup.ini" under its current directory, then ends. No window unless it fails.
 * Environment: DEMO_EXTRACT_DELAY=MS waits MS milliseconds first, so that the launcher's
 * progress window can be seen. Exit code 0 on success, 1 on failure. */
#include <windows.h>
#include <stdlib.h>

static const char kFolder[] = "^$Setup";

struct Cargo {
    int resourceId;
    const char *name;
};

/* The launcher starts the installer as soon as both files are there and writable, and
 * writes into the INI file at once: each file is written under a temporary name and
 * renamed when complete, the INI file last. */
static const Cargo kCargo[] = {
    {1, "^$Setup\\Setup.exe"},
    {2, "^$Setup\\Setup.ini"},
};

static bool WriteCargo(const Cargo &cargo, char *error)
{
    HRSRC found = FindResourceA(NULL, MAKEINTRESOURCEA(cargo.resourceId), (LPCSTR)RT_RCDATA);
    HGLOBAL loaded = found ? LoadResource(NULL, found) : NULL;
    const void *data = loaded ? LockResource(loaded) : NULL;
    DWORD size = found ? SizeofResource(NULL, found) : 0;
    if (!data) {
        wsprintfA(error, "Resource %d for %s is missing.", cargo.resourceId, cargo.name);
        return false;
    }
    char partial[MAX_PATH];
    wsprintfA(partial, "%s.part", cargo.name);
    HANDLE file = CreateFileA(partial, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        wsprintfA(error, "Cannot create %s (error %lu).", partial, GetLastError());
        return false;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(file, data, size, &written, NULL) && written == size;
    DWORD writeError = GetLastError();
    CloseHandle(file);
    if (!ok) {
        DeleteFileA(partial);
        wsprintfA(error, "Cannot write %s (error %lu).", partial, writeError);
        return false;
    }
    /* MoveFileEx is missing on the 95 family: clear the way by hand. */
    DeleteFileA(cargo.name);
    if (!MoveFileA(partial, cargo.name)) {
        wsprintfA(error, "Cannot rename %s to %s (error %lu).", partial, cargo.name, GetLastError());
        DeleteFileA(partial);
        return false;
    }
    return true;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    char text[32];
    DWORD length = GetEnvironmentVariableA("DEMO_EXTRACT_DELAY", text, sizeof text);
    if (length > 0 && length < sizeof text)
        Sleep(strtoul(text, NULL, 10));

    char error[2 * MAX_PATH + 64];
    if (!CreateDirectoryA(kFolder, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
        wsprintfA(error, "Cannot create the folder %s (error %lu).", kFolder, GetLastError());
        MessageBoxA(NULL, error, "Demo extractor", MB_OK | MB_ICONSTOP);
        return 1;
    }
    for (const Cargo &cargo : kCargo) {
        if (!WriteCargo(cargo, error)) {
            /* The launcher waits for the files for ever: tell the user why they never come. */
            MessageBoxA(NULL, error, "Demo extractor", MB_OK | MB_ICONSTOP);
            return 1;
        }
    }
    return 0;
}
