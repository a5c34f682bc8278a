/* platform/sink_capture.cpp: the message sink for tools and tests: keeps the last report. */
#include "platform/sink_capture.h"
#include "platform/seam.h"

// One record serves every call: a new report overwrites the last, and the pointer from
// SinkCaptured shows later changes.
static CapturedReport captured;

static void CopyBounded(char *target, unsigned size, const char *text)
{
    unsigned i = 0;
    // Stops one short of size for the terminator, so a 20-character code keeps 15; null text
    // becomes an empty string.
    for (; i + 1 < size && text && text[i]; i++)
        target[i] = text[i];
    target[i] = 0;
}

void SeamShowReport(const char *text, const char *code)
{
    captured.count++;
    CopyBounded(captured.code, sizeof captured.code, code);
    CopyBounded(captured.text, sizeof captured.text, text);
}

const CapturedReport *SinkCaptured(void)
{
    return &captured;
}

void SinkReset(void)
{
    captured.count = 0;
    // Only the first byte is cleared; older characters stay behind it.
    captured.code[0] = 0;
    captured.text[0] = 0;
}
