/* selfremove/cleanup.cpp: the hand-off from the setup run to a clean-up instance of
 * the same file, the clean-up role, and the batch that deletes the package on the
 * NT family. */
#include <windows.h>
#include <string.h>

#include "common/common.h"
#include "selfremove/selfremove.h"

static const DWORD kCleanupProbeMilliseconds = 500;
/* The setup run waits at most this many probes (ten seconds) for its clean-up
 * instance to become visible, so that it can never hang on one that cannot be
 * opened; a clean-up instance that has already ended ends the wait at once. */
static const int kCleanupProbeLimit = 20;

static_assert(sizeof(OSVERSIONINFOA) == 148, "the version record the 95 family knows");

/* Returns once the new instance can be opened by its id, so that the setup run does
 * not end before its clean-up instance exists. */
static void WaitForCleanupInstance(const PROCESS_INFORMATION *instance)
{
    for (int probe = 0; probe < kCleanupProbeLimit; probe++) {
        Sleep(kCleanupProbeMilliseconds);
        HANDLE opened = OpenProcess(SYNCHRONIZE, TRUE, instance->dwProcessId);
        if (opened != NULL) {
            CloseHandle(opened);
            break;
        }
        if (WaitForSingleObject(instance->hProcess, 0) == WAIT_OBJECT_0)
            break;
    }
}

void StartCleanupInstance(const char *selfPath)
{
    /* Query access as well, so that the clean-up instance can tell a process handle
     * from any other value before it waits. Without a handle no instance is started:
     * it would have nothing to wait on. */
    HANDLE self = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, TRUE, GetCurrentProcessId());
    if (self == NULL)
        return;
    char commandLine[CLEANUP_COMMAND_SIZE];
    STARTUPINFOA startup;
    PROCESS_INFORMATION instance;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    /* Handle values fit in 32 bits on 64-bit Windows as well. */
    if (ComposeCleanupCommand(commandLine, sizeof commandLine, selfPath, (long)(int)(INT_PTR)self) &&
        CreateProcessA(selfPath, commandLine, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &instance)) {
        WaitForCleanupInstance(&instance);
        CloseHandle(instance.hThread);
        CloseHandle(instance.hProcess);
    }
    CloseHandle(self);
}

/* Starts the written batch suspended and at idle priority, and lets it go only after
 * this process has raised its own priority, so that it ends before the batch's first
 * deletion. */
static void StartBatch(const char *name)
{
    char commandLine[BATCH_NAME_SIZE];   /* CreateProcessA may write into it */
    STARTUPINFOA startup;
    PROCESS_INFORMATION batch;
    lstrcpynA(commandLine, name, sizeof commandLine);
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, IDLE_PRIORITY_CLASS | CREATE_SUSPENDED, NULL, "\\",
                        &startup, &batch))
        return;
    SetThreadPriority(batch.hThread, THREAD_PRIORITY_IDLE);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    CloseHandle(batch.hProcess);
    ResumeThread(batch.hThread);
    CloseHandle(batch.hThread);
}

/* The package's path as the command interpreter reads a batch: in the OEM code page.
 * The short name, where the system keeps one, is plain ASCII; CharToOemA converts
 * whatever is left, so that "Café" names the same file in code page 437 as in 1252. */
static int BatchPackagePath(char *path)
{
    char longPath[MODULE_PATH_SIZE];
    char shortPath[MODULE_PATH_SIZE];
    DWORD length = GetModuleFileNameA(NULL, longPath, sizeof longPath);
    if (length == 0 || length >= sizeof longPath)
        return 0;
    DWORD shortLength = GetShortPathNameA(longPath, shortPath, sizeof shortPath);
    const char *chosen = shortLength != 0 && shortLength < sizeof shortPath ? shortPath : longPath;
    return CharToOemA(chosen, path) != 0;
}

/* Creates a batch file that did not exist before under a name of this instance's own;
 * fills name and text. INVALID_HANDLE_VALUE when none could be made. */
static HANDLE CreateBatchFile(const char *packagePath, char *name, char *text, unsigned *size)
{
    for (unsigned attempt = 0; attempt < BATCH_NAME_ATTEMPTS; attempt++) {
        if (!ComposeBatchName(name, BATCH_NAME_SIZE, GetCurrentProcessId(), attempt))
            break;
        *size = ComposeBatchText(text, BATCH_TEXT_SIZE, packagePath, name);
        if (*size == 0)
            break;
        HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, NULL, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    return INVALID_HANDLE_VALUE;
}

/* Writes and starts a batch of its own (NT family). */
static void SelfDeleteByBatch(void)
{
    /* The text is made before the file, so that a path that cannot be put into it
     * leaves no empty batch behind. */
    char path[MODULE_PATH_SIZE];
    char name[BATCH_NAME_SIZE];
    char text[BATCH_TEXT_SIZE];
    unsigned size = 0;
    if (!BatchPackagePath(path))
        return;
    HANDLE file = CreateBatchFile(path, name, text, &size);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    int complete = WriteFile(file, text, size, &written, NULL) && written == size;
    CloseHandle(file);
    /* A batch cut short could run any half line: it is not started, and not left. */
    if (complete)
        StartBatch(name);
    else
        DeleteFileA(name);
}

/* Picks the method by platform: the batch on the NT family, the copied routine
 * otherwise. Nothing is reported; on any failure the package file stays. */
static void ScheduleSelfDelete(void)
{
    OSVERSIONINFOA version;
    memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version))
        return;
    if (version.dwPlatformId == VER_PLATFORM_WIN32_NT)
        SelfDeleteByBatch();
    else
        SelfDeleteInMemory();
}

void RunCleanupRole(const char *text)
{
    /* Only a process handle that has ended lets the package go: a "+" typed by hand
     * with any other value deletes nothing. The query before the wait keeps a handle
     * of another kind (which might never be signalled) from holding the instance. */
    HANDLE setupRun = (HANDLE)(INT_PTR)CleanupHandleValue(text);
    DWORD exitCode;
    if (setupRun == NULL || !GetExitCodeProcess(setupRun, &exitCode))
        return;
    int ended = WaitForSingleObject(setupRun, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(setupRun, &exitCode);
    CloseHandle(setupRun);
    if (ended)
        ScheduleSelfDelete();
}
