/* tools/files_posix.cpp: the package builder's file layer on POSIX. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "tools/files.h"

// Answers questions about names through stat and realpath, creates, seeks and renames files, and
// removes watched leftovers when an interrupt arrives. The interrupt part shares two arrays:
// WatchFile and WatchFolder fill a slot of toRemove and watched, and the handler reads both. Slots
// take effect only once CatchInterrupts has installed that handler. Name lookups through stat
// follow links, while NameExists and the removal work on the link itself.
int StandardErrorIsTerminal(void)
{
    return isatty(2);
}

int ProgramPath(const char *argv0, char *buffer, size_t size)
{
    // readlink writes no terminator, so one byte is held back for it. A size of 0 skips the call,
    // since size - 1 would wrap to a huge value.
    ssize_t n = size ? readlink("/proc/self/exe", buffer, size - 1) : -1;
    if (n > 0) {
        buffer[n] = 0;
        return 1;
    }
    if (strlen(argv0) >= size)
        return 0;
    strcpy(buffer, argv0);
    return 1;
}

double MonotonicSeconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + now.tv_nsec / 1e9;
}

int SeekTo(FILE *file, unsigned long long offset)
{
    return fseeko(file, (off_t)offset, SEEK_SET) == 0;
}

int SeekToEnd(FILE *file)
{
    return fseeko(file, 0, SEEK_END) == 0;
}

int FileSize(const char *path, unsigned long long *size)
{
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    *size = (unsigned long long)info.st_size;
    return 1;
}

/* The real path of the file, or, when it does not exist yet, of its folder joined with
 * its name. */
int ResolvePath(const char *path, char *resolved, size_t size)
{
    char folder[PATH_MAX];
    char real[PATH_MAX];
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;

    if (realpath(path, real))
        return snprintf(resolved, size, "%s", real) < (int)size;
    if (slash) {
        if ((size_t)(slash - path) >= sizeof folder)
            return 0;
        memcpy(folder, path, (size_t)(slash - path));
        folder[slash - path] = 0;
        // A path such as "/new.exe" leaves nothing before its slash, and realpath fails on an
        // empty string.
        if (!folder[0])
            strcpy(folder, "/");
    } else {
        strcpy(folder, ".");
    }
    if (!realpath(folder, real))
        return 0;
    // A root folder is printed as nothing, so "/new.exe" does not become "//new.exe". snprintf
    // returns the full length wanted, so a result cut short gives 0.
    return snprintf(resolved, size, "%s/%s", strcmp(real, "/") ? real : "", name) < (int)size;
}

/* 1 when both names reach one existing file (hard links). */
int SameExistingFile(const char *a, const char *b)
{
    struct stat first, second;
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

unsigned FileLinkCount(const char *path)
{
    struct stat info;
    return stat(path, &info) == 0 ? (unsigned)info.st_nlink : 0;
}

int MoveIntoPlace(const char *from, const char *to)
{
    return rename(from, to) == 0;
}

int FileKind(const char *path)
{
    struct stat info;
    if (stat(path, &info) != 0)
        return kKindNone;
    if (S_ISREG(info.st_mode))
        return kKindRegular;
    return S_ISFIFO(info.st_mode) ? kKindPipe : kKindOther;
}

/* Without following a link: one that leads nowhere is a name too. */
int NameExists(const char *path)
{
    struct stat info;
    // Any failure but ENOENT counts as taken, so a name that cannot be examined is not reported as
    // free.
    return lstat(path, &info) == 0 || errno != ENOENT;
}

FILE *CreateNewFile(const char *path)
{
    int descriptor = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    FILE *file;

    if (descriptor < 0)
        return 0;
    file = fdopen(descriptor, "wb");
    // Without a stream the descriptor is still ours to close, and the empty file just created is
    // removed so the name is free again.
    if (!file) {
        close(descriptor);
        unlink(path);
    }
    return file;
}

static char toRemove[kWatchSlots][4096];
/* 0: nothing watched; 1: a file; 2: a folder. */
static volatile sig_atomic_t watched[kWatchSlots];

/* Removes everything inside the open folder, then closes it, with system calls alone (a
 * signal handler may call no more). A folder's entries are read again after each batch
 * is removed, until none is left or none can go. */
static void EmptyFolderOnSignal(int folder)
{
    struct Entry {
        unsigned long long inode;
        long long offset;
        unsigned short length;
        unsigned char type;
        char name[1];
    };
    // Each level of nested folders puts another such buffer on the handler's stack.
    char buffer[2048];
    for (;;) {
        int removed = 0;
        long count;
        // Removing entries while reading a folder can make the reading skip others, so each pass
        // starts again from the beginning.
        lseek(folder, 0, SEEK_SET);
        while ((count = syscall(SYS_getdents64, folder, buffer, sizeof buffer)) > 0) {
            for (long at = 0; at < count;) {
                const Entry *entry = (const Entry *)(buffer + at);
                const char *name = buffer + at + offsetof(Entry, name);
                at += entry->length;
                if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])))
                    continue;
                if (unlinkat(folder, name, 0) == 0) {
                    removed = 1;
                    continue;
                }
                // unlinkat without flags refuses a folder, so this is tried next. O_NOFOLLOW keeps
                // the walk from leaving the tree through a link.
                int inner = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (inner >= 0) {
                    // The call closes inner, so it is not closed here.
                    EmptyFolderOnSignal(inner);
                    removed |= unlinkat(folder, name, AT_REMOVEDIR) == 0;
                }
            }
        }
        // A pass that removed nothing would repeat forever on an entry that cannot go.
        if (!removed)
            break;
    }
    close(folder);
}

/* Only async-signal-safe calls: unlink or the folder's removal, then the signal's own
 * default action. */
static void RemovePartialOnSignal(int signalNumber)
{
    for (int slot = 0; slot < kWatchSlots; slot++) {
        if (watched[slot] == 1) {
            unlink(toRemove[slot]);
        } else if (watched[slot] == 2) {
            int folder = open(toRemove[slot], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (folder >= 0)
                EmptyFolderOnSignal(folder);
            rmdir(toRemove[slot]);
        }
    }
    // The signal is blocked while its handler runs, so raise leaves it pending; the default action
    // ends the process when the handler returns, and the parent sees a death by that signal.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void CatchInterrupts(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = RemovePartialOnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, 0);
    sigaction(SIGTERM, &action, 0);
    sigaction(SIGHUP, &action, 0);
}

void WatchFile(int slot, const char *path)
{
    // The slot is switched off while its path is rewritten, so an interrupt in between does not
    // act on a half-written name.
    watched[slot] = 0;
    if (path) {
        snprintf(toRemove[slot], sizeof toRemove[slot], "%s", path);
        watched[slot] = 1;
    }
}

void WatchFolder(int slot, const char *path)
{
    WatchFile(slot, path);
    if (path)
        watched[slot] = 2;
}
