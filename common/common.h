/* common/common.h: what every part of the launcher shares, below them all: the one
 * record of a setup run, the error table and reports, command-line, path and text
 * handling. Includes no system header, so the portable parts build natively too. */
#ifndef COMMON_H
#define COMMON_H

#ifdef __cplusplus
extern "C" {
#endif

#define MODULE_PATH_SIZE 260   /* selfPath and most composed paths */
#define WORKSPACE_PATH_SIZE 256
#define REPORT_BUFFER_SIZE 4096

/* The progress record a payload extractor may write while it unpacks: shared memory
 * (a named file mapping) of PROGRESS_RECORD_SIZE bytes, named in the environment
 * variable PROGRESS_VARIABLE of the payload's process. u32 each: [0] the content's size
 * in KiB, written first; [1 + w] the KiB worker w has written, each written by its
 * worker alone and only growing. A payload of another kind leaves it all zero. */
#define PROGRESS_VARIABLE "SFXPROGRESS"
#define PROGRESS_SLOTS 16
#define PROGRESS_RECORD_SIZE (4 * (1 + PROGRESS_SLOTS))

/* The one process-wide record of a setup run. Written before the worker starts
 * (selfPath, baseName, workspaceDir) or in the order the message queue fixes. */
typedef struct LauncherState {
    char selfPath[MODULE_PATH_SIZE];
    char *baseName;                       /* into selfPath, after its last backslash */
    char workspaceDir[WORKSPACE_PATH_SIZE];
    void *progressWindow;                 /* HWND */
    volatile int selfDeleteRequested;     /* set to 1 only by the installation worker */
    void *workerThread;                   /* HANDLE, never waited on */
    /* Set by the worker just before its own close request: only that request ends
     * the message loop, so nothing removes the workspace under a running child. */
    volatile int workerFinished;
    volatile unsigned *progress;          /* the progress record, or null */
} LauncherState;


/* ---- Error reports ---- */

typedef struct ErrorMessage {
    const char *code;          /* "ER" and four digits, the box's caption */
    const char *englishText;
    const char *japaneseText;  /* code page 932 bytes */
} ErrorMessage;

enum ErrorIndex {
    ER2000, ER2001, ER2002, ER2003, ER2004,
    ER2100, ER2101,
    ER2200,
    ER2300, ER2301, ER2302, ER2303, ER2304, ER2305,
    ERROR_COUNT
};

extern const ErrorMessage kErrorMessages[ERROR_COUNT];

/* Shows one top-most error box (or hands it to the message sink); subject may be null.
 * Blocks until dismissed; keeps no state. */
void ReportError(const char *subject, const char *japaneseText, const char *englishText,
                 const char *code);
/* ReportError with the texts of one row of the table. */
void ReportErrorCode(const char *subject, int error);

/* Composes subject, a blank line and the text into buffer (size bytes, zero-terminated).
 * A subject that would not leave room for the text is cut; nothing is written past
 * buffer + size. Returns the length written. */
unsigned ComposeErrorText(char *buffer, unsigned size, const char *subject, const char *text);

/* ---- Command line and paths (multibyte-aware in the ANSI code page) ---- */

/* The text after the program name and the blanks (bytes 1..32) that follow it. */
const char *SkipProgramName(const char *commandLine);
/* First occurrence of c, stepping over double-byte characters; null if none. */
const char *FindCharMultibyte(const char *text, char c);
/* Last occurrence of c, stepping over double-byte characters; null if none. */
const char *FindLastCharMultibyte(const char *text, char c);
/* After the last backslash of path, or path itself when it holds none. */
char *BaseNameOf(char *path);
/* name with its ASCII letters in upper case, stepping over double-byte characters
 * (whose trail bytes may look like letters); 0 (buffer empty) when it does not fit.
 * File names are not case-sensitive, so neither may a name made from one be. */
int FoldNameCase(char *buffer, unsigned size, const char *name);
/* Leading blanks, an optional sign, digits up to the first non-digit; 0 when none.
 * Saturates instead of overflowing. */
long ParseDecimal(const char *text);
/* Appends "\" and piece to path (size bytes). Returns 0, leaving path unchanged,
 * when the result would not fit. */
int AppendPath(char *path, unsigned size, const char *piece);
/* Copies text to buffer (size bytes); 0, with buffer empty, when it does not fit. */
int CopyText(char *buffer, unsigned size, const char *text);
unsigned TextLength(const char *text);
/* path in double quotes, as the first word of a command line; 0 (buffer empty) when it
 * does not fit. Together with the path as the application name, the program started is
 * exactly that file, whatever blanks its path holds. */
int QuotePath(char *buffer, unsigned size, const char *path);

#ifdef __cplusplus
}
#endif

#endif
