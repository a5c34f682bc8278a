/* install/worker.cpp: the installation worker: extracts the payload, runs it hidden,
 * hands the installer the package path through its INI file, follows the installer's
 * windows, and reads whether the package is to be deleted. */
#include <windows.h>

#include "container/container.h"
#include "install/install.h"
#include "common/common.h"
#include "platform/process_win32.h"
#include "platform/seam.h"

static const DWORD kProbeMilliseconds = 200;
static const DWORD kHideDelayMilliseconds = 2000;
static const unsigned kComposedPathSize = 520;
/* CREATE_SEPARATE_WOW_VDM plus a priority class. */
static const DWORD kExtractorFlags = CREATE_SEPARATE_WOW_VDM | REALTIME_PRIORITY_CLASS;
static const DWORD kInstallerFlags = CREATE_SEPARATE_WOW_VDM | NORMAL_PRIORITY_CLASS;

/* Handed to the window enumeration: the process looked for and whether it has a window. */
typedef struct WindowProbe {
    DWORD processId;
    BOOL found;
} WindowProbe;

static BOOL CALLBACK ProbeWindowProc(HWND window, LPARAM lParam)
{
    WindowProbe *probe = (WindowProbe *)lParam;
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == probe->processId) {
        probe->found = TRUE;
        return FALSE;
    }
    return TRUE;
}

/* True when at least one top-level window, visible or hidden, belongs to the process. */
static BOOL ProcessHasWindow(DWORD processId)
{
    WindowProbe probe;
    probe.processId = processId;
    probe.found = FALSE;
    EnumWindows(ProbeWindowProc, (LPARAM)&probe);
    return probe.found;
}

/* How long the installer's files may still be awaited once the payload extractor has
 * ended: time for a process it handed the unpacking to. */
static const DWORD kAfterExtractorProbes = 30000 / kProbeMilliseconds;

/* Waits until path passes the run-time's write-access test (attributes readable, not
 * read-only). 0 once the extractor has ended and the file has still not come after the
 * grace period: an extractor that crashed or failed would otherwise leave the progress
 * window up for ever. *probesAfterEnd counts across both files.
 * While the extractor runs, the pause between probes ends with it: an extractor that ends
 * once its files are complete has the installer started at once, not up to a probe later. */
static int WaitUntilWritable(const char *path, HANDLE extractor, DWORD *probesAfterEnd,
                             const LauncherState *state)
{
    while (!SeamIsWritable(path)) {
        /* The bar follows the extractor's progress record, once it has written one. */
        if (state->progress && state->progress[0])
            InvalidateRect((HWND)state->progressWindow, NULL, FALSE);
        if (*probesAfterEnd > 0) {
            if (++*probesAfterEnd > kAfterExtractorProbes + 1)
                return 0;
            Sleep(kProbeMilliseconds);
        } else if (WaitForSingleObject(extractor, kProbeMilliseconds) != WAIT_TIMEOUT) {
            /* Ended: probed once more at once, then at the usual pace for the grace period.
             * A wait that failed counts as an end too: it returns at once, and the loop
             * must not spin on it. */
            *probesAfterEnd = 1;
        }
    }
    return 1;
}

/* The installer and its INI file, in the order the payload unpacks them. */
static const char *const kInstallerFiles[2] = {INSTALLER_PATH, INSTALLER_INI_PATH};

static int ComposeInWorkspace(char *buffer, unsigned size, const LauncherState *state, const char *relative)
{
    return CopyText(buffer, size, state->workspaceDir) && AppendPath(buffer, size, relative);
}

/* Follows the installer: its first top-level window (hidden ones count), then until
 * it has none. A process that ended before it ever showed one never will: stop
 * waiting for it then. A quiet installer may never show one and is followed until its
 * process ends. */
static void FollowInstaller(const PROCESS_INFORMATION *installer, HWND progressWindow)
{
    while (!ProcessHasWindow(installer->dwProcessId)) {
        if (WaitForSingleObject(installer->hProcess, 0) == WAIT_OBJECT_0 &&
            !ProcessHasWindow(installer->dwProcessId))
            return;
        Sleep(kProbeMilliseconds);
    }
    Sleep(kHideDelayMilliseconds);
    ShowWindow(progressWindow, SW_HIDE);
    while (ProcessHasWindow(installer->dwProcessId))
        Sleep(kProbeMilliseconds);
}

/* The installer's exit code, once its process has ended: the windows may go before the
 * work does, and its files in the workspace could not be removed while it runs. */
static DWORD InstallerExitCode(HANDLE installer)
{
    DWORD code;
    if (WaitForSingleObject(installer, INSTALLER_END_MILLISECONDS / INSTALLER_END_DIVISOR) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(installer, &code))
        return INSTALLER_STILL_RUNNING_CODE;
    return code;
}

/* Starts program by its exact path: named as the application, and quoted as the first
 * word of its command line, the arguments after it. Unquoted, a blank in the path would
 * let the system try "C:\My.exe" for "C:\My Setup.exe". The command line is as long as
 * the arguments make it, so it comes from the heap. */
static int StartProgram(const char *program, const char *arguments, DWORD flags, const char *directory,
                        STARTUPINFOA *startup, PROCESS_INFORMATION *process)
{
    unsigned size = INSTALLER_COMMAND_SIZE(program, arguments);
    char *commandLine = (char *)SeamAllocate(size);
    int started = commandLine && ComposeInstallerCommand(commandLine, size, program, arguments) &&
                  StartProgramElevatable(program, commandLine, flags, directory, startup, process);
    SeamFree(commandLine);
    return started;
}

/* The progress record the payload may fill: shared memory named after this process, the
 * name handed down in the environment. None when the system has no memory for it. */
static void OfferProgressRecord(LauncherState *state)
{
    char name[] = "SfxProgress00000000";
    DWORD id = GetCurrentProcessId();
    for (int i = 18; i > 10; i--, id >>= 4)
        name[i] = "0123456789abcdef"[id & 15];
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, PROGRESS_RECORD_SIZE, name);
    if (mapping && (state->progress = (volatile unsigned *)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0)))
        SetEnvironmentVariableA(PROGRESS_VARIABLE, name);
}

/* Runs the payload hidden and waits until it has unpacked the installer and its INI
 * file; nonzero when both are there, 0 after a report. */
static int UnpackInstaller(LauncherState *state, char *path, unsigned size, STARTUPINFOA *startup)
{
    PROCESS_INFORMATION extractor;
    DWORD probesAfterEnd = 0;
    int unpacked = 1;
    OfferProgressRecord(state);
    if (!StartProgram(path, "", kExtractorFlags, state->workspaceDir, startup, &extractor)) {
        ReportRunError(state, path, ER2101);
        return 0;
    }
    SetForegroundWindow((HWND)state->progressWindow);
    while (ProcessHasWindow(extractor.dwProcessId))
        Sleep(kProbeMilliseconds);

    /* Setup.exe, then Setup.ini; path names the INI file afterwards. */
    for (unsigned i = 0; i < 2 && unpacked; ++i) {
        /* The start-up check made room for these paths; a failure here would wait on a
         * name cut short, so it ends the stage as a failed extraction does. */
        if (!ComposeInWorkspace(path, size, state, kInstallerFiles[i]) ||
            !WaitUntilWritable(path, extractor.hProcess, &probesAfterEnd, state)) {
            /* The extractor is gone and did not unpack the installer. */
            ComposeInWorkspace(path, size, state, state->baseName);
            ReportRunError(state, path, ER2101);
            unpacked = 0;
        }
    }
    CloseHandle(extractor.hThread);
    CloseHandle(extractor.hProcess);
    return unpacked;
}

void RunInstallation(LauncherState *state)
{
    char path[kComposedPathSize];
    char setupDir[WORKSPACE_PATH_SIZE + 9];
    STARTUPINFOA startup;
    PROCESS_INFORMATION installer;

    if (!ComposeInWorkspace(path, sizeof path, state, state->baseName)) {
        ReportRunError(state, state->workspaceDir, ER2301);
        return;
    }
    if (!ExtractPayload(path, state->selfPath, state))
        return;

    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEONFEEDBACK;
    startup.wShowWindow = SW_HIDE;
    if (!UnpackInstaller(state, path, sizeof path, &startup))
        return;
    WritePrivateProfileStringA("CopyFile", "Self", state->selfPath, path);
    /* Null section, key and value: the system writes out its cached copy. */
    WritePrivateProfileStringA(NULL, NULL, NULL, path);

    startup.wShowWindow = SW_SHOW;
    if (!ComposeInWorkspace(setupDir, sizeof setupDir, state, "^$Setup") ||
        !ComposeInWorkspace(path, sizeof path, state, kInstallerFiles[0]) ||
        !StartProgram(path, state->arguments, kInstallerFlags, setupDir, &startup, &installer)) {
        ReportRunError(state, path, ER2100);
        return;
    }
    FollowInstaller(&installer, (HWND)state->progressWindow);
    state->exitCode = InstallerExitCode(installer.hProcess);
    state->exitCodeSet = 1;
    CloseHandle(installer.hThread);
    CloseHandle(installer.hProcess);
    /* Hidden here too in case the installer ended without ever showing a window. */
    ShowWindow((HWND)state->progressWindow, SW_HIDE);

    if (ComposeInWorkspace(path, sizeof path, state, kInstallerFiles[1]) &&
        GetPrivateProfileIntA("Check", "Del", 0, path) == 2)
        state->selfDeleteRequested = 1;
}

DWORD WINAPI InstallWorker(LPVOID parameter)
{
    LauncherState *state = (LauncherState *)parameter;
    RunInstallation(state);
    state->workerFinished = 1;
    PostMessageA((HWND)state->progressWindow, WM_CLOSE, 0, 0);
    return 0;
}
