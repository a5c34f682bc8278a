/* selfremove/routine32.S: the self-deleting routine for 32-bit Windows (cdecl, one
 * argument). Run from a copy outside the image, after FreeLibrary has unmapped the
 * image on Windows 95/98: so it calls only through the record, through a register,
 * and touches nothing but the record and the stack. Written here rather than in C++
 * so that no compiler can add a stack probe, a run-time call or a PC-relative
 * reference, or move SelfDeleteRoutineEnd away from it. The record's offsets are
 * asserted in memory.cpp. */
    .text
    .globl _SelfDeleteRoutine
    .globl _SelfDeleteRoutineEnd

    .set MODULE, 0
    .set FREE_LIBRARY, 4
    .set DELETE_FILE, 8
    .set FILE_NAME, 12
    .set EXIT_PROCESS, 272
    .set EXIT_CODE, 276

_SelfDeleteRoutine:
    movl 4(%esp), %esi              /* the record; esi survives the stdcall calls */
    pushl MODULE(%esi)
    call *FREE_LIBRARY(%esi)
    leal FILE_NAME(%esi), %eax
    pushl %eax
    call *DELETE_FILE(%esi)
    pushl EXIT_CODE(%esi)
    call *EXIT_PROCESS(%esi)
    /* ExitProcess does not return. */
_SelfDeleteRoutineEnd:
    ret
