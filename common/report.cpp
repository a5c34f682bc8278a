/* common/report.cpp: composing and showing error reports. */
#include "common/common.h"
#include "platform/seam.h"

/* The OEM code page alone picks the language: a Japanese DOS box means a Japanese user,
 * whatever the ANSI code page says. */
static const unsigned kJapaneseCodePage = 932;

/* Copies the whole characters of text that fit into room bytes, never a lead byte without
 * its trail byte; returns the bytes copied. */
static unsigned CopyCharacters(char *target, const char *text, unsigned room)
{
    unsigned length = 0;
    for (unsigned i = 0; text[i];) {
        unsigned step = SeamIsLeadByte((unsigned char)text[i]) && text[i + 1] ? 2 : 1;
        if (length + step > room)
            break;
        for (unsigned k = 0; k < step; k++)
            target[length++] = text[i++];
    }
    return length;
}

unsigned ComposeErrorText(char *buffer, unsigned size, const char *subject, const char *text)
{
    if (size == 0)
        return 0;
    unsigned textLength = TextLength(text);
    unsigned length = 0;
    /* The message always fits whole; the subject gets what is left before it. Where not
     * even the message and the blank line fit, the subject is dropped with its blank line,
     * so that a larger buffer never shows less of the message. */
    if (subject && *subject && textLength + 2 < size) {
        length = CopyCharacters(buffer, subject, size - 1 - textLength - 2);
        buffer[length++] = '\n';
        buffer[length++] = '\n';
    }
    length += CopyCharacters(buffer + length, text, size - 1 - length);
    buffer[length] = 0;
    return length;
}

void ReportError(const char *subject, const char *japaneseText, const char *englishText,
                 const char *code)
{
    char text[REPORT_BUFFER_SIZE];
    const char *message = SeamOemCodePage() == kJapaneseCodePage ? japaneseText : englishText;
    ComposeErrorText(text, sizeof text, subject, message);
    SeamShowReport(text, code);
}

void ReportErrorCode(const char *subject, int error)
{
    const ErrorMessage *row = &kErrorMessages[error];
    ReportError(subject, row->japaneseText, row->englishText, row->code);
}

void ComposeTimeStamp(char *stamp, const unsigned fields[6])
{
    /* What follows each field; the year takes two pairs of digits. */
    static const char kAfter[] = "-- ::";
    for (unsigned k = 0; k < 6; k++) {
        unsigned value = fields[k];
        if (k == 0) {
            *stamp++ = (char)('0' + value / 1000 % 10);
            *stamp++ = (char)('0' + value / 100 % 10);
        }
        *stamp++ = (char)('0' + value / 10 % 10);
        *stamp++ = (char)('0' + value % 10);
        *stamp++ = kAfter[k];
    }
}

/* A quiet run's report: one line appended to the log, in the language the box would
 * have used. When the log cannot be written the exit code still tells. */
static void LogRunError(const char *logPath, const char *subject, const ErrorMessage *row)
{
    /* "YYYY-MM-DD hh:mm:ss ER2305 " before the text, CR LF after it. */
    const unsigned kPrefix = 27;
    char line[REPORT_BUFFER_SIZE + kPrefix + 2];
    unsigned fields[6];
    SeamLocalTime(fields);
    ComposeTimeStamp(line, fields);
    line[19] = ' ';
    CopyText(line + 20, 7, row->code);
    line[26] = ' ';
    unsigned end = kPrefix + ComposeErrorText(line + kPrefix, REPORT_BUFFER_SIZE, subject,
                                              SeamOemCodePage() == kJapaneseCodePage ? row->japaneseText
                                                                                     : row->englishText);
    /* One line: the blank line after the subject and the breaks within the message
     * become one blank each. No code page has a line feed or a blank as a trail byte. */
    unsigned length = kPrefix;
    for (unsigned i = kPrefix; i < end; i++) {
        if (line[i] == '\n' && line[length - 1] == ' ')
            continue;
        line[length++] = line[i] == '\n' ? ' ' : line[i];
    }
    line[length++] = '\r';
    line[length++] = '\n';
    if (logPath[0])
        SeamAppendFile(logPath, line, length);
}

void ReportRunError(LauncherState *run, const char *subject, int error)
{
    const ErrorMessage *row = &kErrorMessages[error];
    if (run && !run->exitCodeSet) {
        run->exitCode = (unsigned long)ParseDecimal(row->code + 2);
        run->exitCodeSet = 1;
    }
    if (run && run->quiet)
        LogRunError(run->logPath, subject, row);
    else
        ReportError(subject, row->japaneseText, row->englishText, row->code);
}
