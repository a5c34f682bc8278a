/* demo/installer/installer.cpp: "Demo Setup", the sample installer of the demo package.
 * Shows the package path that the launcher wrote into .\Setup.ini ([CopyFile] Self),
 * offers to delete the package afterwards ([Check] Del=2) and "installs" a short note.
 * Environment, for unattended runs:
 *   DEMO_AUTOCLICK=MS  presses Install by itself after MS milliseconds
 *   DEMO_DELETE=1      starts with "Delete the setup file afterwards" ticked
 *   DEMO_TARGET=DIR    installs into DIR instead of %TEMP%\DemoSetup
 * Exit code 0 after installing, 1 when cancelled. */
#include <windows.h>
#include <stdlib.h>

#include "resource.h"

static const UINT_PTR kAutoClickTimer = 1;
static const char kTitle[] = "Demo Setup";
static const char kNoteName[] = "DemoNote.txt";

static char iniPath[MAX_PATH];
static char packagePath[MAX_PATH];
static char targetDir[MAX_PATH];

/* The variable's value as a number, or -1 when it is unset or not a plain number. */
static long EnvNumber(const char *name)
{
    char text[32];
    DWORD length = GetEnvironmentVariableA(name, text, sizeof text);
    if (length == 0 || length >= sizeof text)
        return -1;
    char *end;
    long value = strtol(text, &end, 10);
    return (*end == '\0' && value >= 0) ? value : -1;
}

static void FindPaths()
{
    /* The launcher starts us in the folder that holds Setup.ini. */
    if (!GetFullPathNameA(".\\Setup.ini", sizeof iniPath, iniPath, NULL))
        lstrcpyA(iniPath, ".\\Setup.ini");
    GetPrivateProfileStringA("CopyFile", "Self", "", packagePath, sizeof packagePath, iniPath);

    DWORD length = GetEnvironmentVariableA("DEMO_TARGET", targetDir, sizeof targetDir);
    if (length == 0 || length >= sizeof targetDir) {
        length = GetTempPathA(sizeof targetDir, targetDir);
        if (length == 0 || length + sizeof "DemoSetup" > sizeof targetDir)
            lstrcpyA(targetDir, "C:\\");
        lstrcatA(targetDir, "DemoSetup");
    }
}

/* error receives a message of at most 2 * MAX_PATH characters. */
static bool WriteNote(char *error)
{
    if (!CreateDirectoryA(targetDir, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
        wsprintfA(error, "Cannot create the folder\n%s", targetDir);
        return false;
    }
    char notePath[MAX_PATH + 16];
    wsprintfA(notePath, "%s\\%s", targetDir, kNoteName);
    HANDLE file = CreateFileA(notePath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        wsprintfA(error, "Cannot write\n%s", notePath);
        return false;
    }
    char text[MAX_PATH + 64];
    int length = wsprintfA(text, "Installed by Demo Setup.\r\nPackage: %s\r\n",
                           packagePath[0] ? packagePath : "(unknown)");
    DWORD written = 0;
    BOOL ok = WriteFile(file, text, (DWORD)length, &written, NULL) && written == (DWORD)length;
    CloseHandle(file);
    if (!ok)
        wsprintfA(error, "Cannot write\n%s", notePath);
    return ok != FALSE;
}

static bool Install(HWND dialog)
{
    char error[2 * MAX_PATH + 64];
    if (!WriteNote(error)) {
        MessageBoxA(dialog, error, kTitle, MB_OK | MB_ICONSTOP);
        return false;
    }
    if (IsDlgButtonChecked(dialog, IDC_DELETE_SELF) == BST_CHECKED) {
        /* The launcher reads this after our last window has gone; the null call makes
         * the system write its cached copy of the file out now. */
        BOOL ok = WritePrivateProfileStringA("Check", "Del", "2", iniPath);
        WritePrivateProfileStringA(NULL, NULL, NULL, iniPath);
        if (!ok) {
            wsprintfA(error, "Cannot record the deletion request in\n%s", iniPath);
            MessageBoxA(dialog, error, kTitle, MB_OK | MB_ICONSTOP);
            return false;
        }
    }
    return true;
}

static INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        SetDlgItemTextA(dialog, IDC_PACKAGE,
                        packagePath[0] ? packagePath : "(no package path in Setup.ini)");
        SetDlgItemTextA(dialog, IDC_TARGET, targetDir);
        if (EnvNumber("DEMO_DELETE") == 1)
            CheckDlgButton(dialog, IDC_DELETE_SELF, BST_CHECKED);
        long delay = EnvNumber("DEMO_AUTOCLICK");
        if (delay >= 0)
            SetTimer(dialog, kAutoClickTimer, (UINT)delay, NULL);
        SetForegroundWindow(dialog);
        /* Focus on the default button rather than on the selected package path. */
        SetFocus(GetDlgItem(dialog, IDOK));
        return FALSE;
    }
    case WM_TIMER:
        if (wParam == kAutoClickTimer) {
            KillTimer(dialog, kAutoClickTimer);
            /* The same path as a real click on the button. */
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         (LPARAM)GetDlgItem(dialog, IDOK));
        }
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            if (Install(dialog))
                EndDialog(dialog, 0);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, 1);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    FindPaths();
    INT_PTR result = DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_SETUP), NULL,
                                     SetupDialogProc, 0);
    return result == 0 ? 0 : 1;
}
