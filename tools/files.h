/* tools/files.h: what the package builder needs of the file system beyond plain stdio;
 * files_posix.cpp and files_win32.cpp implement it, one chosen at link time. */
#ifndef TOOLS_FILES_H
#define TOOLS_FILES_H

#include <stddef.h>
#include <stdio.h>

/* What a name leads to, links followed; none when it cannot be examined (absent, or
 * unreachable: opening it then says why). */
enum { kKindNone, kKindRegular, kKindPipe, kKindOther };
int FileKind(const char *path);
/* 1 when the name is taken in any form, a link that leads nowhere included. */
int NameExists(const char *path);
/* Length of a regular file by name; 0 when it is none or cannot be read. */
int FileSize(const char *path, unsigned long long *size);
/* An absolute spelling of path that two names of one file share where the system can
 * tell (links, case); path need not exist yet. 0 when it cannot be made. */
int ResolvePath(const char *path, char *resolved, size_t size);
/* 1 when both names reach one existing file (hard links, short names). */
int SameExistingFile(const char *a, const char *b);
/* How many names (hard links) the existing file has; 0 when it cannot be examined. */
unsigned FileLinkCount(const char *path);
/* Creates path as a new file for writing: fails (errno EEXIST) when the name is taken in
 * any form, so it never writes through an existing file or link. */
FILE *CreateNewFile(const char *path);
/* Renames from over to; errno says why not. */
int MoveIntoPlace(const char *from, const char *to);
int StandardErrorIsTerminal(void);
/* The running program's own path into buffer (argv0 only where the system cannot tell);
 * 0 when it does not fit. */
int ProgramPath(const char *argv0, char *buffer, size_t size);
/* Seconds from some fixed moment, never going back: for rates and intervals. */
double MonotonicSeconds(void);
/* Moves an open file's position to offset from its start, or to its end; 0 on failure
 * (errno says why). Offsets up to 4 GiB and beyond, on every system. */
int SeekTo(FILE *file, unsigned long long offset);
int SeekToEnd(FILE *file);

/* An interrupt (SIGINT, SIGTERM, SIGHUP; Ctrl+C or closing the console) removes the files
 * being watched, then ends the program as the interrupt would have. Two at most: the
 * partial output, and a scratch file that lives while it is written (the folder's
 * payload while its package is built). */
enum { kWatchPartial, kWatchScratch, kWatchSlots };
void CatchInterrupts(void);
/* Watches path in that slot; a null path forgets the slot's file. */
void WatchFile(int slot, const char *path);
/* The same for a folder the run made: an interrupt removes it with all it holds, links
 * removed as links. Threads started afterwards must not take the interrupt (the seam's
 * threads do not), so that nothing is written into the folder while it goes. */
void WatchFolder(int slot, const char *path);

#endif
