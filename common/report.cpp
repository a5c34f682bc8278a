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
    if (subject && textLength + 2 < size) {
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
