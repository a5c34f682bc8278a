/* platform/process_start_win32.cpp: the tries of a program's start as the shipped
 * launcher makes them: straight to the system. */
#include "platform/process_win32.h"

BOOL TryCreateProcess(const char *program, char *commandLine, DWORD flags, const char *directory,
                      STARTUPINFOA *startup, PROCESS_INFORMATION *process)
{
    return CreateProcessA(program, commandLine, NULL, NULL, FALSE, flags, NULL, directory, startup, process);
}

BOOL TryShellStart(ShellStartFunction shellStart, SHELLEXECUTEINFOA *info)
{
    return shellStart(info);
}
