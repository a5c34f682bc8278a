/* extractor/sink.cpp: the extractor's message sink, a top-most stop box. The launcher
 * starts the extractor hidden, and the system applies that show state to the first
 * top-level window shown: a throwaway window takes it, so that the box is seen. */
#include <windows.h>

#include "platform/seam.h"
#include "platform/unpack.h"

void SeamShowReport(const char *text, const char *code)
{
    /* USER32.dll is loaded only here: mapped at the start it cost every run some 50 ms
     * under Wine, before the first byte was unpacked. Without it no box can be shown, and
     * the exit code tells the launcher what went wrong. */
    if (!LoadLibraryA("USER32.dll"))
        return;
    ResolveImports();
    HWND first = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 0, 0, NULL, NULL, NULL, NULL);
    if (first) {
        ShowWindow(first, SW_SHOWNORMAL);
        DestroyWindow(first);
    }
    /* MB_TOPMOST | MB_ICONHAND: OK only, stop icon, above every other window. */
    MessageBoxA(NULL, text, code, 0x40010);
}
