/* launcher/report.cpp: composing and showing error reports. */
#include "launcher/launcher.h"
#include "platform/seam.h"

/* The OEM code page alone picks the language: a Japanese DOS box means a Japanese user,
 * whatever the ANSI code page says. */
static const unsigned kJapaneseCodePage = 932;

unsigned ComposeErrorText(char *buffer, unsigned size, const char *subject, const char *text)
{
    if (size == 0)
        return 0;
    unsigned textLength = TextLength(text);
    unsigned length = 0;
    if (subject) {
        /* The message always fits whole; the subject gets what is left before it. */
        unsigned room = size - 1 > textLength + 2 ? size - 1 - textLength - 2 : 0;
        /* Cut between characters, never between a lead byte and its trail byte. */
        for (unsigned i = 0; subject[i];) {
            unsigned step = SeamIsLeadByte((unsigned char)subject[i]) && subject[i + 1] ? 2 : 1;
            if (length + step > room)
                break;
            for (unsigned k = 0; k < step; k++)
                buffer[length++] = subject[i++];
        }
        if (length + 2 < size) {
            buffer[length++] = '\n';
            buffer[length++] = '\n';
        }
    }
    for (unsigned i = 0; i < textLength && length + 1 < size; i++)
        buffer[length++] = text[i];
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
