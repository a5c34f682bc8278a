/* platform/imports_win32.cpp: fills the address slots of the functions a shipped program
 * finds by name (table made by tools/make_imports.py from the program's imports.txt),
 * after its code is unpacked and before it starts. Only what this needs, and a function
 * of each DLL the program needs from its start so that the loader maps it, come through
 * the import table. A DLL not mapped is skipped: the program loads it when it needs it
 * and calls this again (the extractor's USER32.dll, for an error box only). */
#include <windows.h>

extern "C" const char ImportNames[] __asm__("import_names");
extern "C" FARPROC ImportSlots[] __asm__("import_slots");

extern "C" void ResolveImports(void)
{
    const char *name = ImportNames;
    FARPROC *slot = ImportSlots;
    while (*name) {
        HMODULE module = GetModuleHandleA(name);
        while (*name++) {
        }
        while (*name) {
            if (module) {
                FARPROC function = GetProcAddress(module, name);
                /* What the loader does for a missing import, without its box: every name
                 * is checked against Windows 95's exports at build time (tests/stub). */
                if (!function)
                    ExitProcess(0xC0000139);
                *slot = function;
            }
            slot++;
            while (*name++) {
            }
        }
        name++;
    }
}
