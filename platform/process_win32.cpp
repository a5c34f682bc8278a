/* platform/process_win32.cpp: starting a program, through the shell with elevation where
 * the system demands it. */
#include "platform/process_win32.h"

#include <string.h>

/* Named here so that the 95-era headers suffice. */
static const DWORD kElevationRequired = 740;
typedef DWORD(WINAPI *ProcessIdFunction)(HANDLE process);

int StartProgramElevatable(const char *program, char *commandLine, DWORD flags, const char *directory,
                           STARTUPINFOA *startup, PROCESS_INFORMATION *process)
{
    if (TryCreateProcess(program, commandLine, flags, directory, startup, process))
        return 1;
    if (GetLastError() != kElevationRequired)
        return 0;
    /* Only systems that ask for elevation get here: the 95 family never loads the shell. */
    HMODULE shell = LoadLibraryA("SHELL32.dll");
    ShellStartFunction shellStart = shell ? (ShellStartFunction)GetProcAddress(shell, "ShellExecuteExA") : NULL;
    ProcessIdFunction processId =
        (ProcessIdFunction)GetProcAddress(GetModuleHandleA("KERNEL32"), "GetProcessId");
    if (!shellStart || !processId)
        return 0;
    SHELLEXECUTEINFOA info;
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    /* The handle for the wait and the exit code; no box of the shell's own (the run
     * reports, or is quiet); done before the call returns, on a thread without a loop. */
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = "runas";
    info.lpFile = program;
    /* After the quoted path (a path holds no quote) and its blank. */
    const char *parameters = commandLine + 1;
    while (*parameters++ != '"') {
    }
    info.lpParameters = *parameters ? parameters + 1 : parameters;
    info.lpDirectory = directory;
    info.nShow = startup->wShowWindow;
    if (!TryShellStart(shellStart, &info) || info.hProcess == NULL)
        return 0;
    process->hProcess = info.hProcess;
    process->hThread = NULL;
    process->dwProcessId = processId(info.hProcess);
    process->dwThreadId = 0;
    return 1;
}
