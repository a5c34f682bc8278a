/* selfremove/routine64.S: the self-deleting routine for x86_64 Windows (the Win64
 * convention: the record in rcx, 32 bytes of shadow space, the stack 16-byte aligned
 * at each call). Run from a copy outside the image, after FreeLibrary: so it calls
 * only through the record, through a register, and touches nothing but the record
 * and the stack. Written here rather than in C++ so that no compiler can add a stack
 * probe, a run-time call or a RIP-relative reference, or move SelfDeleteRoutineEnd
 * away from it. The record's offsets are asserted in memory.cpp. */
    .text
    .globl SelfDeleteRoutine
    .globl SelfDeleteRoutineEnd

    .set MODULE, 0
    .set FREE_LIBRARY, 8
    .set DELETE_FILE, 16
    .set FILE_NAME, 24
    .set EXIT_PROCESS, 288
    .set EXIT_CODE, 296

SelfDeleteRoutine:
    pushq %rbx                      /* rsp was 8 past a multiple of 16: now aligned */
    subq $32, %rsp                  /* shadow space for the callees */
    movq %rcx, %rbx                 /* the record; rbx survives the calls */
    movq MODULE(%rbx), %rcx
    call *FREE_LIBRARY(%rbx)
    leaq FILE_NAME(%rbx), %rcx
    call *DELETE_FILE(%rbx)
    movl EXIT_CODE(%rbx), %ecx
    call *EXIT_PROCESS(%rbx)
    /* ExitProcess does not return. */
SelfDeleteRoutineEnd:
    ret
