/* tests/fuzz/fuzz_report.cpp: error texts composed from arbitrary subjects and texts into
 * buffers of every size, each a heap block of exactly that size so that a byte written past
 * it is caught; and whole reports through the capturing sink.
 *
 * Input: two bytes of buffer size (little-endian, below 8192), one byte of choices, then the
 * subject and the text, each ended by a zero byte. */
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "common/common.h"
#include "platform/seam_posix.h"
#include "platform/sink_capture.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

enum {
    kHasSubject = 1,
    kAnsiJapanese = 2,   /* subject cut by double-byte characters */
    kOemJapanese = 4     /* Japanese texts in the report */
};

/* Offset of the end of the whole characters of text[0 .. length) that fit into room bytes. */
size_t CharactersThatFit(const char *text, size_t length, size_t room, unsigned codePage)
{
    if (length <= room)
        return length;
    size_t kept = 0;
    for (size_t start : CharacterStarts(text, length, codePage)) {
        if (start > room)
            break;
        kept = start;
    }
    return kept;
}

/* The message comes whole whenever it fits, after the subject and a blank line when those
 * fit too, the subject cut by characters to leave the message its room. Where the message
 * and the blank line do not fit, or there is no subject (null or empty), the message
 * alone, cut by characters. */
std::string ModelCompose(unsigned size, const char *subject, const std::string &text,
                         unsigned codePage)
{
    if (subject && *subject && text.size() + 2 + 1 <= size) {
        size_t room = size - 1 - 2 - text.size();
        return std::string(subject, CharactersThatFit(subject, strlen(subject), room, codePage)) +
               "\n\n" + text;
    }
    return text.substr(0, CharactersThatFit(text.data(), text.size(), size - 1, codePage));
}

void CheckCompose(unsigned size, const char *subject, const char *text, unsigned codePage)
{
    char *buffer = (char *)malloc(size);
    unsigned length = ComposeErrorText(buffer, size, subject, text);
    if (size == 0) {
        FUZZ_CHECK(length == 0, "nothing written into no room");
        free(buffer);
        return;
    }
    FUZZ_CHECK(length < size, "room for the terminator");
    FUZZ_CHECK(buffer[length] == 0 && strlen(buffer) == length, "terminated at the length");
    FUZZ_CHECK(std::string(buffer, length) == ModelCompose(size, subject, text, codePage),
               "message whole where it fits, subject and message cut by characters");
    free(buffer);
}

/* A whole report: the row's code as caption, the language by the OEM code page. */
void CheckReport(const char *subject, int error, unsigned codePage, bool oemJapanese)
{
    const ErrorMessage *row = &kErrorMessages[error];
    SinkReset();
    ReportErrorCode(subject, error);
    const CapturedReport *report = SinkCaptured();
    FUZZ_CHECK(report->count == 1, "one report");
    FUZZ_CHECK(strcmp(report->code, row->code) == 0, "caption is the code");
    std::string message = oemJapanese ? row->japaneseText : row->englishText;
    FUZZ_CHECK(message.size() + 2 + 1 <= REPORT_BUFFER_SIZE, "every message fits the report");
    FUZZ_CHECK(ModelCompose(REPORT_BUFFER_SIZE, subject, message, codePage) == report->text,
               "report text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    unsigned bufferSize = (data[0] | (unsigned)data[1] << 8) % 8192;
    unsigned choices = data[2];
    data += 3;
    size -= 3;

    char *subject = TerminatedCopy(data, size);
    size_t used = strlen(subject) + 1 < size ? strlen(subject) + 1 : size;
    char *text = TerminatedCopy(data + used, size - used);

    unsigned codePage = choices & kAnsiJapanese ? 932 : 1252;
    bool oemJapanese = (choices & kOemJapanese) != 0;
    SeamPosixSetCodePages(oemJapanese ? 932 : 437, codePage);
    const char *givenSubject = choices & kHasSubject ? subject : 0;

    CheckCompose(bufferSize, givenSubject, text, codePage);
    CheckReport(givenSubject, (int)((choices >> 3) % ERROR_COUNT), codePage, oemJapanese);

    free(text);
    free(subject);
    return 0;
}
