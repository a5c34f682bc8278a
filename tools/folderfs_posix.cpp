/* tools/folderfs_posix.cpp: the folder side's system on Linux: readdir and lstat, iconv,
 * rename, nftw. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <iconv.h>
#include <limits.h>
#include <locale.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/seam_posix.h"
#include "tools/folderfs.h"

// Gives the folder builder its system calls on POSIX: listing and examining names, converting them
// with iconv, renaming, deleting trees, reading files and running threads. ListFolder yields bare
// names and ExamineName then takes a full path; RenameStoredName joins FromCodePageText to
// RenameNew. A function with a why parameter fills it only when it returns false. A Monitor is
// locked before MonitorWait and unlocked after it, and each Worker started is ended by one
// WorkerJoin, which frees it.
static const unsigned long long kEpochDifference = 116444736000000000ull; /* 1601 to 1970, 100 ns */

// Appends to *names in readdir's order, which is not sorted. The bytes of a name serve as both its
// UTF-8 and its system form.
bool ListFolder(const std::string &folder, std::vector<FolderName> *names, std::string *why)
{
    DIR *listing = opendir(folder.c_str());
    if (!listing) {
        *why = strerror(errno);
        return false;
    }
    while (struct dirent *item = readdir(listing))
        if (strcmp(item->d_name, ".") && strcmp(item->d_name, ".."))
            names->push_back({item->d_name, item->d_name});
    closedir(listing);
    return true;
}

// lstat describes a link itself, not its target. A pipe or device leaves all three kind flags
// false.
bool ExamineName(const std::string &path, FolderItem *item, std::string *why)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        *why = strerror(errno);
        return false;
    }
    item->link = S_ISLNK(info.st_mode);
    item->folder = S_ISDIR(info.st_mode);
    item->regular = S_ISREG(info.st_mode);
    item->size = item->regular ? (unsigned long long)info.st_size : 0;
    // One second and 500 ns after the start of 1970 gives 10000000 + 5 + 116444736000000000. A
    // negative tv_sec wraps in the cast, and the final addition wraps it back to the right value.
    item->modified = (unsigned long long)info.st_mtim.tv_sec * 10000000ull +
                     (unsigned long long)info.st_mtim.tv_nsec / 100 + kEpochDifference;
    item->readOnly = item->regular && !(info.st_mode & S_IWUSR);
    item->device = (unsigned long long)info.st_dev;
    item->inode = (unsigned long long)info.st_ino;
    return true;
}

// Follows links, unlike ExamineName: a link to a folder counts as one.
bool IsFolder(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string SystemPathToUtf8(const std::string &path)
{
    return path;
}

std::string ArgumentToUtf8(const char *argument)
{
    return argument;
}

/* text converted from one character set to another by iconv; false when a character
 * has no place in the target. */
static bool Convert(const std::string &text, const char *from, const char *to, std::string *out)
{
    iconv_t converter = iconv_open(to, from);
    if (converter == (iconv_t)-1)
        return false;
    // Four bytes out for each byte in, and four more so that an empty text still has a buffer.
    // Were it too small, iconv would fail rather than write past it.
    std::vector<char> buffer(text.size() * 4 + 4);
    char *in = const_cast<char *>(text.data());
    size_t inLeft = text.size();
    char *outAt = buffer.data();
    size_t outLeft = buffer.size();
    size_t result = iconv(converter, &in, &inLeft, &outAt, &outLeft);
    iconv_close(converter);
    if (result == (size_t)-1 || inLeft)
        return false;
    out->assign(buffer.data(), outAt);
    return true;
}

bool ToCodePage(const std::string &text, unsigned codePage, std::string *out)
{
    char target[32];
    snprintf(target, sizeof target, "CP%u", codePage);
    return Convert(text, "UTF-8", target, out);
}

bool FromCodePageText(const std::string &text, unsigned codePage, std::string *out)
{
    char source[32];
    snprintf(source, sizeof source, "CP%u", codePage);
    return Convert(text, source, "UTF-8", out);
}

char32_t UpperCaseOf(char32_t c)
{
    /* The simple mappings of Unicode, the ones Windows' upper-case tables hold: no
     * character grows (German sharp s stays as it is). */
    static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    // The locale is made once and kept. Without it only a to z are folded.
    if (unicode)
        return (char32_t)towupper_l((wint_t)c, unicode);
    return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
}

void UseCodePage(unsigned codePage)
{
    SeamPosixSetCodePages(437, codePage == 932 ? 932 : 1252);
}

bool RenameStoredName(const std::string &parent, const std::string &stored, unsigned codePage,
                      std::string *why)
{
    std::string converted;
    if (!codePage || !FromCodePageText(stored, codePage, &converted)) {
        *why = "a name is not in the archive's code page";
        return false;
    }
    return RenameNew(parent + "/" + stored, parent + "/" + converted, why);
}

bool MakeNewFolder(const std::string &path, std::string *why)
{
    if (mkdir(path.c_str(), 0755) == 0)
        return true;
    *why = strerror(errno);
    return false;
}

bool RenameNew(const std::string &from, const std::string &to, std::string *why)
{
    // The test for an existing target and the rename are one step in the kernel, so nothing can
    // appear in between; an existing target gives EEXIST.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    *why = strerror(errno);
    return false;
}

static int RemoveOne(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

void RemoveTree(const std::string &path)
{
    // Depth first, so each folder is empty when remove reaches it; links are removed, not
    // followed.
    nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

int SeekFile(FILE *file, unsigned long long offset)
{
    return fseeko(file, (off_t)offset, SEEK_SET);
}

const char kPathSeparator[] = "/";

struct Monitor {
    std::mutex lock;
    std::condition_variable changed;
};

Monitor *MonitorCreate(void) { return new Monitor; }
void MonitorDestroy(Monitor *monitor) { delete monitor; }
void MonitorLock(Monitor *monitor) { monitor->lock.lock(); }
void MonitorUnlock(Monitor *monitor) { monitor->lock.unlock(); }
void MonitorNotifyAll(Monitor *monitor) { monitor->changed.notify_all(); }

// The caller holds the lock already, so it is adopted, and release keeps the destructor from
// unlocking what MonitorUnlock will. Waits can end without a notification: test the awaited
// condition again in a loop.
void MonitorWait(Monitor *monitor)
{
    std::unique_lock<std::mutex> held(monitor->lock, std::adopt_lock);
    monitor->changed.wait(held);
    held.release();
}

struct Worker {
    std::thread thread;
};

Worker *WorkerStart(void (*routine)(void *), void *context)
{
    Worker *worker = new Worker;
    worker->thread = std::thread(routine, context);
    return worker;
}

void WorkerJoin(Worker *worker)
{
    // Deleting a std::thread that was not joined would end the program.
    worker->thread.join();
    delete worker;
}

size_t ReadFileHead(const char *path, unsigned char *head, size_t size)
{
    // O_NONBLOCK keeps a pipe without a writer from blocking the open; fstat on the descriptor
    // then rejects whatever is not a regular file.
    int descriptor = *path ? open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    if (descriptor < 0)
        return 0;
    struct stat info;
    ssize_t n = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) ? read(descriptor, head, size) : 0;
    close(descriptor);
    return n > 0 ? (size_t)n : 0;
}

bool ReadFileThrough(const char *path, void (*take)(void *context, const unsigned char *bytes, size_t size),
                     void *context)
{
    int descriptor = *path ? open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    if (descriptor < 0)
        return false;
    struct stat info;
    bool ok = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
    std::vector<unsigned char> chunk(1 << 16);
    ssize_t n = 0;
    // The chunk is reused, so take must use or copy the bytes before it returns. An empty file
    // succeeds without a call; a read error returns false after earlier chunks were already taken.
    while (ok && (n = read(descriptor, chunk.data(), chunk.size())) > 0)
        take(context, chunk.data(), (size_t)n);
    close(descriptor);
    return ok && n == 0;
}
