/* tools/names.cpp: names of a folder package's files: the checks Windows makes, and iconv
 * between UTF-8 and the archive's ANSI code page. */
#include <iconv.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "platform/seam.h"
#include "platform/seam_posix.h"
#include "tools/names.h"

std::string FoldAscii(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return text;
}

bool IsAscii(const std::string &text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

const char *WindowsRefuses(const std::string &part)
{
    static const char *const kDevices[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3",
                                           "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
                                           "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6",
                                           "LPT7", "LPT8", "LPT9", "CLOCK$"};
    for (unsigned char c : part) {
        if (c < 0x20 || c == 0x7F)
            return "a control character";
        if (strchr("<>:\"|?*\\", c))
            return "one of < > : \" | ? * \\";
    }
    if (part.back() == '.' || part.back() == ' ')
        return "a trailing dot or blank";
    /* A device name stays one with any extension: "CON.txt" opens the console. */
    std::string stem = part.substr(0, part.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (const char *device : kDevices)
        if (!strcasecmp(stem.c_str(), device))
            return "a device name";
    return nullptr;
}

/* text converted from one character set to another by iconv; false when a character
 * has no place in the target. */
static bool Convert(const std::string &text, const char *from, const char *to, std::string *out)
{
    iconv_t converter = iconv_open(to, from);
    if (converter == (iconv_t)-1)
        return false;
    std::vector<char> buffer(text.size() * 4 + 4);
    char *in = const_cast<char *>(text.data());
    size_t inLeft = text.size();
    char *outAt = buffer.data();
    size_t outLeft = buffer.size();
    size_t result = iconv(converter, &in, &inLeft, &outAt, &outLeft);
    iconv_close(converter);
    if (result == (size_t)-1 || inLeft)
        return false;
    out->assign(buffer.data(), outAt);
    return true;
}

bool ToCodePage(const std::string &text, unsigned codePage, std::string *out)
{
    char target[32];
    snprintf(target, sizeof target, "CP%u", codePage);
    return Convert(text, "UTF-8", target, out);
}

bool FromCodePage(const std::string &text, unsigned codePage, std::string *out)
{
    if (codePage == 0 || IsAscii(text)) {
        *out = text;
        return IsAscii(text);
    }
    char source[32];
    snprintf(source, sizeof source, "CP%u", codePage);
    return Convert(text, source, "UTF-8", out);
}

void UseCodePage(unsigned codePage)
{
    SeamPosixSetCodePages(437, codePage == 932 ? 932 : 1252);
}

std::vector<std::string> SplitArchiveName(const std::string &name)
{
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\') {
            parts.emplace_back();
            continue;
        }
        parts.back() += name[i];
        if (SeamIsLeadByte((unsigned char)name[i]) && i + 1 < name.size())
            parts.back() += name[++i];
    }
    return parts;
}
