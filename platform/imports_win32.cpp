/* platform/imports_win32.cpp: fills the address slots of the functions a shipped program
 * finds by name (table made by tools/make_imports.py from the program's imports.txt),
 * after its code is unpacked and before it starts. Only what this needs, and a function
 * of each DLL so that the loader maps it, come through the import table. */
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
            FARPROC function = GetProcAddress(module, name);
            /* What the loader does for a missing import, without its box: every name is
             * checked against Windows 95's exports at build time (tests/stub). */
            if (!function)
                ExitProcess(0xC0000139);
            *slot++ = function;
            while (*name++) {
            }
        }
        name++;
    }
}
