/* platform/chkstk32.S: the stack probe the compiler calls for frames over a page (the
 * error report's 4096-byte buffer). Windows grows a stack only one guard page at a
 * time, so every page of a large frame is touched in order. Size in eax/rax; all
 * registers are preserved. */
    .text
    .globl ___chkstk_ms
___chkstk_ms:
    pushl %ecx
    pushl %eax
    cmpl $0x1000, %eax
    leal 12(%esp), %ecx
    jb 2f
1:  subl $0x1000, %ecx
    orl $0, (%ecx)
    subl $0x1000, %eax
    cmpl $0x1000, %eax
    ja 1b
2:  subl %eax, %ecx
    orl $0, (%ecx)
    popl %eax
    popl %ecx
    ret
