/* tools/report.h: what the package builder says on standard error: failures, and the
 * progress of long work. Every command speaks through these. */
#ifndef TOOLS_REPORT_H
#define TOOLS_REPORT_H

static const char kProgram[] = "sfxpack";

enum { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

/* One line on standard error: "sfxpack: " and format filled with a and b. */
void Fail(const char *format, const char *a, const char *b = "");

/* A progress bar on standard error, drawn only when it is a terminal and the work large. */
typedef struct Progress {
    int shown;                 /* drawing at all */
    int lastPercent;
} Progress;
/* size: what the operation will roughly handle, to decide whether a bar is worth it. */
void ProgressStart(Progress *progress, unsigned long long size);
void ProgressShow(Progress *progress, unsigned long long done, unsigned long long total);
void ProgressEnd(Progress *progress);

#endif
