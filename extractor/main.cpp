/* extractor/main.cpp: the payload extractor: unpacks the archive appended to its own file
 * into "^$Setup" in its current directory (the launcher's workspace) and ends. It shows
 * nothing unless it fails, and then one box naming the file. */
#include <windows.h>

#include "archive/archive.h"
#include "extractor/extractor.h"

/* The process starts here: no run-time library. Exit code 0 only when every file is in
 * place; otherwise the error's code less 2400, plus one. */
extern "C" void WINAPI ExtractorEntry(void)
{
    char selfPath[MODULE_PATH_SIZE];
    ArchiveExtraction extraction;
    DWORD length = GetModuleFileNameA(NULL, selfPath, sizeof selfPath);
    char target[MODULE_PATH_SIZE];
    char *targetName;

    extraction.checkRoom = 1;
    extraction.threads = 0;
    extraction.order = 0;
    extraction.progress = 0;
    /* The launcher's progress record, when it named one. */
    char name[32];
    if (GetEnvironmentVariableA(PROGRESS_VARIABLE, name, sizeof name) - 1 < sizeof name - 1) {
        HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
        if (mapping)
            extraction.progress = (volatile unsigned *)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
    }
    /* The failures found here name no file. */
    extraction.subject[0] = 0;
    if (length == 0 || length >= sizeof selfPath) {
        extraction.error = ARCHIVE_NOT_FOUND;
    } else if (GetFullPathNameA(ARCHIVE_TARGET, sizeof target, target, &targetName) - 1 >= sizeof target - 1) {
        /* The folder by its full path, so that each entry's path is checked as the system
         * will take it, the workspace it lies in counted; here a current directory so
         * deep that not even the folder fits. */
        extraction.error = ARCHIVE_PATH_TOO_LONG;
    } else if (ExtractArchive(selfPath, target, &extraction)) {
        ExitProcess(0);
    }
    const ErrorMessage *row = &kExtractorMessages[extraction.error - 1];
    ReportError(extraction.subject, row->japaneseText, row->englishText, row->code);
    ExitProcess((UINT)extraction.error);
}
