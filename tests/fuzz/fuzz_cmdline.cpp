/* tests/fuzz/fuzz_cmdline.cpp: the role test on arbitrary command lines: the program name
 * skipped, the first '+' found by characters, the handle after it parsed, the clean-up
 * role's exact form, the quiet switches and the installer's command line; each result
 * against a plain model, under code page 932 and 1252. */
#include <stddef.h>
#include <stdint.h>

#include "common/common.h"
#include "platform/seam_posix.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

/* Start-up's rule: a quoted name runs to the next quote, which is skipped; an unquoted one
 * to the first byte of 32 or below; then bytes 1..32 are skipped. */
size_t ModelSkipProgramName(const char *line, size_t length)
{
    size_t i = 0;
    if (length > 0 && line[0] == '"') {
        const void *quote = memchr(line + 1, '"', length - 1);
        i = quote ? (size_t)((const char *)quote - line) + 1 : length;
    } else {
        while (i < length && (unsigned char)line[i] > 32)
            ++i;
    }
    while (i < length && (unsigned char)line[i] <= 32)
        ++i;
    return i;
}

/* Offset of the first character c, or length when there is none. */
size_t ModelFindFirst(const char *text, size_t length, char c, unsigned codePage)
{
    for (size_t start : CharacterStarts(text, length, codePage))
        if (text[start] == c)
            return start;
    return length;
}

size_t ModelFindLast(const char *text, size_t length, char c, unsigned codePage)
{
    size_t found = length;
    for (size_t start : CharacterStarts(text, length, codePage))
        if (text[start] == c)
            found = start;
    return found;
}

/* The C library's blanks, a sign, then digits; the magnitude held at 2^31 - 1, since a
 * handle is a 32-bit value and the caller must never see an overflowed one. */
long ModelParseDecimal(const char *text)
{
    size_t i = 0;
    while (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))
        ++i;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-')
        negative = text[i++] == '-';
    unsigned long long magnitude = 0;
    for (; text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (unsigned long long)(text[i] - '0');
        if (magnitude > 0x7FFFFFFFull)
            magnitude = 0x7FFFFFFFull;
    }
    long value = (long)magnitude;
    return negative ? -value : value;
}

void CheckParse(const char *text)
{
    long value = ParseDecimal(text);
    FUZZ_CHECK(value >= -0x7FFFFFFFL && value <= 0x7FFFFFFFL, "handle within 32 bits");
    FUZZ_CHECK(value == ModelParseDecimal(text), "decimal value");
}

void CheckUnder(unsigned codePage, const char *line, size_t length)
{
    SeamPosixSetCodePages(codePage, codePage);

    const char *arguments = SkipProgramName(line);
    FUZZ_CHECK(arguments >= line && arguments <= line + length, "arguments inside the line");
    FUZZ_CHECK((size_t)(arguments - line) == ModelSkipProgramName(line, length),
               "end of the program name");
    size_t argumentsLength = length - (size_t)(arguments - line);

    /* The role test as the entry point makes it. */
    const char *plus = FindCharMultibyte(arguments, '+');
    size_t expected = ModelFindFirst(arguments, argumentsLength, '+', codePage);
    if (expected == argumentsLength) {
        FUZZ_CHECK(plus == 0, "no '+' outside double-byte characters");
    } else {
        FUZZ_CHECK(plus == arguments + expected, "first '+' by characters");
        CheckParse(plus + 1);
    }

    const char *last = FindLastCharMultibyte(line, '+');
    expected = ModelFindLast(line, length, '+', codePage);
    FUZZ_CHECK(last == (expected == length ? 0 : line + expected), "last '+' by characters");

    CheckParse(line);

    /* The clean-up role: "+" and digits only. */
    bool form = argumentsLength >= 2 && arguments[0] == '+';
    for (size_t i = 1; form && i < argumentsLength; i++)
        form = arguments[i] >= '0' && arguments[i] <= '9';
    const char *role = CleanupRoleText(arguments);
    FUZZ_CHECK(role == (form ? arguments + 1 : 0), "the clean-up role's form");

    /* The launcher's own switch is skipped whole, or not at all. */
    const char *rest = SkipOwnSwitch(arguments);
    FUZZ_CHECK(!rest || (rest > arguments && rest <= arguments + argumentsLength), "after the own switch");
    IsQuietRun(arguments);

    /* The installer's command line: the quoted path, then the arguments as they are. */
    static const char kProgram[] = "C:\\W\\^$Setup\\Setup.exe";
    size_t size = strlen(kProgram) + argumentsLength + 4;
    char *command = (char *)malloc(size);
    unsigned written = ComposeInstallerCommand(command, (unsigned)size, kProgram, arguments);
    size_t quoted = strlen(kProgram) + 2;
    FUZZ_CHECK(written == quoted + (argumentsLength ? 1 + argumentsLength : 0), "length of the command line");
    FUZZ_CHECK(command[0] == '"' && memcmp(command + 1, kProgram, quoted - 2) == 0 && command[quoted - 1] == '"',
               "the quoted path");
    FUZZ_CHECK(!argumentsLength || (command[quoted] == ' ' && memcmp(command + quoted + 1, arguments, argumentsLength) == 0),
               "the arguments byte for byte");
    FUZZ_CHECK(command[written] == 0, "terminated");
    free(command);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *line = TerminatedCopy(data, size);
    size_t length = strlen(line);
    CheckUnder(932, line, length);
    CheckUnder(1252, line, length);
    free(line);
    return 0;
}
