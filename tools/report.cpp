/* tools/report.cpp: failures and the progress bar on standard error. */
#include <stdio.h>

#include "tools/files.h"
#include "tools/report.h"

static const unsigned long long kProgressThreshold = 16ull << 20; /* bar only for large work */

void Fail(const char *format, const char *a, const char *b)
{
    fprintf(stderr, "%s: ", kProgram);
    fprintf(stderr, format, a, b);
    fputc('\n', stderr);
}

void ProgressStart(Progress *progress, unsigned long long size)
{
    progress->shown = size >= kProgressThreshold && StandardErrorIsTerminal();
    progress->lastPercent = -1;
}

void ProgressShow(Progress *progress, unsigned long long done, unsigned long long total)
{
    const int width = 40;
    int percent, filled, i;

    if (!progress->shown || total == 0)
        return;
    percent = (int)(done * 100 / total);
    if (percent > 100)
        percent = 100;
    if (percent == progress->lastPercent)
        return;
    progress->lastPercent = percent;
    filled = percent * width / 100;
    fputs("\r[", stderr);
    for (i = 0; i < width; ++i)
        fputc(i < filled ? '#' : '.', stderr);
    fprintf(stderr, "] %3d%%", percent);
    fflush(stderr);
}

void ProgressEnd(Progress *progress)
{
    if (progress->shown && progress->lastPercent >= 0)
        fputc('\n', stderr);
}
