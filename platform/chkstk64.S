/* platform/chkstk64.S: the stack probe the compiler calls for frames over a page (the
 * error report's 4096-byte buffer). Windows grows a stack only one guard page at a
 * time, so every page of a large frame is touched in order. Size in eax/rax; all
 * registers are preserved. */
    .text
    .globl ___chkstk_ms
___chkstk_ms:
    pushq %rcx
    pushq %rax
    cmpq $0x1000, %rax
    leaq 24(%rsp), %rcx
    jb 2f
1:  subq $0x1000, %rcx
    orq $0, (%rcx)
    subq $0x1000, %rax
    cmpq $0x1000, %rax
    ja 1b
2:  subq %rax, %rcx
    orq $0, (%rcx)
    popq %rax
    popq %rcx
    ret
