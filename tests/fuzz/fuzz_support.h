/* tests/fuzz/fuzz_support.h: what the harnesses share: a failing check that stops the run
 * (libFuzzer keeps the input) and an own model of double-byte text, kept apart from the
 * seam's so that the two can disagree. */
#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

/* Not assert(): the checks must hold in every build type. */
#define FUZZ_CHECK(condition, what)                                                        \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, what,    \
                    #condition);                                                           \
            abort();                                                                       \
        }                                                                                  \
    } while (0)

/* Shift-JIS lead bytes as code page 932 defines them; no other code page used here has any. */
inline bool IsLeadByteIn(unsigned codePage, unsigned char c)
{
    if (codePage != 932)
        return false;
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

/* Offsets at which a character starts in text[0 .. length). A lead byte with nothing after
 * it stands alone, as the system's own character stepping treats it. */
inline std::vector<size_t> CharacterStarts(const char *text, size_t length, unsigned codePage)
{
    std::vector<size_t> starts;
    size_t i = 0;
    while (i < length) {
        starts.push_back(i);
        i += IsLeadByteIn(codePage, (unsigned char)text[i]) && i + 1 < length ? 2 : 1;
    }
    return starts;
}

/* A zero-terminated copy of the bytes up to the first zero, in a heap block of exactly
 * that size so that AddressSanitizer sees any read past the terminator. */
inline char *TerminatedCopy(const unsigned char *data, size_t size)
{
    size_t length = 0;
    while (length < size && data[length])
        ++length;
    char *copy = (char *)malloc(length + 1);
    memcpy(copy, data, length);
    copy[length] = 0;
    return copy;
}

#endif
