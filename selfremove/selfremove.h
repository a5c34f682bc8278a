/* selfremove/selfremove.h: self-removal: the hand-off to a clean-up instance and the
 * two ways of deleting the package file. Includes no system header: the texts are
 * portable and unit-tested natively; the rest is Win32 (cleanup.cpp, memory.cpp and
 * the routine in routine32.S / routine64.S). */
#ifndef SELFREMOVE_H
#define SELFREMOVE_H

#ifdef __cplusplus
extern "C" {
#endif

#define CLEANUP_COMMAND_SIZE 512
#define BATCH_TEXT_SIZE 1000
/* Batch files lie in the root of the current drive (the setup run never changes its
 * current directory and the clean-up instance inherits it), named "\delus" + the
 * clean-up instance's process id in hex (+ "-" and a count where that name is taken)
 * + ".bat": two packages deleted at once never share a batch, and a file of that
 * name that is already there is never overwritten. */
#define BATCH_NAME_SIZE 32
/* Tries per clean-up instance before it gives up and the package stays. */
#define BATCH_NAME_ATTEMPTS 100
/* The batch's retries after its first deletion, each about two seconds apart. */
#define BATCH_RETRY_COUNT 30

/* ---- Portable texts (texts.cpp) ---- */

/* The clean-up instance's command line: the package path in double quotes, a blank,
 * "+" and the handle value in decimal. Returns the length, or 0 (buffer empty) when
 * it does not fit in size bytes. */
unsigned ComposeCleanupCommand(char *buffer, unsigned size, const char *packagePath, long handleValue);

/* The batch file's name for a process id and an attempt (0 first). Returns the length,
 * or 0 (buffer empty) when it does not fit. */
unsigned ComposeBatchName(char *buffer, unsigned size, unsigned processId, unsigned attempt);

/* The batch batchName that deletes packagePath, retrying a bounded number of times,
 * and then itself. packagePath must be in the form the command interpreter reads
 * (the OEM code page). Lines end in CR LF; every '%' of the path is doubled, since the
 * interpreter would otherwise expand it. Returns the length (no terminating zero is
 * to be written to the file), or 0 (buffer empty) when it does not fit. */
unsigned ComposeBatchText(char *buffer, unsigned size, const char *packagePath, const char *batchName);

/* The handle value that follows "+" on a clean-up command line, or 0 when the text
 * cannot name an inherited handle: no digits, zero, negative, or 2147483647 and
 * beyond. -1 (NT) and 2147483647 (95 family) stand for the instance's own process,
 * which never ends while it waits on itself. */
long CleanupHandleValue(const char *text);

/* ---- The setup run and the clean-up instance (cleanup.cpp) ---- */

/* Starts a clean-up instance of the package selfPath with an inherited handle to this
 * process and returns once that instance exists (or could not be started). */
void StartCleanupInstance(const char *selfPath);
/* The clean-up role: text is what follows the first "+". Waits for the setup run
 * named by the handle to end and then schedules the package's deletion; deletes
 * nothing when the value is not a process handle that ended. */
void RunCleanupRole(const char *text);
/* ---- The in-memory method (memory.cpp, routine32.S / routine64.S) ---- */

#define SELF_DELETE_NAME_SIZE 260

/* What the copied routine calls, in this order: freeLibrary(module),
 * deleteFile(fileName), exitProcess(exitCode). The routine's assembly reads the
 * fields at fixed offsets; memory.cpp asserts them. */
typedef struct SelfDeleteRecord {
    void *module;                            /* HMODULE */
    void *freeLibrary;                       /* FreeLibrary */
    void *deleteFile;                        /* DeleteFileA */
    char fileName[SELF_DELETE_NAME_SIZE];
    void *exitProcess;                       /* ExitProcess */
    unsigned exitCode;                       /* 32 bits */
} SelfDeleteRecord;

/* Releases the module, deletes the file and ends the process, using nothing but its
 * argument and the stack, so that it can run from a copy after the image is gone.
 * Never returns. SelfDeleteRoutineEnd follows it directly: the distance between the
 * two is the routine's length. */
void SelfDeleteRoutine(SelfDeleteRecord *record);
void SelfDeleteRoutineEnd(void);

/* Bytes to copy: from SelfDeleteRoutine to SelfDeleteRoutineEnd. */
unsigned SelfDeleteRoutineLength(void);
/* Fills record for the running executable: its module, its file name, the three
 * KERNEL32 addresses, exit code 0. Returns 0 when something could not be found. */
int FillSelfDeleteRecord(SelfDeleteRecord *record);
/* A zero-filled block holding a copy of the routine, or null when none could be had.
 * Taken from the process heap when trustHeap is set or the system reports the block
 * executable, otherwise from fresh executable pages. */
void *CopySelfDeleteRoutine(int trustHeap);
/* Copies the routine and calls the copy with record. Returns only when no block
 * could be had; then nothing has been deleted. */
void RunSelfDeleteRoutine(SelfDeleteRecord *record, int trustHeap);
/* The 95/98 family: FillSelfDeleteRecord and RunSelfDeleteRoutine. */
void SelfDeleteInMemory(void);

#ifdef __cplusplus
}
#endif

#endif
