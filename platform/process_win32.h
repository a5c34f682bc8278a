/* platform/process_win32.h: starting a program, through the shell with elevation where
 * the system demands it. Win32 only. */
#ifndef PROCESS_WIN32_H
#define PROCESS_WIN32_H

#include <windows.h>
#include <shellapi.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Starts program (its exact path) with commandLine (the program's quoted path, then a
 * blank and the parameters, if any). When the system refuses with
 * ERROR_ELEVATION_REQUIRED (Vista and later: a program without a manifest whose name
 * looks like an installer's), starts it through the shell with the verb "runas", the
 * same parameters, folder and show state; SHELL32.dll is loaded only then. process gets
 * the process's handle and id either way (hThread is null after the shell). Nonzero when
 * started; 0 also when the user refused elevation. */
int StartProgramElevatable(const char *program, char *commandLine, DWORD flags, const char *directory,
                           STARTUPINFOA *startup, PROCESS_INFORMATION *process);

/* The two tries, chosen at link time: process_start_win32.cpp passes them on to the
 * system; process_fault_win32.cpp (a test build of the launcher) can make them fail. */
BOOL TryCreateProcess(const char *program, char *commandLine, DWORD flags, const char *directory,
                      STARTUPINFOA *startup, PROCESS_INFORMATION *process);
typedef BOOL(WINAPI *ShellStartFunction)(SHELLEXECUTEINFOA *info);
BOOL TryShellStart(ShellStartFunction shellStart, SHELLEXECUTEINFOA *info);

#ifdef __cplusplus
}
#endif

#endif
