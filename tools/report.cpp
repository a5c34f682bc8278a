/* tools/report.cpp: failures, notes and progress on standard error. */
#include <stdio.h>

#include "tools/files.h"
#include "tools/report.h"

static const unsigned long long kBarThreshold = 16ull << 20;   /* a bar only for large work */
static const double kLineSeconds = 5;        /* a plain line this often, once work lasts so long */
static const double kRedrawSeconds = 0.25;   /* the bar at most this often between percents */

enum { kProgressNone, kProgressBar, kProgressLines };

/* The one setting of a run, made by the command line before any command speaks. */
static int reportLevel = kReportNormal;

void ReportSetLevel(int level)
{
    reportLevel = level;
}

int ReportLevel(void)
{
    return reportLevel;
}

// The format is passed on to fprintf with both a and b, so it may hold at most two %s. One with a
// single %s simply leaves b unused. Text from outside belongs in a or b, since a percent sign in
// the format would be read as a conversion.
void Fail(const char *format, const char *a, const char *b)
{
    fprintf(stderr, "%s: ", kProgram);
    fprintf(stderr, format, a, b);
    fputc('\n', stderr);
}

void Tell(const char *format, const char *a, const char *b)
{
    if (reportLevel >= kReportNormal)
        Fail(format, a, b);
}

void Note(const char *format, const char *a, const char *b)
{
    if (reportLevel >= kReportVerbose)
        Fail(format, a, b);
}

// The mode is fixed here for the whole stage, so the report level must be set beforehand.
// ProgressShow and ProgressEnd rely on the fields filled in here.
void ProgressStart(Progress *progress, const char *label, unsigned long long total)
{
    progress->label = label;
    progress->total = total;
    progress->drawn = 0;
    // No known percentage equals -1, so with a known total the first ProgressShow draws the bar at
    // once, even at 0%.
    progress->lastPercent = -1;
    // As last starts at the same moment as start, the first plain line waits a full kLineSeconds
    // and short work prints none.
    progress->start = progress->last = MonotonicSeconds();
    if (reportLevel == kReportQuiet)
        progress->mode = kProgressNone;
    else if (!StandardErrorIsTerminal())
        progress->mode = kProgressLines;
    else
        progress->mode = total >= kBarThreshold || total == 0 ? kProgressBar : kProgressNone;
}

/* "1.5 MiB" and the like into text. */
static void Bytes(char *text, size_t size, double bytes)
{
    static const char *const kUnits[] = {"B", "KiB", "MiB", "GiB"};
    int unit = 0;
    // Stops at the last unit, so 2048 GiB stays "2048.0 GiB"; 1572864 bytes take two divisions and
    // become "1.5 MiB".
    while (bytes >= 1024 && unit < 3) {
        bytes /= 1024;
        ++unit;
    }
    snprintf(text, size, unit ? "%.1f %s" : "%.0f %s", bytes, kUnits[unit]);
}

/* "45%, 120.3 MiB of 611.0 MiB, 15.2 MiB/s, 0:42 left", as much of it as is known. */
static void Describe(const Progress *progress, unsigned long long done, double now, char *text, size_t size)
{
    char doneText[32], totalText[32], rateText[32], left[32] = "";
    double seconds = now - progress->start;
    double rate = seconds > 0 ? done / seconds : 0;
    Bytes(doneText, sizeof doneText, (double)done);
    Bytes(totalText, sizeof totalText, (double)progress->total);
    Bytes(rateText, sizeof rateText, rate);
    // With done above total the unsigned subtraction below would wrap to a huge time, so the time
    // left is then omitted.
    if (progress->total && rate > 0 && done <= progress->total) {
        // Adding 0.5 rounds to the nearest second: 90 MiB left at 2 MiB/s gives 45, shown as "0:45
        // left".
        unsigned long remaining = (unsigned long)((progress->total - done) / rate + 0.5);
        snprintf(left, sizeof left, ", %lu:%02lu left", remaining / 60, remaining % 60);
    }
    if (progress->total)
        snprintf(text, size, "%3d%%, %s of %s, %s/s%s", (int)(done * 100 / progress->total), doneText,
                 totalText, rateText, left);
    else
        snprintf(text, size, "%s, %s/s", doneText, rateText);
}

void ProgressShow(Progress *progress, unsigned long long done)
{
    char text[160];
    double now;
    int percent;

    if (progress->mode == kProgressNone)
        return;
    now = MonotonicSeconds();
    percent = progress->total ? (int)(done * 100 / progress->total) : -1;
    if (progress->mode == kProgressLines) {
        if (now - progress->last < kLineSeconds)
            return;
        Describe(progress, done, now, text, sizeof text);
        fprintf(stderr, "%s: %s: %s\n", kProgram, progress->label, text);
    } else {
        const int width = 30;
        // Clamped so that more bytes than announced cannot overfill the bar; 45% fills 45 * 30 /
        // 100 = 13 cells.
        int filled = percent < 0 ? 0 : (percent > 100 ? 100 : percent) * width / 100;
        // A new percentage is drawn immediately; an unchanged one only after kRedrawSeconds, which
        // keeps bytes and rate moving.
        if (percent == progress->lastPercent && now - progress->last < kRedrawSeconds)
            return;
        Describe(progress, done, now, text, sizeof text);
        fprintf(stderr, "\r%-10s [", progress->label);
        for (int i = 0; i < width; ++i)
            fputc(i < filled ? '#' : '.', stderr);
        // The trailing spaces overwrite what a slightly longer previous text left behind.
        fprintf(stderr, "] %s   ", text);
    }
    fflush(stderr);
    progress->lastPercent = percent;
    progress->last = now;
    progress->drawn = 1;
}

void ProgressEnd(Progress *progress)
{
    if (!progress->drawn)
        return;
    // The bar's line is still open, so a newline ends it before other messages follow.
    if (progress->mode == kProgressBar) {
        fputc('\n', stderr);
    } else {
        unsigned long seconds = (unsigned long)(MonotonicSeconds() - progress->start + 0.5);
        char text[32];
        snprintf(text, sizeof text, "done in %lu:%02lu", seconds / 60, seconds % 60);
        // Fail serves here only as the line printer; nothing has failed.
        Fail("%s: %s", progress->label, text);
    }
}
