/* install/install.h: the progress window and the installation worker that drives the
 * payload extractor and the installer. */
#ifndef INSTALL_H
#define INSTALL_H

#ifdef __cplusplus
extern "C" {
#endif

#define PROGRESS_DIALOG_ID 101

/* The installer and its INI file as the payload unpacks them, relative to the workspace;
 * the run's deepest own paths, which the workspace must leave room for. */
#define INSTALLER_PATH "^$Setup\\Setup.exe"
#define INSTALLER_INI_PATH "^$Setup\\Setup.ini"

/* Where a window of width x height goes to be centred on a desktop whose right and
 * bottom edges are given: signed division truncating toward zero, the desktop's left
 * and top not used. */
typedef struct WindowPlacement {
    int x;
    int y;
} WindowPlacement;
WindowPlacement CenterPlacement(int desktopRight, int desktopBottom, int width, int height);

#ifdef __cplusplus
}
#endif

#ifdef _WIN32
#include <windows.h>

struct LauncherState;

/* Dialog procedure of the progress window; always FALSE (default processing follows). */
INT_PTR CALLBACK ProgressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
/* The installation worker thread; its parameter is the run's LauncherState. */
DWORD WINAPI InstallWorker(LPVOID parameter);
/* The worker's work, also run on the main thread in a quiet run (no window): extracts
 * the payload, runs it, starts the installer with the run's arguments and follows it
 * until its process has ended; its exit code becomes the run's. Failures are reported
 * through ReportRunError. */
void RunInstallation(struct LauncherState *state);

/* How long the run waits for the installer's process to end once its windows are gone,
 * and the exit code of a run whose installer outlives that (ERROR_TIMEOUT); the same
 * code stands when its end could not be learnt. */
#define INSTALLER_END_MILLISECONDS 300000
#define INSTALLER_STILL_RUNNING_CODE 1460
/* The test build that can fail its starts (launcher-faults) waits that long divided by
 * this, so that a run can outlive the bound within seconds; the shipped stub by 1. */
#ifndef INSTALLER_END_DIVISOR
#define INSTALLER_END_DIVISOR 1
#endif

#endif

#endif
