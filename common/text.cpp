/* common/text.cpp: command-line and path text, multibyte-aware in the ANSI code page
 * so that a trail byte of 0x5C or 0x2B in a Japanese name is never taken for '\' or '+'. */
#include "common/common.h"
#include "platform/seam.h"

unsigned TextLength(const char *text)
{
    unsigned n = 0;
    while (text[n])
        n++;
    return n;
}

int CopyText(char *buffer, unsigned size, const char *text)
{
    unsigned n = TextLength(text);
    if (size == 0)
        return 0;
    if (n + 1 > size) {
        buffer[0] = 0;
        return 0;
    }
    for (unsigned i = 0; i <= n; i++)
        buffer[i] = text[i];
    return 1;
}

int AppendPath(char *path, unsigned size, const char *piece)
{
    unsigned n = TextLength(path);
    unsigned m = TextLength(piece);
    if (n + 1 + m + 1 > size)
        return 0;
    path[n] = '\\';
    for (unsigned i = 0; i <= m; i++)
        path[n + 1 + i] = piece[i];
    return 1;
}

int QuotePath(char *buffer, unsigned size, const char *path)
{
    unsigned n = TextLength(path);
    if (n + 3 > size) {
        if (size > 0)
            buffer[0] = 0;
        return 0;
    }
    buffer[0] = '"';
    for (unsigned i = 0; i < n; i++)
        buffer[1 + i] = path[i];
    buffer[n + 1] = '"';
    buffer[n + 2] = 0;
    return 1;
}

const char *SkipProgramName(const char *commandLine)
{
    const unsigned char *p = (const unsigned char *)commandLine;
    if (*p == '"') {
        p++;
        while (*p && *p != '"')
            p++;
        if (*p == '"')
            p++;
    } else {
        while (*p > ' ')
            p++;
    }
    while (*p && *p <= ' ')
        p++;
    return (const char *)p;
}

/* Steps to the next character: a lead byte takes its trail byte along, unless the
 * text ends after it. */
static const char *NextChar(const char *p)
{
    if (SeamIsLeadByte((unsigned char)*p) && p[1])
        return p + 2;
    return p + 1;
}

const char *FindCharMultibyte(const char *text, char c)
{
    for (const char *p = text; *p; p = NextChar(p))
        if (*p == c)
            return p;
    return 0;
}

const char *FindLastCharMultibyte(const char *text, char c)
{
    const char *found = 0;
    for (const char *p = text; *p; p = NextChar(p))
        if (*p == c)
            found = p;
    return found;
}

int FoldNameCase(char *buffer, unsigned size, const char *name)
{
    if (!CopyText(buffer, size, name))
        return 0;
    for (char *p = buffer; *p;) {
        char *next = (char *)NextChar(p);
        if (next == p + 1 && *p >= 'a' && *p <= 'z')
            *p = (char)(*p - 'a' + 'A');
        p = next;
    }
    return 1;
}

char *BaseNameOf(char *path)
{
    const char *slash = FindLastCharMultibyte(path, '\\');
    return slash ? path + (slash - path) + 1 : path;
}

long ParseDecimal(const char *text)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        p++;
    int negative = 0;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        p++;
    }
    /* Saturate rather than overflow: a value that large is no handle anyway. */
    const unsigned long limit = 0x7FFFFFFFUL;
    unsigned long value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        unsigned long digit = (unsigned long)(*p - '0');
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return negative ? -(long)value : (long)value;
}

/* ---- The package's own arguments ---- */

static int IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

const char *CleanupRoleText(const char *arguments)
{
    if (arguments[0] != '+' || !arguments[1])
        return 0;
    for (const char *p = arguments + 1; *p; p++)
        if (*p < '0' || *p > '9')
            return 0;
    return arguments + 1;
}

/* Where the argument that starts at p ends: at a blank outside double quotes. A quote
 * after an odd number of backslashes is a character of its own, as the C run-time
 * reads it; trail bytes are never taken for either. */
static const char *ArgumentEnd(const char *p)
{
    int quoted = 0;
    unsigned backslashes = 0;
    for (; *p && (quoted || !IsBlank(*p)); p = NextChar(p)) {
        if (*p == '"' && backslashes % 2 == 0)
            quoted = !quoted;
        backslashes = *p == '\\' ? backslashes + 1 : 0;
    }
    return p;
}

/* The silent switches of the common installer builders. */
static const char kQuietSwitches[] = "S\0SILENT\0VERYSILENT\0Q\0QUIET\0QN\0";

/* Nonzero when the argument from start to end is "/" or "-" and then word (or, with word
 * null, one of kQuietSwitches); letters match in either case. */
static int IsSwitch(const char *start, const char *end, const char *word)
{
    if (*start != '/' && *start != '-')
        return 0;
    const char *words = word ? word : kQuietSwitches;
    while (*words) {
        const char *p = start + 1;
        while (p < end && *words && (*p == *words || *p == *words + ('a' - 'A'))) {
            p++;
            words++;
        }
        if (p == end && !*words)
            return 1;
        while (*words++) {
        }
        if (word)
            return 0;
    }
    return 0;
}

const char *SkipOwnSwitch(const char *arguments)
{
    const char *end = ArgumentEnd(arguments);
    if (*arguments && IsSwitch(arguments, end, OWN_QUIET_SWITCH)) {
        while (IsBlank(*end))
            end++;
        return end;
    }
    return 0;
}

int IsQuietRun(const char *arguments)
{
    for (const char *p = arguments;;) {
        while (IsBlank(*p))
            p++;
        if (!*p)
            return 0;
        const char *end = ArgumentEnd(p);
        if (IsSwitch(p, end, 0))
            return 1;
        p = end;
    }
}

unsigned ComposeInstallerCommand(char *buffer, unsigned size, const char *program, const char *arguments)
{
    if (!QuotePath(buffer, size, program))
        return 0;
    unsigned length = TextLength(buffer);
    if (*arguments) {
        unsigned more = TextLength(arguments);
        if (length + 1 + more >= size) {
            buffer[0] = 0;
            return 0;
        }
        buffer[length++] = ' ';
        CopyText(buffer + length, more + 1, arguments);
        length += more;
    }
    return length;
}
