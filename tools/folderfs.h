/* tools/folderfs.h: what the folder side of the package builder needs of the system:
 * folders listed and examined, names converted to and from an ANSI code page by the
 * system's own functions, files stamped and trees removed. folderfs_posix.cpp and
 * folderfs_win32.cpp implement it, one chosen at link time. Names inside the builder are
 * UTF-8 on both systems, so both order and convert them alike; a "system path" is what
 * the C library's fopen takes there. */
#ifndef TOOLS_FOLDERFS_H
#define TOOLS_FOLDERFS_H

#include <stdio.h>

#include <string>
#include <vector>

/* One name in a folder: UTF-8, and as the system opens it. */
struct FolderName {
    std::string utf8;
    std::string system;
};

/* What a name leads to, links not followed. */
struct FolderItem {
    bool link, folder, regular;
    unsigned long long size;
    unsigned long long modified;   /* 100 ns units since 1601, as Windows counts */
    bool readOnly;
    unsigned long long device, inode;   /* 0 where the system has none to give */
};

/* The names in folder (a system path), "." and ".." left out, in any order; false with
 * the reason in *why. */
bool ListFolder(const std::string &folder, std::vector<FolderName> *names, std::string *why);
bool ExamineName(const std::string &path, FolderItem *item, std::string *why);
bool IsFolder(const std::string &path);
/* Between the parts of a system path. */
extern const char kPathSeparator[];
/* A command-line path as UTF-8 (the name the builder shows and converts). */
std::string SystemPathToUtf8(const std::string &path);
/* A text given on the command line (one of main's argv) as UTF-8, every character
 * kept: on Windows read again from the wide command line, which the ANSI one loses
 * characters of. */
std::string ArgumentToUtf8(const char *argument);

/* UTF-8 to the ANSI code page and back; false when a character has no place there (also
 * declared in tools/names.h, for the names' users). */
bool ToCodePage(const std::string &text, unsigned codePage, std::string *out);
bool FromCodePageText(const std::string &text, unsigned codePage, std::string *out);
/* A character upper-cased by its simple mapping, as the system's file names compare. */
char32_t UpperCaseOf(char32_t c);

/* A part of a name that the archive's extraction wrote below parent with the bytes it
 * stores (codePage's), renamed to what those bytes mean on this system, never over a
 * name already there; false with why. */
bool RenameStoredName(const std::string &parent, const std::string &stored, unsigned codePage,
                      std::string *why);
void RemoveTree(const std::string &path);
/* A folder made new, and a rename that never replaces what is there; false with why. */
bool MakeNewFolder(const std::string &path, std::string *why);
bool RenameNew(const std::string &from, const std::string &to, std::string *why);
/* The archive's names step over the lead bytes of its code page (on Linux; Windows steps
 * by its own ANSI code page). */
void UseCodePage(unsigned codePage);
int SeekFile(FILE *file, unsigned long long offset);

/* A lock with one condition, and a thread to join: the C++ library's on Linux, the
 * system's own on Windows (mingw's C++ library there has no threads). */
struct Monitor;
Monitor *MonitorCreate(void);
void MonitorDestroy(Monitor *monitor);
void MonitorLock(Monitor *monitor);
void MonitorUnlock(Monitor *monitor);
/* Held: lets go, waits for a notification, holds it again. */
void MonitorWait(Monitor *monitor);
void MonitorNotifyAll(Monitor *monitor);
struct Worker;
Worker *WorkerStart(void (*routine)(void *), void *context);
/* Waits for the thread's end and frees it. */
void WorkerJoin(Worker *worker);
/* Up to size bytes from the file's start into head, opened as the packer opens it (never
 * through a link nor waiting on a pipe); how many were read, 0 when none could be. */
size_t ReadFileHead(const char *path, unsigned char *head, size_t size);
/* The whole file, opened so, handed to take piece by piece; false when it cannot be read
 * to its end. */
bool ReadFileThrough(const char *path, void (*take)(void *context, const unsigned char *bytes, size_t size),
                     void *context);

#endif
