/* platform/seam_posix.cpp: the seam on POSIX, for native tests, fuzzers and the Linux
 * package builder. Backslashes in paths become slashes; faults can be injected. */
#include <dirent.h>
#include <stdio.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include "platform/seam.h"
#include "platform/seam_posix.h"

namespace {

struct PosixFile {
    int descriptor;
    unsigned long writeLimit;   /* bytes still accepted before writes fall short */
    int limited;
    int held;                   /* its first write waits for SeamPosixReleaseHeld */
};

pthread_mutex_t holdLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t holdChanged = PTHREAD_COND_INITIALIZER;
unsigned heldWriters;
bool holdReleased = true;
unsigned failAfterHeld;

struct PosixListing {
    DIR *directory;
    char folder[4096];
};

struct Fault {
    int kind;
    char pathPart[256];
    unsigned long limit;
    long failuresLeft;   /* -1: every call fails; otherwise the calls still to fail */
};

const int kMaxFaults = 8;
Fault faults[kMaxFaults];
int faultCount;
unsigned oemCodePage = 437;
unsigned ansiCodePage = 1252;
int vectorRegistersSaved = 1;
int fakeSleep;
unsigned long sleptMilliseconds;
unsigned sleepCalls;

/* Converts a seam path to a POSIX one; 0 when it does not fit. Stepped by character, as
 * Windows reads it: the trail byte of a double-byte character is never a separator. */
int ToPosix(const char *path, char *out, size_t size)
{
    size_t n = strlen(path);
    if (n + 1 > size)
        return 0;
    for (size_t i = 0; i <= n; i++) {
        out[i] = path[i] == '\\' ? '/' : path[i];
        if (SeamIsLeadByte((unsigned char)path[i]) && path[i + 1]) {
            i++;
            out[i] = path[i];
        }
    }
    return 1;
}

/* The fault that makes this call fail, if any; a counted fault is used up by it. */
const Fault *FindFault(int kind, const char *path)
{
    for (int i = 0; i < faultCount; i++) {
        Fault *fault = &faults[i];
        if (fault->kind != kind || !strstr(path, fault->pathPart) || fault->failuresLeft == 0)
            continue;
        if (fault->failuresLeft > 0)
            fault->failuresLeft--;
        return fault;
    }
    return nullptr;
}

}  // namespace

void SeamPosixSetCodePages(unsigned oem, unsigned ansi)
{
    oemCodePage = oem;
    ansiCodePage = ansi;
}

void SeamPosixInjectFault(int kind, const char *pathPart, unsigned long limit)
{
    if (faultCount == kMaxFaults)
        return;
    Fault *fault = &faults[faultCount++];
    fault->kind = kind;
    strncpy(fault->pathPart, pathPart, sizeof fault->pathPart - 1);
    fault->pathPart[sizeof fault->pathPart - 1] = 0;
    fault->limit = limit;
    fault->failuresLeft = -1;
    if (kind == SEAM_FAULT_HOLD) {
        pthread_mutex_lock(&holdLock);
        holdReleased = false;
        pthread_mutex_unlock(&holdLock);
    }
}

void SeamPosixInjectFaultTimes(int kind, const char *pathPart, unsigned long times)
{
    SeamPosixInjectFault(kind, pathPart, 0);
    if (faultCount > 0 && faults[faultCount - 1].kind == kind)
        faults[faultCount - 1].failuresLeft = (long)times;
}

void SeamPosixFailAfterHeld(unsigned writers)
{
    pthread_mutex_lock(&holdLock);
    failAfterHeld = writers;
    pthread_mutex_unlock(&holdLock);
}

void SeamPosixClearFaults(void)
{
    faultCount = 0;
    SeamPosixFailAfterHeld(0);
    SeamPosixReleaseHeld();
}

void SeamPosixFakeSleep(int on)
{
    fakeSleep = on;
    sleptMilliseconds = 0;
    sleepCalls = 0;
}

unsigned long SeamPosixSleptMilliseconds(void)
{
    return sleptMilliseconds;
}

unsigned SeamPosixSleepCalls(void)
{
    return sleepCalls;
}

/* An injected failure to open waits, when asked, until enough writers are held. */
static void WaitForHeld()
{
    pthread_mutex_lock(&holdLock);
    while (heldWriters < failAfterHeld && !holdReleased)
        pthread_cond_wait(&holdChanged, &holdLock);
    pthread_mutex_unlock(&holdLock);
}

static SeamHandle OpenWith(const char *path, int flags, int faultKind)
{
    char posixPath[4096];
    if (FindFault(faultKind, path)) {
        WaitForHeld();
        return SEAM_INVALID;
    }
    if (!ToPosix(path, posixPath, sizeof posixPath))
        return SEAM_INVALID;
    int descriptor = open(posixPath, flags | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return SEAM_INVALID;
    struct stat info;
    if (fstat(descriptor, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(descriptor);
        return SEAM_INVALID;
    }
    PosixFile *file = static_cast<PosixFile *>(malloc(sizeof(PosixFile)));
    if (!file) {
        close(descriptor);
        return SEAM_INVALID;
    }
    file->descriptor = descriptor;
    const Fault *writeFault = (flags & O_WRONLY) ? FindFault(SEAM_FAULT_WRITE, path) : nullptr;
    file->limited = writeFault != nullptr;
    file->writeLimit = writeFault ? writeFault->limit : 0;
    file->held = (flags & O_WRONLY) && FindFault(SEAM_FAULT_HOLD, path);
    return file;
}

SeamHandle SeamOpenRead(const char *path)
{
    return OpenWith(path, O_RDONLY, SEAM_FAULT_OPEN_READ);
}

SeamHandle SeamCreateWrite(const char *path)
{
    return OpenWith(path, O_WRONLY | O_CREAT | O_TRUNC, SEAM_FAULT_CREATE);
}

SeamHandle SeamCreateNew(const char *path)
{
    return OpenWith(path, O_WRONLY | O_CREAT | O_EXCL, SEAM_FAULT_CREATE);
}

int SeamSeek(SeamHandle handle, unsigned long long offset)
{
    PosixFile *file = static_cast<PosixFile *>(handle);
    return lseek(file->descriptor, (off_t)offset, SEEK_SET) == (off_t)offset;
}

static unsigned long readCount;

unsigned long SeamPosixTakeReadCount(void)
{
    return __atomic_exchange_n(&readCount, 0, __ATOMIC_RELAXED);
}

int SeamRead(SeamHandle handle, void *buffer, unsigned size, unsigned *done)
{
    PosixFile *file = static_cast<PosixFile *>(handle);
    __atomic_add_fetch(&readCount, 1, __ATOMIC_RELAXED);
    *done = 0;
    unsigned total = 0;
    /* Like ReadFile on a disk file: fill the request unless the file ends. */
    while (total < size) {
        ssize_t n = read(file->descriptor, static_cast<char *>(buffer) + total, size - total);
        if (n < 0)
            return 0;
        if (n == 0)
            break;
        total += (unsigned)n;
    }
    *done = total;
    return 1;
}

unsigned SeamPosixHeldWriters(void)
{
    pthread_mutex_lock(&holdLock);
    unsigned count = heldWriters;
    pthread_mutex_unlock(&holdLock);
    return count;
}

void SeamPosixReleaseHeld(void)
{
    pthread_mutex_lock(&holdLock);
    holdReleased = true;
    pthread_cond_broadcast(&holdChanged);
    pthread_mutex_unlock(&holdLock);
}

int SeamWrite(SeamHandle handle, const void *buffer, unsigned size, unsigned *done)
{
    PosixFile *file = static_cast<PosixFile *>(handle);
    if (file->held) {
        file->held = 0;
        pthread_mutex_lock(&holdLock);
        heldWriters++;
        pthread_cond_broadcast(&holdChanged);
        while (!holdReleased)
            pthread_cond_wait(&holdChanged, &holdLock);
        heldWriters--;
        pthread_mutex_unlock(&holdLock);
    }
    *done = 0;
    unsigned wanted = size;
    if (file->limited && wanted > file->writeLimit)
        wanted = (unsigned)file->writeLimit;
    unsigned total = 0;
    while (total < wanted) {
        ssize_t n = write(file->descriptor, static_cast<const char *>(buffer) + total, wanted - total);
        if (n <= 0)
            return 0;
        total += (unsigned)n;
    }
    if (file->limited)
        file->writeLimit -= total;
    *done = total;
    /* A full disk under Windows fails the call; here the limit makes the write short. */
    return 1;
}

int SeamExists(const char *path)
{
    char posixPath[4096];
    struct stat info;
    return ToPosix(path, posixPath, sizeof posixPath) && lstat(posixPath, &info) == 0;
}

int SeamFileSize(SeamHandle handle, unsigned long long *size)
{
    struct stat info;
    if (fstat(static_cast<PosixFile *>(handle)->descriptor, &info) != 0)
        return 0;
    *size = (unsigned long long)info.st_size;
    return 1;
}

void SeamClose(SeamHandle handle)
{
    if (handle == SEAM_INVALID)
        return;
    PosixFile *file = static_cast<PosixFile *>(handle);
    close(file->descriptor);
    free(file);
}

static int NextFromDirectory(PosixListing *listing, SeamEntry *entry)
{
    struct dirent *item = readdir(listing->directory);
    if (!item)
        return 0;
    size_t n = strlen(item->d_name);
    if (n >= sizeof entry->name)
        n = sizeof entry->name - 1;
    memcpy(entry->name, item->d_name, n);
    entry->name[n] = 0;
    char full[4096 + 300];
    snprintf(full, sizeof full, "%s/%s", listing->folder, item->d_name);
    struct stat info;
    int known = lstat(full, &info) == 0;
    entry->isDirectory = known && S_ISDIR(info.st_mode);
    entry->isLink = known && S_ISLNK(info.st_mode);
    return 1;
}

SeamHandle SeamListFirst(const char *pattern, SeamEntry *entry)
{
    /* Only "folder\*.*" (or "folder\*") patterns are used: list the folder. */
    PosixListing *listing = static_cast<PosixListing *>(malloc(sizeof(PosixListing)));
    if (!listing)
        return SEAM_INVALID;
    if (!ToPosix(pattern, listing->folder, sizeof listing->folder)) {
        free(listing);
        return SEAM_INVALID;
    }
    /* A pattern alone lists the current directory. */
    char *slash = strrchr(listing->folder, '/');
    if (slash)
        *slash = 0;
    else
        strcpy(listing->folder, ".");
    listing->directory = opendir(listing->folder);
    if (!listing->directory || !NextFromDirectory(listing, entry)) {
        if (listing->directory)
            closedir(listing->directory);
        free(listing);
        return SEAM_INVALID;
    }
    return listing;
}

int SeamListNext(SeamHandle handle, SeamEntry *entry)
{
    return NextFromDirectory(static_cast<PosixListing *>(handle), entry);
}

void SeamListClose(SeamHandle handle)
{
    if (handle == SEAM_INVALID)
        return;
    PosixListing *listing = static_cast<PosixListing *>(handle);
    closedir(listing->directory);
    free(listing);
}

/* Windows refuses to delete a read-only file; root ignores permissions, so the
 * POSIX side checks the owner's write bit itself to behave the same. */
static int IsReadOnly(const char *posixPath)
{
    struct stat info;
    return lstat(posixPath, &info) == 0 && !(info.st_mode & S_IWUSR);
}

int SeamDeleteFile(const char *path)
{
    char posixPath[4096];
    if (FindFault(SEAM_FAULT_DELETE, path) || !ToPosix(path, posixPath, sizeof posixPath))
        return 0;
    struct stat info;
    if (lstat(posixPath, &info) != 0 || S_ISDIR(info.st_mode) || IsReadOnly(posixPath))
        return 0;
    return unlink(posixPath) == 0;
}

int SeamRemoveDirectory(const char *path)
{
    char posixPath[4096];
    if (FindFault(SEAM_FAULT_DELETE, path) || !ToPosix(path, posixPath, sizeof posixPath))
        return 0;
    return rmdir(posixPath) == 0;
}

int SeamRemoveLink(const char *path)
{
    char posixPath[4096];
    if (FindFault(SEAM_FAULT_DELETE, path) || !ToPosix(path, posixPath, sizeof posixPath))
        return 0;
    return unlink(posixPath) == 0;
}

int SeamEnterFolder(const char *path)
{
    char posixPath[4096];
    return ToPosix(path, posixPath, sizeof posixPath) && chdir(posixPath) == 0;
}

unsigned SeamCurrentFolder(char *buffer, unsigned size)
{
    if (!getcwd(buffer, size))
        return 0;
    for (char *p = buffer; *p; p++)
        if (*p == '/')
            *p = '\\';
    return (unsigned)strlen(buffer);
}

int SeamMakeWritable(const char *path)
{
    char posixPath[4096];
    struct stat info;
    if (FindFault(SEAM_FAULT_MAKE_WRITABLE, path) || !ToPosix(path, posixPath, sizeof posixPath) ||
        lstat(posixPath, &info) != 0)
        return 0;
    if (info.st_mode & S_IWUSR)
        return 1;
    return chmod(posixPath, info.st_mode | S_IWUSR) == 0;
}

int SeamIsWritable(const char *path)
{
    char posixPath[4096];
    struct stat info;
    return ToPosix(path, posixPath, sizeof posixPath) && stat(posixPath, &info) == 0 &&
           (info.st_mode & S_IWUSR);
}

int SeamAppendFile(const char *path, const void *data, unsigned size)
{
    char posixPath[4096];
    if (!ToPosix(path, posixPath, sizeof posixPath))
        return 0;
    int descriptor = open(posixPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return 0;
    ssize_t written = write(descriptor, data, size);
    close(descriptor);
    return written == (ssize_t)size;
}

void SeamLocalTime(unsigned fields[6])
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    fields[0] = (unsigned)local.tm_year + 1900;
    fields[1] = (unsigned)local.tm_mon + 1;
    fields[2] = (unsigned)local.tm_mday;
    fields[3] = (unsigned)local.tm_hour;
    fields[4] = (unsigned)local.tm_min;
    fields[5] = (unsigned)local.tm_sec;
}

void SeamSleep(unsigned milliseconds)
{
    sleepCalls++;
    sleptMilliseconds += milliseconds;
    if (fakeSleep)
        return;
    struct timespec pause = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

unsigned SeamOemCodePage(void)
{
    return oemCodePage;
}

/* Linux saves the XMM registers on x86_64 and i686 alike. */
int SeamSavesVectorRegisters(void)
{
    return vectorRegistersSaved;
}

void SeamPosixSetVectorRegistersSaved(int saved)
{
    vectorRegistersSaved = saved;
}

int SeamIsLeadByte(unsigned char c)
{
    if (ansiCodePage == 932)
        return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    return 0;
}

static unsigned long allocationLimit;
static unsigned long long pretendedFreeSpace = ~0ull;

void SeamPosixAllocationLimit(unsigned long limit)
{
    allocationLimit = limit;
}

void SeamPosixFreeSpace(unsigned long long bytes)
{
    pretendedFreeSpace = bytes;
}

static unsigned long long allocationBudget, allocationHeld, allocationPeak;
static pthread_mutex_t allocationLock = PTHREAD_MUTEX_INITIALIZER;
/* Each block carries its size in front, for the budget's count. */
static const size_t kBlockPrefix = 16;

void SeamPosixAllocationBudget(unsigned long long budget)
{
    pthread_mutex_lock(&allocationLock);
    allocationBudget = budget;
    allocationPeak = allocationHeld;
    pthread_mutex_unlock(&allocationLock);
}

unsigned long long SeamPosixAllocationPeak(void)
{
    pthread_mutex_lock(&allocationLock);
    unsigned long long peak = allocationPeak;
    pthread_mutex_unlock(&allocationLock);
    return peak;
}

void *SeamAllocate(unsigned size)
{
    if (allocationLimit && size > allocationLimit)
        return nullptr;
    pthread_mutex_lock(&allocationLock);
    bool refused = allocationBudget && allocationHeld + size > allocationBudget;
    if (!refused) {
        allocationHeld += size;
        if (allocationHeld > allocationPeak)
            allocationPeak = allocationHeld;
    }
    pthread_mutex_unlock(&allocationLock);
    if (refused)
        return nullptr;
    unsigned char *block = (unsigned char *)malloc(kBlockPrefix + (size ? size : 1));
    if (!block) {
        pthread_mutex_lock(&allocationLock);
        allocationHeld -= size;
        pthread_mutex_unlock(&allocationLock);
        return nullptr;
    }
    memcpy(block, &size, sizeof size);
    return block + kBlockPrefix;
}

void SeamFree(void *pointer)
{
    if (!pointer)
        return;
    unsigned char *block = (unsigned char *)pointer - kBlockPrefix;
    unsigned size;
    memcpy(&size, block, sizeof size);
    pthread_mutex_lock(&allocationLock);
    allocationHeld -= size;
    pthread_mutex_unlock(&allocationLock);
    free(block);
}

static unsigned processorCount;

void SeamPosixSetProcessorCount(unsigned count)
{
    processorCount = count;
}

unsigned SeamProcessorCount(void)
{
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (processorCount)
        return processorCount;
    return online > 0 ? (unsigned)online : 1;
}

int SeamCreateDirectory(const char *path)
{
    char posixPath[4096];
    struct stat info;
    if (FindFault(SEAM_FAULT_CREATE, path) || !ToPosix(path, posixPath, sizeof posixPath))
        return 0;
    if (mkdir(posixPath, 0755) == 0)
        return 1;
    return errno == EEXIST && stat(posixPath, &info) == 0 && S_ISDIR(info.st_mode);
}

int SeamRenameFile(const char *from, const char *to)
{
    char posixFrom[4096], posixTo[4096];
    struct stat info;
    if (FindFault(SEAM_FAULT_RENAME, to) || !ToPosix(from, posixFrom, sizeof posixFrom) ||
        !ToPosix(to, posixTo, sizeof posixTo))
        return 0;
    /* Like MoveFileA: never over an existing name, in one step where the file system
     * can, so that a file another thread makes meanwhile is not replaced either. */
    if (renameat2(AT_FDCWD, posixFrom, AT_FDCWD, posixTo, RENAME_NOREPLACE) == 0)
        return 1;
    if (errno != EINVAL && errno != ENOSYS)
        return 0;
    if (lstat(posixTo, &info) == 0)
        return 0;
    return rename(posixFrom, posixTo) == 0;
}

int SeamSetFileTime(SeamHandle handle, unsigned long long modified)
{
    /* 100 ns units since 1601 to seconds and nanoseconds since 1970. */
    const unsigned long long kEpochDifference = 116444736000000000ull;
    PosixFile *file = static_cast<PosixFile *>(handle);
    if (modified < kEpochDifference)
        return 1;
    unsigned long long since1970 = modified - kEpochDifference;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = (time_t)(since1970 / 10000000ull);
    times[1].tv_nsec = (long)(since1970 % 10000000ull) * 100;
    return futimens(file->descriptor, times) == 0;
}

int SeamSetReadOnly(const char *path)
{
    char posixPath[4096];
    struct stat info;
    if (!ToPosix(path, posixPath, sizeof posixPath) || lstat(posixPath, &info) != 0)
        return 0;
    return chmod(posixPath, info.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

int SeamFreeSpace(const char *path, unsigned long long *bytes)
{
    char posixPath[4096];
    struct statvfs info;
    if (pretendedFreeSpace != ~0ull) {
        *bytes = pretendedFreeSpace;
        return 1;
    }
    if (!ToPosix(path, posixPath, sizeof posixPath) || statvfs(posixPath, &info) != 0)
        return 0;
    *bytes = (unsigned long long)info.f_bavail * info.f_frsize;
    return 1;
}

static int threadsRefused;

void SeamPosixRefuseThreads(int refuse)
{
    threadsRefused = refuse;
}

namespace {

struct PosixThread {
    pthread_t thread;
    SeamThreadRoutine routine;
    void *context;
};

void *RunThread(void *argument)
{
    PosixThread *thread = (PosixThread *)argument;
    thread->routine(thread->context);
    return NULL;
}

} // namespace

SeamHandle SeamStartThread(SeamThreadRoutine routine, void *context)
{
    if (threadsRefused)
        return SEAM_INVALID;
    PosixThread *thread = (PosixThread *)malloc(sizeof(PosixThread));
    if (!thread)
        return SEAM_INVALID;
    thread->routine = routine;
    thread->context = context;
    /* Signals go to the thread that started it: an interrupt's handler then runs where
     * the files are written, not beside it while that goes on. */
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    int started = pthread_create(&thread->thread, NULL, RunThread, thread) == 0;
    pthread_sigmask(SIG_SETMASK, &before, NULL);
    if (!started) {
        free(thread);
        return SEAM_INVALID;
    }
    return thread;
}

void SeamJoinThread(SeamHandle handle)
{
    PosixThread *thread = (PosixThread *)handle;
    pthread_join(thread->thread, NULL);
    free(thread);
}

SeamHandle SeamCreateCounter(unsigned initial, unsigned maximum)
{
    (void)maximum;
    sem_t *counter = (sem_t *)malloc(sizeof(sem_t));
    if (counter && sem_init(counter, 0, initial) != 0) {
        free(counter);
        counter = NULL;
    }
    return counter;
}

void SeamRaiseCounter(SeamHandle counter)
{
    sem_post((sem_t *)counter);
}

void SeamLowerCounter(SeamHandle counter)
{
    while (sem_wait((sem_t *)counter) != 0 && errno == EINTR) {
    }
}

void SeamCloseCounter(SeamHandle counter)
{
    if (counter) {
        sem_destroy((sem_t *)counter);
        free(counter);
    }
}
