/* install/progress.cpp: the progress window's dialog procedure. */
#include <windows.h>

#include "install/install.h"
#include "common/common.h"

static void CenterWindow(HWND window)
{
    RECT desktop;
    RECT own;
    GetWindowRect(GetDesktopWindow(), &desktop);
    GetWindowRect(window, &own);
    int width = own.right - own.left;
    int height = own.bottom - own.top;
    WindowPlacement placement = CenterPlacement(desktop.right, desktop.bottom, width, height);
    MoveWindow(window, placement.x, placement.y, width, height, FALSE);
}

/* The run record rides on the window, so that the close request can be told apart
 * without a global. */
static const char kStateProperty[] = "LauncherState";

static void StartWorker(HWND window, LauncherState *state)
{
    /* Stored here, before the worker exists, so the worker never finds it unset;
     * WinMain stores the same handle again when the dialog's creation returns. */
    state->progressWindow = window;
    DWORD threadId;
    HANDLE thread = CreateThread(NULL, 0, InstallWorker, state, 0, &threadId);
    state->workerThread = thread;
    if (thread == NULL) {
        /* Nothing would ever post the close request: report, and end the run so
         * that it still removes its workspace. */
        ReportRunError(state, state->baseName, ER2004);
        state->workerFinished = 1;
        PostMessageA(window, WM_CLOSE, 0, 0);
        return;
    }
    SetThreadPriority(thread, THREAD_PRIORITY_IDLE);
}

/* A thin bar along the bottom of the client area, under the text, filled with the share
 * of the payload's bytes written; nothing until the payload has said how many there are.
 * 0 when there is nothing to draw (the dialog then paints as it always does). */
static INT_PTR PaintBar(HWND window)
{
    LauncherState *state = (LauncherState *)GetPropA(window, kStateProperty);
    volatile unsigned *record = state ? state->progress : 0;
    if (!record || !record[0])
        return FALSE;
    unsigned total = record[0], done = 0;
    for (unsigned i = 1; i <= PROGRESS_SLOTS; i++)
        done += record[i];
    PAINTSTRUCT paint;
    RECT bar;
    HDC dc = BeginPaint(window, &paint);
    GetClientRect(window, &bar);
    bar.left += 8;
    bar.right -= 8;
    bar.top = bar.bottom - 7;
    bar.bottom -= 4;
    FillRect(dc, &bar, (HBRUSH)(COLOR_BTNSHADOW + 1));
    bar.right = bar.left + MulDiv(bar.right - bar.left, done < total ? done : total, total);
    FillRect(dc, &bar, (HBRUSH)(COLOR_HIGHLIGHT + 1));
    EndPaint(window, &paint);
    return TRUE;
}

INT_PTR CALLBACK ProgressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    (void)wParam;
    switch (message) {
    case WM_PAINT:
        return PaintBar(window);
    case WM_INITDIALOG: {
        /* The record comes as the dialog's creation parameter. */
        LauncherState *state = (LauncherState *)lParam;
        SetPropA(window, kStateProperty, (HANDLE)state);
        CenterWindow(window);
        ShowWindow(window, SW_SHOW);
        /* Painted before the worker starts: painting (and the X server under Wine)
         * would otherwise take the processor from the copy's first tens of
         * milliseconds. */
        RedrawWindow(window, NULL, NULL, RDW_UPDATENOW | RDW_ALLCHILDREN);
        StartWorker(window, state);
        return FALSE;
    }
    case WM_CLOSE: {
        /* Only the worker's own request ends the run: a close from Alt+F4 or another
         * program while the payload or installer runs would remove the workspace
         * from under them. */
        LauncherState *state = (LauncherState *)GetPropA(window, kStateProperty);
        if (state != NULL && state->workerFinished)
            PostQuitMessage(0);
        return FALSE;
    }
    }
    return FALSE;
}
