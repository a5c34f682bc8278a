/* platform/seam.h: the few plain functions the portable core needs of the system.
 * One implementation for Win32 (seam_win32.cpp) and one for POSIX (seam_posix.cpp)
 * are chosen at link time; the message sink is a separate file for the same reason
 * (a message box in the launcher, a captured record in tools and tests).
 * Portable code includes this and never a system header. Paths use '\' as the
 * separator everywhere; the POSIX side maps it to '/'. */
#ifndef SEAM_H
#define SEAM_H

#ifdef __cplusplus
extern "C" {
#endif

/* An open file or listing; SEAM_INVALID when nothing is open. */
typedef void *SeamHandle;
#define SEAM_INVALID ((SeamHandle)0)

/* Files. Open for reading, sharing read access (fails if another holder denies it). */
SeamHandle SeamOpenRead(const char *path);
/* Create or truncate for writing, no sharing. */
SeamHandle SeamCreateWrite(const char *path);
/* Create a new file for writing, no sharing; fails when the name exists in any form (a
 * file, a folder, a link, even one that leads nowhere), so nothing is opened through it. */
SeamHandle SeamCreateNew(const char *path);
/* 1 when something of that name exists (a file, a folder, a link). */
int SeamExists(const char *path);
/* Reads up to size bytes; *done gets the count. Returns nonzero on success (0 bytes at end). */
int SeamRead(SeamHandle file, void *buffer, unsigned size, unsigned *done);
/* Writes size bytes; *done gets the count actually written. Returns nonzero on success. */
int SeamWrite(SeamHandle file, const void *buffer, unsigned size, unsigned *done);
void SeamClose(SeamHandle file);
/* Moves a file opened for reading to offset bytes from its start; nonzero on success. */
int SeamSeek(SeamHandle file, unsigned long long offset);
/* The open file's size in bytes; 0 when it cannot be told. */
int SeamFileSize(SeamHandle file, unsigned long long *size);

/* Directory listing of folder (not a pattern). Entry names exclude nothing:
 * "." and ".." come back where the system returns them. */
typedef struct SeamEntry {
    char name[260];
    int isDirectory;
    /* A symbolic link, junction or other reparse point: it may lead out of the folder
     * being listed, so it is removed as a link and never entered. */
    int isLink;
} SeamEntry;
/* Opens the listing of pattern ("folder\*.*") and fills the first entry. */
SeamHandle SeamListFirst(const char *pattern, SeamEntry *entry);
int SeamListNext(SeamHandle listing, SeamEntry *entry);
void SeamListClose(SeamHandle listing);

int SeamDeleteFile(const char *path);
int SeamRemoveDirectory(const char *path);
/* Removes the link itself, never what it points to. */
int SeamRemoveLink(const char *path);
/* The current directory, below which relative paths are taken: entered (nonzero on
 * success), and read into buffer (its length, or 0 when it does not fit size). */
int SeamEnterFolder(const char *path);
unsigned SeamCurrentFolder(char *buffer, unsigned size);
/* Clears the read-only attribute; nonzero when the file is now writable. */
int SeamMakeWritable(const char *path);
/* 1 when the file's attributes can be read and it is not read-only. */
int SeamIsWritable(const char *path);

/* Appends size bytes to path, creating it when missing, in one write; nonzero on
 * success. Others may read the file meanwhile. */
int SeamAppendFile(const char *path, const void *data, unsigned size);
/* The local time: year, month, day, hour, minute, second. */
void SeamLocalTime(unsigned fields[6]);

void SeamSleep(unsigned milliseconds);
/* OEM code page, which picks the language of error texts. */
unsigned SeamOemCodePage(void);
/* Nonzero when c starts a double-byte character in the ANSI code page. */
int SeamIsLeadByte(unsigned char c);
/* Nonzero when the system saves the XMM registers on task switches, so that code may use
 * them (Windows 95 does not). */
int SeamSavesVectorRegisters(void);

/* Message sink: shows (or records) one error report and returns when it is dismissed. */
void SeamShowReport(const char *text, const char *code);

/* One block of memory; null when it cannot be had. SeamFree takes null too. */
void *SeamAllocate(unsigned size);
void SeamFree(void *block);

/* ---- Writing a folder (the payload extractor's archive) ---- */
/* Nonzero when the folder was made or already exists as a folder. */
int SeamCreateDirectory(const char *path);
/* Renames a file within its folder; fails when to exists. */
int SeamRenameFile(const char *from, const char *to);
/* Sets an open file's modification time: 100 ns units since 1601-01-01 UTC. */
int SeamSetFileTime(SeamHandle file, unsigned long long modified);
int SeamSetReadOnly(const char *path);
/* Free bytes for the caller on the drive that holds path; 0 when it cannot be told. */
int SeamFreeSpace(const char *path, unsigned long long *bytes);

/* ---- A second thread: the extractor decodes on one while the other writes ---- */
#if defined(_WIN32) && !defined(_WIN64)
#define SEAM_THREAD_CALL __attribute__((stdcall))
#else
#define SEAM_THREAD_CALL
#endif
/* The form the system calls a thread's routine in; the result is not used. */
typedef unsigned long(SEAM_THREAD_CALL *SeamThreadRoutine)(void *context);
/* Processors the system runs threads on, at least 1. */
unsigned SeamProcessorCount(void);
/* Starts routine(context) at once on a thread of its own; SEAM_INVALID when none can be
 * had. */
SeamHandle SeamStartThread(SeamThreadRoutine routine, void *context);
/* Waits until the thread has ended, then lets go of it. */
void SeamJoinThread(SeamHandle thread);
/* A count that threads hand slots over with: lowering it waits while it is 0. Raising it
 * beyond maximum is a fault of the caller. SEAM_INVALID when none can be had. */
SeamHandle SeamCreateCounter(unsigned initial, unsigned maximum);
void SeamRaiseCounter(SeamHandle counter);
void SeamLowerCounter(SeamHandle counter);
/* Takes SEAM_INVALID too. */
void SeamCloseCounter(SeamHandle counter);

#ifdef __cplusplus
}
#endif

#endif
