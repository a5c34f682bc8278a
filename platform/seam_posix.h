/* platform/seam_posix.h: controls of the POSIX seam, for native tests, fuzzers and tools. */
#ifndef SEAM_POSIX_H
#define SEAM_POSIX_H

#ifdef __cplusplus
extern "C" {
#endif

/* Code pages the POSIX side pretends to have (default 437 / 1252: no lead bytes).
 * An ANSI code page of 932 makes 0x81-0x9F and 0xE0-0xFC lead bytes. */
void SeamPosixSetCodePages(unsigned oemCodePage, unsigned ansiCodePage);

/* Faults a test can make happen: the operation fails on any path that contains
 * pathPart. For SEAM_FAULT_WRITE the file accepts `limit` bytes, then writes fall short. */
enum {
    SEAM_FAULT_NONE = 0,
    SEAM_FAULT_DELETE,
    SEAM_FAULT_OPEN_READ,
    SEAM_FAULT_CREATE,
    SEAM_FAULT_WRITE,
    SEAM_FAULT_MAKE_WRITABLE,
    SEAM_FAULT_RENAME
};
void SeamPosixInjectFault(int kind, const char *pathPart, unsigned long limit);
/* The same, but only the next `times` matching calls fail; later ones succeed, as a
 * file that another program releases after a while. */
void SeamPosixInjectFaultTimes(int kind, const char *pathPart, unsigned long times);
void SeamPosixClearFaults(void);

/* What SeamSavesVectorRegisters reports (default 1; 0 acts as Windows 95). */
void SeamPosixSetVectorRegistersSaved(int saved);

/* When on, SeamSleep only adds to a total instead of sleeping. */
void SeamPosixFakeSleep(int on);
unsigned long SeamPosixSleptMilliseconds(void);
unsigned SeamPosixSleepCalls(void);

/* SeamAllocate refuses blocks larger than limit bytes (0: no limit). */
void SeamPosixAllocationLimit(unsigned long limit);
/* SeamFreeSpace reports bytes instead of asking the system (~0: ask the system). */
void SeamPosixFreeSpace(unsigned long long bytes);

/* When on, SeamStartThread has no thread to give, as a system out of them: the
 * extraction then decodes on the caller's thread. */
void SeamPosixRefuseThreads(int refuse);

#ifdef __cplusplus
}
#endif

#endif
