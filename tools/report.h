/* tools/report.h: what the package builder says on standard error: failures, notes for
 * -v, and the progress of long work. Every command speaks through these. */
#ifndef TOOLS_REPORT_H
#define TOOLS_REPORT_H

static const char kProgram[] = "sfxpack";

enum { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

/* How much is said besides failures and a command's own result: set once by the command
 * line (-q, -v) before the command runs. */
enum { kReportQuiet, kReportNormal, kReportVerbose };
void ReportSetLevel(int level);
int ReportLevel(void);

/* One line on standard error: "sfxpack: " and format filled with a and b. */
void Fail(const char *format, const char *a, const char *b = "");
/* The same unless -q: what the user should know though nothing failed. */
void Tell(const char *format, const char *a, const char *b = "");
/* The same with -v only. */
void Note(const char *format, const char *a, const char *b = "");

/* The progress of one stage of long work on standard error, never with -q: on a terminal
 * a bar redrawn in place (when the work is large), otherwise a plain line every few seconds
 * once the work has lasted that long. Both say the stage, bytes done, rate and time left. */
typedef struct Progress {
    const char *label;         /* the stage: "packing", "reading", ... */
    unsigned long long total;  /* 0: not known (a pipe) */
    int mode;                  /* none, bar or lines */
    int drawn;                 /* something was shown */
    int lastPercent;
    double start, last;        /* seconds, when it began and when it was last shown */
} Progress;
void ProgressStart(Progress *progress, const char *label, unsigned long long total);
void ProgressShow(Progress *progress, unsigned long long done);
void ProgressEnd(Progress *progress);

#endif
