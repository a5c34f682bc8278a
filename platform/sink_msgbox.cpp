/* platform/sink_msgbox.cpp: the launcher's message sink, a top-most stop box. */
#include <windows.h>

#include "platform/seam.h"

void SeamShowReport(const char *text, const char *code)
{
    /* MB_TOPMOST | MB_ICONHAND: OK only, stop icon, above every other window. */
    MessageBoxA(NULL, text, code, 0x40010);
}
