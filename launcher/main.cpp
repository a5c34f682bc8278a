/* launcher/main.cpp: the stub's entry point and the order of a setup run. */
#include <windows.h>
#include <string.h>

#include "container/container.h"
#include "install/install.h"
#include "launcher/launcher.h"
#include "selfremove/selfremove.h"

static const DWORD kSettleMilliseconds = 2000;

/* Takes the mutex named after the package's file name; it stays owned (never closed)
 * until the process ends. Nonzero when this run may go on. */
static int AcquireSingleInstance(const char *name)
{
    /* "dup.exe" and "DUP.EXE" are one file name to the system, so one mutex. */
    char folded[MODULE_PATH_SIZE];
    if (!FoldNameCase(folded, sizeof folded, name))
        return 0;
    HANDLE mutex = CreateMutexA(NULL, FALSE, folded);
    if (mutex == NULL)
        return 0;
    DWORD result = WaitForSingleObject(mutex, 0);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

/* Puts the directory for the workspace into workspaceDir. Returns 0 when no usable
 * path fits the buffer (a longer one would have been cut or not written at all). */
static int ChooseWorkspaceParent(LauncherState *state)
{
    if (GetEnvironmentVariableA("TMP", NULL, 0) != 0 || GetEnvironmentVariableA("TEMP", NULL, 0) != 0) {
        DWORD length = GetTempPathA(WORKSPACE_PATH_SIZE, state->workspaceDir);
        return length != 0 && length < WORKSPACE_PATH_SIZE;
    }
    UINT length = GetWindowsDirectoryA(state->workspaceDir, WORKSPACE_PATH_SIZE);
    return length != 0 && length < WORKSPACE_PATH_SIZE;
}

/* Makes the workspace: a unique temporary file name in the chosen directory, turned
 * into a folder. Returns 0 after reporting "ER2003". */
static int CreateWorkspace(LauncherState *state)
{
    /* The system may make a name longer than the workspace buffer holds: take it in
     * a full-size buffer and refuse it rather than cut it. */
    char name[MAX_PATH + 1];
    /* The system's limit for the directory: beyond it some systems still create a
     * file but hand back a name cut short, which could then never be deleted. */
    if (TextLength(state->workspaceDir) > MAX_PATH - 14 ||
        GetTempFileNameA(state->workspaceDir, state->baseName, 0, name) == 0) {
        ReportRunError(state, state->workspaceDir, ER2003);
        return 0;
    }
    DeleteFileA(name);
    /* The run makes the payload's file and the installer below the workspace; when the
     * longer of the two would not fit a path, the run could neither start them nor
     * remove them again: refuse the place now. */
    unsigned payloadLength = TextLength(state->baseName);
    unsigned installerLength = TextLength(INSTALLER_PATH);
    unsigned longest = payloadLength > installerLength ? payloadLength : installerLength;
    if (TextLength(name) + 1 + longest >= MAX_PATH) {
        ReportRunError(state, name, ER2003);
        return 0;
    }
    if (!CopyText(state->workspaceDir, WORKSPACE_PATH_SIZE, name)) {
        ReportRunError(state, name, ER2003);
        return 0;
    }
    if (!CreateDirectoryA(state->workspaceDir, NULL)) {
        ReportRunError(state, state->workspaceDir, ER2003);
        return 0;
    }
    return 1;
}

static void RunMessageLoop(void)
{
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

/* A quiet run's log: "<package file name>.log" in the folder the workspace goes in.
 * Left empty (no log) when it would not fit. */
static void ChooseLog(LauncherState *state)
{
    char *log = state->logPath;
    CopyText(log, MODULE_PATH_SIZE, state->workspaceDir);
    /* The temporary folder comes with a backslash at its end, the Windows folder not. */
    const char *last = FindLastCharMultibyte(log, '\\');
    if (last && !last[1])
        log[last - log] = 0;
    if (AppendPath(log, MODULE_PATH_SIZE - 4, state->baseName))
        CopyText(log + TextLength(log), 5, ".log");
    else
        log[0] = 0;
}

static int RunSetup(HINSTANCE instance, LauncherState *state)
{
    DWORD length = GetModuleFileNameA(NULL, state->selfPath, MODULE_PATH_SIZE);
    /* A path cut at the buffer's end would name another file. */
    if (length == 0 || length >= MODULE_PATH_SIZE) {
        ReportRunError(state, NULL, ER2000);
        return 1;
    }
    state->baseName = BaseNameOf(state->selfPath);
    /* The folder is chosen before the guard, so that a quiet run can log a second
     * start (ER2001) where it logs everything else. */
    if (!ChooseWorkspaceParent(state)) {
        ReportRunError(state, state->baseName, ER2002);
        return 1;
    }
    ChooseLog(state);
    if (!AcquireSingleInstance(state->baseName)) {
        ReportRunError(state, state->baseName, ER2001);
        return 1;
    }
    state->selfDeleteRequested = 0;
    if (!CreateWorkspace(state))
        return 1;

    if (state->quiet) {
        /* No window and no second thread: the work is done here. */
        RunInstallation(state);
    } else {
        HWND window = CreateDialogParamA(instance, MAKEINTRESOURCEA(PROGRESS_DIALOG_ID), GetDesktopWindow(),
                                         ProgressDialogProc, (LPARAM)state);
        state->progressWindow = window;
        if (window == NULL)
            ReportRunError(state, state->baseName, ER2004);
        else
            RunMessageLoop();
    }

    InvalidateRect(NULL, NULL, FALSE);
    Sleep(kSettleMilliseconds);
    RemoveWorkspace(state->workspaceDir, state);
    if (state->selfDeleteRequested)
        StartCleanupInstance(state->selfPath);
    return (int)state->exitCode;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand)
{
    (void)previousInstance;
    (void)showCommand;
    /* Only the form the launcher writes for its clean-up instance selects that role; any
     * other "+" (a folder "C:\A+B") belongs to the installer's arguments. */
    const char *cleanup = CleanupRoleText(commandLine);
    if (cleanup) {
        RunCleanupRole(cleanup);
        return 0;
    }
    /* The one record of the run, handed down to the window, the worker and the
     * clean-up hand-off; it lives as long as the run. */
    LauncherState state;
    memset(&state, 0, sizeof state);
    const char *afterOwnSwitch = SkipOwnSwitch(commandLine);
    state.arguments = afterOwnSwitch ? afterOwnSwitch : commandLine;
    state.quiet = afterOwnSwitch || IsQuietRun(commandLine);
    return RunSetup(instance, &state);
}

/* The process starts here: no run-time library, so the program name is skipped here
 * and the exit code handed to the system directly. */
extern "C" void WINAPI LauncherEntry(void)
{
    const char *arguments = SkipProgramName(GetCommandLineA());
    ExitProcess((UINT)WinMain(GetModuleHandleA(NULL), NULL, (LPSTR)arguments, SW_SHOWDEFAULT));
}
