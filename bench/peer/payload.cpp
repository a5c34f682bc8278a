/* bench/peer/payload.cpp: the benchmark's payload and installer in one small program.
 *
 * As the payload (any file name but Setup.exe): writes the wall-clock time it started at
 * into the file named by BENCH_STAMP, as 100 ns ticks since 1970, so that the benchmark can
 * set it against its own clock. With no arguments it then plays the launcher's extractor:
 * writes "^$Setup\Setup.exe" (a copy of its own image without the padding that follows it)
 * and "^$Setup\Setup.ini" under its current directory, each under a temporary name renamed
 * when complete, because the launcher starts the installer as soon as both are writable.
 * With any argument (the peer package passes one) it ends at once.
 *
 * As the installer (file name Setup.exe): notes the time it started into the file named by
 * BENCH_SETUP_STAMP (bench/folder_bench.py: how long until a folder's Setup.exe runs), shows
 * one window, closes it and ends, so that the launcher's run reaches its clean-up without
 * anyone clicking. */
#include <windows.h>

static const char kSetupFolder[] = "^$Setup";
static const char kIniText[] = "[Check]\r\nDel=0\r\n";

/* Between 1601 (FILETIME's epoch) and 1970, in 100 ns ticks. */
static const unsigned long long kUnixEpochTicks = 116444736000000000ULL;

typedef VOID(WINAPI *PreciseTimeFunction)(LPFILETIME);

static unsigned long long WallClockTicks(void)
{
    /* The precise form where the system has it: the coarse one may lag by a tick (16 ms). */
    PreciseTimeFunction precise =
        (PreciseTimeFunction)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime");
    FILETIME now;
    if (precise)
        precise(&now);
    else
        GetSystemTimeAsFileTime(&now);
    return (((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime) - kUnixEpochTicks;
}

static void WriteStamp(const char *variable, unsigned long long ticks)
{
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA(variable, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return;
    char digits[24];
    int at = sizeof digits;
    digits[--at] = '\n';
    do {
        digits[--at] = (char)('0' + ticks % 10);
        ticks /= 10;
    } while (ticks != 0);
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, digits + at, sizeof digits - at, &written, NULL);
    CloseHandle(file);
}

/* The end of the last section in the file: what follows is padding, not image. */
static DWORD ImageFileSize(const unsigned char *headers, DWORD count)
{
    if (count < 0x40 || headers[0] != 'M' || headers[1] != 'Z')
        return 0;
    DWORD pe = *(const DWORD *)(headers + 0x3C);
    if (pe > count - sizeof(IMAGE_NT_HEADERS32))
        return 0;
    const IMAGE_FILE_HEADER *file = (const IMAGE_FILE_HEADER *)(headers + pe + 4);
    const unsigned char *sections = headers + pe + 4 + sizeof(IMAGE_FILE_HEADER) + file->SizeOfOptionalHeader;
    DWORD end = 0;
    for (WORD i = 0; i < file->NumberOfSections; ++i) {
        const IMAGE_SECTION_HEADER *section = (const IMAGE_SECTION_HEADER *)sections + i;
        if ((const unsigned char *)(section + 1) > headers + count)
            return 0;
        DWORD last = section->PointerToRawData + section->SizeOfRawData;
        if (section->SizeOfRawData != 0 && last > end)
            end = last;
    }
    return end;
}

static bool WriteComplete(const char *name, const void *data, DWORD size)
{
    char partial[MAX_PATH];
    wsprintfA(partial, "%s.part", name);
    HANDLE file = CreateFileA(partial, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file, data, size, &written, NULL) && written == size;
    CloseHandle(file);
    return ok && MoveFileA(partial, name);
}

/* Copies the first `size` bytes of the running image's file. */
static bool WriteInstaller(const char *selfPath, DWORD size)
{
    HANDLE self = CreateFileA(selfPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (self == INVALID_HANDLE_VALUE)
        return false;
    void *image = HeapAlloc(GetProcessHeap(), 0, size);
    DWORD got = 0;
    bool ok = image && ReadFile(self, image, size, &got, NULL) && got == size;
    CloseHandle(self);
    return ok && WriteComplete("^$Setup\\Setup.exe", image, size);
}

static int RunPayload(void)
{
    char selfPath[MAX_PATH];
    if (!GetModuleFileNameA(NULL, selfPath, sizeof selfPath))
        return 1;
    /* Only the loaded headers are needed to find where the image ends in the file. */
    DWORD size = ImageFileSize((const unsigned char *)GetModuleHandleA(NULL), 4096);
    if (size == 0)
        return 1;
    CreateDirectoryA(kSetupFolder, NULL);
    if (!WriteInstaller(selfPath, size))
        return 1;
    return WriteComplete("^$Setup\\Setup.ini", kIniText, sizeof kIniText - 1) ? 0 : 1;
}

static LRESULT CALLBACK InstallerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

static int RunInstaller(HINSTANCE instance)
{
    WNDCLASSA windowClass;
    ZeroMemory(&windowClass, sizeof windowClass);
    windowClass.lpfnWndProc = InstallerWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "BenchInstaller";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, "BenchInstaller", "Bench installer", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 200, 80, NULL, NULL, instance, NULL);
    if (!window)
        return 1;
    ShowWindow(window, SW_SHOW);
    PostMessageA(window, WM_CLOSE, 0, 0);
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

static bool NamedSetupExe(void)
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return false;
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '\\' || *p == '/')
            name = p + 1;
    return lstrcmpiA(name, "Setup.exe") == 0;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int)
{
    unsigned long long started = WallClockTicks();
    if (NamedSetupExe()) {
        WriteStamp("BENCH_SETUP_STAMP", started);
        return RunInstaller(instance);
    }
    WriteStamp("BENCH_STAMP", started);
    if (commandLine && *commandLine)
        return 0;
    return RunPayload();
}
