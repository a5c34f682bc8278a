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
    /* What follows the package's own name on its command line (never null), handed on
     * to the installer. */
    const char *arguments;
    /* A quiet run: no window and no box; failures go to logPath (empty: nowhere). */
    int quiet;
    char logPath[MODULE_PATH_SIZE];
    /* The process's exit code: the first failure's number, or the installer's own once
     * it has ended; set is nonzero once either has decided it, so a later failure (the
     * workspace left behind) does not change what was installed into a failure. */
    unsigned long exitCode;
    int exitCodeSet;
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
/* A failure of a setup run (run may be null: a plain box). A box, or in a quiet run one
 * line appended to run->logPath instead: the local time, the code, and the box's text
 * with its line feeds turned into blanks, ended by CR LF. The run's exit code becomes the error's number
 * (2305 for ER2305) unless a failure or the installer's end has already set it. */
void ReportRunError(LauncherState *run, const char *subject, int error);
/* The local time as "YYYY-MM-DD hh:mm:ss" from its six fields (year first); 19
 * characters and a zero. */
void ComposeTimeStamp(char *stamp, const unsigned fields[6]);

/* Composes subject, a blank line and the text into buffer (size bytes, zero-terminated);
 * a null or empty subject gives the text alone. A subject that would not leave room for
 * the text is cut; nothing is written past buffer + size. Returns the length written. */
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

/* ---- The package's own arguments (arguments.cpp) ---- */

/* The switch of the launcher's own that makes a run quiet, for installers whose silent
 * switch is another; taken only as the first argument, and not handed on. */
#define OWN_QUIET_SWITCH "LAUNCHERQUIET"

/* The text after "+" when arguments are exactly the clean-up instance's form, as the
 * launcher writes it: "+" and decimal digits, nothing else; null for anything else,
 * which is a setup run's arguments. */
const char *CleanupRoleText(const char *arguments);
/* When the first argument is the launcher's own switch ("/" or "-" and
 * OWN_QUIET_SWITCH, in any case): the arguments after it and the blanks that follow it.
 * Null otherwise. */
const char *SkipOwnSwitch(const char *arguments);
/* Nonzero when one of the arguments (split as the C run-time splits them: at blanks
 * outside double quotes) is a silent switch of the common installer builders ("/S",
 * "/SILENT", "/VERYSILENT", "/Q", "/QUIET", "/QN"), in any case, with "/" or "-". */
int IsQuietRun(const char *arguments);
/* The installer's command line: program quoted, then, when there are arguments, a blank
 * and the arguments byte for byte. Returns the length, 0 (buffer empty) when it does not
 * fit; INSTALLER_COMMAND_SIZE always does. */
unsigned ComposeInstallerCommand(char *buffer, unsigned size, const char *program, const char *arguments);
#define INSTALLER_COMMAND_SIZE(program, arguments) (TextLength(program) + TextLength(arguments) + 4)

#ifdef __cplusplus
}
#endif

#endif
