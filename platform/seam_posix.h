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
    SEAM_FAULT_RENAME,
    /* Not a failure: the first write to such a file waits until SeamPosixReleaseHeld. */
    SEAM_FAULT_HOLD
};
void SeamPosixInjectFault(int kind, const char *pathPart, unsigned long limit);
/* The same, but only the next `times` matching calls fail; later ones succeed, as a
 * file that another program releases after a while. */
void SeamPosixInjectFaultTimes(int kind, const char *pathPart, unsigned long times);
void SeamPosixClearFaults(void);
/* Writers waiting at a SEAM_FAULT_HOLD now, and their release (for good: later writes to
 * such files do not wait, until the next SEAM_FAULT_HOLD is injected). */
unsigned SeamPosixHeldWriters(void);
void SeamPosixReleaseHeld(void);
/* An injected failure to open or create a file waits until this many writers are held
 * (or they are released), so that a test can have one worker fail while the others are
 * inside their work; 0, as after SeamPosixClearFaults: it fails at once. */
void SeamPosixFailAfterHeld(unsigned writers);

/* What SeamSavesVectorRegisters reports (default 1; 0 acts as Windows 95). */
void SeamPosixSetVectorRegistersSaved(int saved);

/* When on, SeamSleep only adds to a total instead of sleeping. */
void SeamPosixFakeSleep(int on);
unsigned long SeamPosixSleptMilliseconds(void);
unsigned SeamPosixSleepCalls(void);

/* SeamAllocate refuses blocks larger than limit bytes (0: no limit). */
void SeamPosixAllocationLimit(unsigned long limit);
/* SeamAllocate refuses a block that would bring the bytes it holds at once beyond budget
 * (0: no budget). The peak it held is counted from the last call, budget or not. */
void SeamPosixAllocationBudget(unsigned long long budget);
unsigned long long SeamPosixAllocationPeak(void);
/* SeamRead calls made since the last call to this (every thread's): what a reader asks
 * of the system, for tests of how it reads. */
unsigned long SeamPosixTakeReadCount(void);
/* What SeamProcessorCount reports (0: the system's own count). */
void SeamPosixSetProcessorCount(unsigned count);
/* SeamFreeSpace reports bytes instead of asking the system (~0: ask the system). */
void SeamPosixFreeSpace(unsigned long long bytes);

/* When on, SeamStartThread has no thread to give, as a system out of them: the
 * extraction then decodes on the caller's thread. */
void SeamPosixRefuseThreads(int refuse);

#ifdef __cplusplus
}
#endif

#endif
