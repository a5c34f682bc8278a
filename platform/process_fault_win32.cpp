/* platform/process_fault_win32.cpp: the tries of a program's start in a test build of
 * the launcher, which can fail them as a system that demands elevation does (Wine never
 * does). LAUNCHER_FAULT_ELEVATION="N" makes the N-th start (1: the payload, 2: the
 * installer) fail with ERROR_ELEVATION_REQUIRED; "N,refuse" also has the user refuse
 * the elevation the shell then asks for (ERROR_CANCELLED); "N,denied" fails the start
 * with ERROR_ACCESS_DENIED instead, which no elevation mends. */
#include "platform/process_win32.h"

static const DWORD kElevationRequired = 740;
static const DWORD kAccessDenied = 5;
static const DWORD kCancelled = 1223;

/* Starts made so far; starts come from one thread at a time. */
static unsigned startsMade;

static int FaultSetting(char *value, DWORD size)
{
    DWORD length = GetEnvironmentVariableA("LAUNCHER_FAULT_ELEVATION", value, size);
    return length != 0 && length < size;
}

BOOL TryCreateProcess(const char *program, char *commandLine, DWORD flags, const char *directory,
                      STARTUPINFOA *startup, PROCESS_INFORMATION *process)
{
    char value[32];
    startsMade++;
    if (FaultSetting(value, sizeof value) && (unsigned)(value[0] - '0') == startsMade) {
        SetLastError(lstrcmpA(value + 1, ",denied") == 0 ? kAccessDenied : kElevationRequired);
        return FALSE;
    }
    return CreateProcessA(program, commandLine, NULL, NULL, FALSE, flags, NULL, directory, startup, process);
}

BOOL TryShellStart(ShellStartFunction shellStart, SHELLEXECUTEINFOA *info)
{
    char value[32];
    if (FaultSetting(value, sizeof value) && lstrcmpA(value + 1, ",refuse") == 0) {
        SetLastError(kCancelled);
        return FALSE;
    }
    return shellStart(info);
}
