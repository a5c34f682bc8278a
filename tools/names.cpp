/* tools/names.cpp: names of a folder package's files: the checks Windows makes, and the
 * steps between UTF-8 and the archive's ANSI code page (the conversion itself is the
 * system's, tools/folderfs.h). */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "platform/seam.h"
#include "tools/folderfs.h"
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

bool FromCodePage(const std::string &text, unsigned codePage, std::string *out)
{
    if (codePage == 0 || IsAscii(text)) {
        *out = text;
        return IsAscii(text);
    }
    return FromCodePageText(text, codePage, out);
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
