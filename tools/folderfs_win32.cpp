/* tools/folderfs_win32.cpp: the folder side's system on Windows: the wide listing
 * functions (names of any language reach the builder as UTF-8, as on Linux), and the
 * system's own code page conversions. */
#include <windows.h>
#include <io.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tools/folderfs.h"

// Gives the folder builder its system calls on Windows, where a name has three forms: UTF-8,
// UTF-16 and the bytes of a code page. Widen, WidenStrict and Narrow convert between them by way
// of UTF-16; Widen gives an empty text on failure, while the other two report it. ListFolder
// returns each name as UTF-8 and in the ANSI form that ExamineName and the other ANSI calls take.
// Reason words an error code, so GetLastError is read directly after the call that failed. Monitor
// and Worker wrap a critical section, a condition variable and a thread, and WorkerJoin frees what
// WorkerStart made.
static std::wstring Widen(const std::string &text, unsigned codePage)
{
    int length = MultiByteToWideChar(codePage, 0, text.data(), (int)text.size(), 0, 0);
    std::wstring wide((size_t)(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(codePage, 0, text.data(), (int)text.size(), &wide[0], length);
    return wide;
}

/* Wide text in a code page; false when a character has no place in it (no best fit:
 * a look-alike would name another file). */
static bool Narrow(const std::wstring &wide, unsigned codePage, std::string *out)
{
    // For UTF-8 the system rejects both the best-fit flag and a pointer to usedDefault, so neither
    // is passed and usedDefault stays FALSE.
    BOOL usedDefault = FALSE;
    bool utf8 = codePage == CP_UTF8;
    DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int length = WideCharToMultiByte(codePage, flags, wide.data(), (int)wide.size(), 0, 0, 0,
                                     utf8 ? 0 : &usedDefault);
    // A length of 0 is a failure only for text that is not empty; empty text gives an empty *out
    // and true.
    if (length <= 0 && !wide.empty())
        return false;
    out->assign((size_t)length, '\0');
    if (length > 0)
        WideCharToMultiByte(codePage, flags, wide.data(), (int)wide.size(), &(*out)[0], length, 0,
                            utf8 ? 0 : &usedDefault);
    // After a false result *out may already hold text with substitute characters, so the callers
    // go by the result and not by *out.
    return !usedDefault;
}

/* Strict UTF-8 in: an invalid sequence is refused, not replaced. */
static bool WidenStrict(const std::string &text, unsigned codePage, std::wstring *wide)
{
    int length = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), 0, 0);
    // The system returns 0 for empty text as well as for an invalid sequence. Only the empty text
    // clears *wide and succeeds; a failure leaves *wide as it was.
    if (length <= 0)
        return text.empty() && (wide->clear(), true);
    wide->assign((size_t)length, L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), &(*wide)[0], length);
    return true;
}

static std::string Reason(DWORD error)
{
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, 0, error, 0, text,
                                  sizeof text, 0);
    // System messages end with a full stop and a line break; "Access is denied." becomes "Access
    // is denied", to stand inside a longer message.
    while (length && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.'))
        --length;
    return length ? std::string(text, length) : "error " + std::to_string(error);
}

bool ListFolder(const std::string &folder, std::vector<FolderName> *names, std::string *why)
{
    WIN32_FIND_DATAW found;
    // The search needs a pattern, not a folder: "C:\data" is listed as "C:\data\*".
    HANDLE listing = FindFirstFileW((Widen(folder, CP_ACP) + L"\\*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) {
        *why = Reason(GetLastError());
        return false;
    }
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        // On a system with code page 1252, a Japanese name whose short form is ABCD~1.TXT gets
        // that as its system form. Without a short form it gets "?", which no Windows file name
        // can contain, so it cannot be taken for another file.
        FolderName entry;
        Narrow(name, CP_UTF8, &entry.utf8);
        /* The C library opens ANSI names; a name beyond the ANSI code page by its short
         * form, when the volume keeps one. */
        if (!Narrow(name, CP_ACP, &entry.system) &&
            !(found.cAlternateFileName[0] && Narrow(found.cAlternateFileName, CP_ACP, &entry.system)))
            entry.system = "?";
        names->push_back(entry);
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
    return true;
}

bool ExamineName(const std::string &path, FolderItem *item, std::string *why)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        *why = Reason(GetLastError());
        return false;
    }
    // A junction or a link to a folder sets both link and folder, so a caller that must not enter
    // links has to test link first.
    item->link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    item->folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    item->regular = !item->folder && !(data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
    // The shift binds tighter than the or: a high part of 1 and a low part of 5 make 4294967301.
    item->size = item->regular ? (unsigned long long)data.nFileSizeHigh << 32 | data.nFileSizeLow : 0;
    // File times here already count 100 ns units from 1601, so nothing is added.
    item->modified = (unsigned long long)data.ftLastWriteTime.dwHighDateTime << 32 | data.ftLastWriteTime.dwLowDateTime;
    item->readOnly = item->regular && (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    // This query gives no volume or file number; two zeros say nothing about whether two names are
    // the same file.
    item->device = item->inode = 0;
    return true;
}

bool IsFolder(const std::string &path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    // The failure value has all bits set, the folder bit too, so it must be excluded first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string SystemPathToUtf8(const std::string &path)
{
    std::string utf8;
    Narrow(Widen(path, CP_ACP), CP_UTF8, &utf8);
    return utf8;
}

std::string ArgumentToUtf8(const char *argument)
{
    /* Which of the arguments it is (main's are copies of the C library's: by content),
     * then the same one of the wide command line's; the C library and CommandLineToArgvW
     * split the line alike. */
    int count = 0, index = -1;
    // Counting down leaves index at the first argument with this text, or at -1.
    for (int i = __argc - 1; i >= 0; --i)
        if (!strcmp(__argv[i], argument))
            index = i;
    wchar_t **wide = index >= 0 ? CommandLineToArgvW(GetCommandLineW(), &count) : 0;
    std::string utf8;
    // The equal count confirms that both splits agree before index is used on the wide list.
    // Otherwise the ANSI argument is converted, without the characters it had already lost.
    if (wide && count == __argc && Narrow(wide[index], CP_UTF8, &utf8)) {
        LocalFree(wide);
        return utf8;
    }
    if (wide)
        LocalFree(wide);
    return SystemPathToUtf8(argument);
}

// Both steps are strict: invalid UTF-8 fails in the first, a character outside the code page in
// the second.
bool ToCodePage(const std::string &text, unsigned codePage, std::string *out)
{
    std::wstring wide;
    return WidenStrict(text, CP_UTF8, &wide) && Narrow(wide, codePage, out);
}

bool FromCodePageText(const std::string &text, unsigned codePage, std::string *out)
{
    std::wstring wide;
    return WidenStrict(text, codePage, &wide) && Narrow(wide, CP_UTF8, out);
}

char32_t UpperCaseOf(char32_t c)
{
    /* The system's own table; characters beyond 16 bits have no case that folds here. */
    if (c > 0xFFFF)
        return c;
    WCHAR one = (WCHAR)c;
    // Works in place on a counted buffer, so a single character needs no terminator.
    CharUpperBuffW(&one, 1);
    return one;
}

void UseCodePage(unsigned)
{
    /* The seam steps names by the system's own ANSI code page here. */
}

bool RenameStoredName(const std::string &parent, const std::string &stored, unsigned codePage,
                      std::string *why)
{
    /* The extraction wrote the bytes as a name of the system's own ANSI code page. */
    std::wstring written, meant;
    if (!WidenStrict(stored, codePage ? codePage : CP_ACP, &meant)) {
        *why = "a name is not in the archive's code page";
        return false;
    }
    // The bytes 82 A0 are one Japanese character in code page 932 but two characters in 1252, so
    // such a name is moved. Where both readings agree, as for ASCII, there is nothing to rename.
    if (!WidenStrict(stored, CP_ACP, &written) || written == meant)
        return true;
    std::wstring folder = Widen(parent, CP_ACP) + L"\\";
    // The wide call is needed because the intended name may have no ANSI form. It fails if that
    // name exists already.
    if (!MoveFileW((folder + written).c_str(), (folder + meant).c_str())) {
        *why = Reason(GetLastError());
        return false;
    }
    return true;
}

bool MakeNewFolder(const std::string &path, std::string *why)
{
    if (CreateDirectoryA(path.c_str(), 0))
        return true;
    *why = Reason(GetLastError());
    return false;
}

bool RenameNew(const std::string &from, const std::string &to, std::string *why)
{
    /* Without MOVEFILE_REPLACE_EXISTING the system never replaces the target. */
    if (MoveFileA(from.c_str(), to.c_str()))
        return true;
    *why = Reason(GetLastError());
    return false;
}

// Deletes depth first by calling itself and reports nothing; a path that does not exist is simply
// done.
void RemoveTree(const std::string &path)
{
    WIN32_FIND_DATAA found;
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    // A link to a folder is removed itself; entering it would delete the files it points to.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A read-only file cannot be deleted until that attribute is cleared. DeleteFileA refuses
        // links to folders, which RemoveDirectoryA then takes.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileA(path.c_str()))
            RemoveDirectoryA(path.c_str());
        return;
    }
    HANDLE listing = FindFirstFileA((path + "\\*").c_str(), &found);
    if (listing != INVALID_HANDLE_VALUE) {
        do {
            if (strcmp(found.cFileName, ".") && strcmp(found.cFileName, ".."))
                RemoveTree(path + "\\" + found.cFileName);
        } while (FindNextFileA(listing, &found));
        // Closed before the folder is removed, since an open search keeps the folder in use.
        FindClose(listing);
    }
    RemoveDirectoryA(path.c_str());
}

int SeekFile(FILE *file, unsigned long long offset)
{
    return _fseeki64(file, (long long)offset, SEEK_SET);
}

const char kPathSeparator[] = "\\";

struct Monitor {
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE changed;
};

Monitor *MonitorCreate(void)
{
    Monitor *monitor = new Monitor;
    InitializeCriticalSection(&monitor->lock);
    InitializeConditionVariable(&monitor->changed);
    return monitor;
}

// No thread may still hold the lock or wait on it. The condition variable needs no call to free
// it.
void MonitorDestroy(Monitor *monitor)
{
    DeleteCriticalSection(&monitor->lock);
    delete monitor;
}

void MonitorLock(Monitor *monitor) { EnterCriticalSection(&monitor->lock); }
void MonitorUnlock(Monitor *monitor) { LeaveCriticalSection(&monitor->lock); }
// Gives up the lock while asleep and holds it again on return. Wake-ups can come without a
// notification, so the caller tests its condition again.
void MonitorWait(Monitor *monitor) { SleepConditionVariableCS(&monitor->changed, &monitor->lock, INFINITE); }
void MonitorNotifyAll(Monitor *monitor) { WakeAllConditionVariable(&monitor->changed); }

// Carries the routine and its context through the one pointer CreateThread passes on; it must live
// until the thread has ended.
struct Worker {
    HANDLE thread;
    void (*routine)(void *);
    void *context;
};

static DWORD WINAPI WorkerRun(void *parameter)
{
    Worker *worker = static_cast<Worker *>(parameter);
    worker->routine(worker->context);
    return 0;
}

Worker *WorkerStart(void (*routine)(void *), void *context)
{
    Worker *worker = new Worker;
    worker->routine = routine;
    worker->context = context;
    // The routine and context are set before this, because the new thread may read them before
    // CreateThread returns.
    worker->thread = CreateThread(0, 0, WorkerRun, worker, 0, 0);
    if (!worker->thread) {
        /* Without it the writer would wait on the decoder for ever. */
        fprintf(stderr, "sfxpack: cannot start a thread: %s\n", Reason(GetLastError()).c_str());
        abort();
    }
    return worker;
}

void WorkerJoin(Worker *worker)
{
    if (worker->thread) {
        // The thread still uses the worker, so the wait comes before the delete.
        WaitForSingleObject(worker->thread, INFINITE);
        CloseHandle(worker->thread);
    }
    delete worker;
}

size_t ReadFileHead(const char *path, unsigned char *head, size_t size)
{
    FILE *file = *path ? fopen(path, "rb") : 0;
    size_t n = file ? fread(head, 1, size, file) : 0;
    if (file)
        fclose(file);
    return n;
}

bool ReadFileThrough(const char *path, void (*take)(void *context, const unsigned char *bytes, size_t size),
                     void *context)
{
    FILE *file = *path ? fopen(path, "rb") : 0;
    if (!file)
        return false;
    std::vector<unsigned char> chunk(1 << 16);
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), file)) > 0)
        take(context, chunk.data(), n);
    // fread gives 0 at the end and on an error alike; ferror tells them apart. Chunks handed out
    // before an error have already been taken.
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}
