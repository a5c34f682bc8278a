/* selfremove/texts.cpp: the texts of self-removal: the clean-up instance's command line
 * and the batch that deletes the package on the NT family. Portable: no system header. */
#include "selfremove/selfremove.h"

#include "common/common.h"

/* A text being composed into a fixed buffer; once a piece does not fit, ok stays 0
 * and nothing more is written. */
typedef struct TextBuilder {
    char *buffer;
    unsigned size;
    unsigned length;
    int ok;
} TextBuilder;

static void BeginText(TextBuilder *builder, char *buffer, unsigned size)
{
    builder->buffer = buffer;
    builder->size = size;
    builder->length = 0;
    builder->ok = size > 0;
    if (builder->ok)
        buffer[0] = 0;
}

static void AppendChar(TextBuilder *builder, char c)
{
    if (!builder->ok || builder->length + 1 >= builder->size) {
        builder->ok = 0;
        return;
    }
    builder->buffer[builder->length++] = c;
    builder->buffer[builder->length] = 0;
}

static void AppendText(TextBuilder *builder, const char *text)
{
    for (; *text; text++)
        AppendChar(builder, *text);
}

/* The path as the command interpreter must read it: "%%" stands for one "%".
 * Double-byte characters need no care: no code page has '%' as a trail byte. */
static void AppendBatchPath(TextBuilder *builder, const char *path)
{
    for (; *path; path++) {
        if (*path == '%')
            AppendChar(builder, '%');
        AppendChar(builder, *path);
    }
}

static void AppendDecimal(TextBuilder *builder, long value)
{
    char digits[24];
    unsigned count = 0;
    unsigned long magnitude = value < 0 ? 0UL - (unsigned long)value : (unsigned long)value;
    do {
        digits[count++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        AppendChar(builder, '-');
    while (count > 0)
        AppendChar(builder, digits[--count]);
}

/* Ends the text: its length, or 0 with the buffer emptied when it did not fit. */
static unsigned EndText(TextBuilder *builder)
{
    if (!builder->ok) {
        if (builder->size > 0)
            builder->buffer[0] = 0;
        return 0;
    }
    return builder->length;
}

unsigned ComposeCleanupCommand(char *buffer, unsigned size, const char *packagePath, long handleValue)
{
    TextBuilder builder;
    BeginText(&builder, buffer, size);
    AppendChar(&builder, '"');
    AppendText(&builder, packagePath);
    AppendText(&builder, "\" +");
    AppendDecimal(&builder, handleValue);
    return EndText(&builder);
}

/* The first deletion is immediate: normally the setup run has ended and it succeeds.
 * A file that stays (read-only, a medium that cannot be written, a scanner holding
 * it) is tried again BATCH_RETRY_COUNT times, about two seconds apart, and then left:
 * the batch must not run for ever. "ping" is the one waiting command that every
 * NT-family system and Wine's command interpreter have; where it cannot wait, the
 * retries just come sooner. The batch deletes itself last, so the interpreter finds
 * no line after it. */
static void AppendHex(TextBuilder *builder, unsigned value)
{
    char digits[8];
    unsigned count = 0;
    do {
        digits[count++] = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value != 0);
    while (count > 0)
        AppendChar(builder, digits[--count]);
}

unsigned ComposeBatchName(char *buffer, unsigned size, unsigned processId, unsigned attempt)
{
    TextBuilder builder;
    BeginText(&builder, buffer, size);
    AppendText(&builder, "\\delus");
    AppendHex(&builder, processId);
    if (attempt > 0) {
        AppendChar(&builder, '-');
        AppendDecimal(&builder, (long)attempt);
    }
    AppendText(&builder, ".bat");
    return EndText(&builder);
}

unsigned ComposeBatchText(char *buffer, unsigned size, const char *packagePath, const char *batchName)
{
    TextBuilder builder;
    BeginText(&builder, buffer, size);
    AppendText(&builder, "@echo off\r\n"
                         "set /a delusTries=0\r\n"
                         "goto Repeat\r\n"
                         ":Wait\r\n"
                         "set /a delusTries+=1\r\n"
                         "ping -n 3 127.0.0.1 >nul\r\n"
                         ":Repeat\r\n"
                         "del \"");
    AppendBatchPath(&builder, packagePath);
    AppendText(&builder, "\"\r\nif exist \"");
    AppendBatchPath(&builder, packagePath);
    AppendText(&builder, "\" if %delusTries% LSS ");
    AppendDecimal(&builder, BATCH_RETRY_COUNT);
    AppendText(&builder, " goto Wait\r\n"
                         "del \"");
    AppendText(&builder, batchName);
    AppendText(&builder, "\"\r\n");
    return EndText(&builder);
}

/* The value stands for the own process on the 95 family (and in Wine), and is what
 * any longer number saturates to. */
static const long kOwnProcessPseudoHandle95 = 0x7FFFFFFFL;

long CleanupHandleValue(const char *text)
{
    long value = ParseDecimal(text);
    return value > 0 && value < kOwnProcessPseudoHandle95 ? value : 0;
}
