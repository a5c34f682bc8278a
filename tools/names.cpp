/* tools/names.cpp: names of a folder package's files: the checks Windows makes, and iconv
 * between UTF-8 and the archive's ANSI code page. */
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <wctype.h>

#include <unordered_map>

#include "archive/archive.h"
#include "platform/seam.h"
#include "platform/seam_posix.h"
#include "tools/names.h"
#include "tools/report.h"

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

std::u32string WindowsFolded(const std::string &name, unsigned codePage)
{
    std::u32string folded;
    if (IsAscii(name)) {
        for (char c : name)
            folded += (char32_t)(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
        return folded;
    }
    std::string wide;
    char source[32];
    snprintf(source, sizeof source, "CP%u", codePage);
    if (!codePage || !Convert(name, source, "UTF-32LE", &wide))
        return folded;
    /* The simple mappings of Unicode, the ones Windows' upper-case tables hold: no
     * character grows (German sharp s stays as it is). */
    static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    for (size_t i = 0; i + 4 <= wide.size(); i += 4) {
        char32_t c = (unsigned char)wide[i] | (unsigned char)wide[i + 1] << 8 |
                     (unsigned char)wide[i + 2] << 16 | (char32_t)(unsigned char)wide[i + 3] << 24;
        if (unicode)
            c = (char32_t)towupper_l((wint_t)c, unicode);
        else if (c >= 'a' && c <= 'z')
            c -= 'a' - 'A';
        folded += c;
    }
    return folded;
}

namespace {
struct FoldedHash {
    size_t operator()(const std::u32string &text) const
    {
        size_t hash = 14695981039346656037ull;
        for (char32_t c : text)
            hash = (hash ^ c) * 1099511628211ull;
        return hash;
    }
};
}  // namespace

bool FindNamesAlike(const std::vector<std::string> &names, unsigned codePage, size_t *first, size_t *second)
{
    std::unordered_map<std::u32string, size_t, FoldedHash> seen;
    seen.reserve(names.size());
    for (size_t i = 0; i < names.size(); i++) {
        auto placed = seen.emplace(WindowsFolded(names[i], codePage), i);
        if (!placed.second) {
            *first = placed.first->second;
            *second = i;
            return true;
        }
    }
    return false;
}

bool ConvertedNameIsSafe(const std::string &name)
{
    return ArchiveNameIsSafeIn((const unsigned char *)name.data(), (unsigned)name.size(), 0) != 0;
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

/* Every name as this system will spell it, checked after its conversion, and no two
 * that Windows would take as one (the extractor could not write both); false after a
 * message. */
bool CheckArchiveNames(const char *path, const unsigned char *table, const ArchiveHeader &header)
{
    std::vector<std::string> names;
    unsigned offset = 0;
    ArchiveEntry entry;
    for (unsigned i = 0; i < header.entryCount; i++) {
        ArchiveNextEntry(table, header.tableSize, &offset, &entry);
        std::string raw((const char *)entry.name, entry.nameLength), converted;
        if (!FromCodePage(raw, header.codePage, &converted) || !ConvertedNameIsSafe(converted)) {
            Fail("'%s': the archive is damaged: a name is not a plain relative path in its code page", path);
            return false;
        }
        names.push_back(raw);
    }
    size_t first, second;
    if (FindNamesAlike(names, header.codePage, &first, &second)) {
        std::string a, b;
        FromCodePage(names[first], header.codePage, &a);
        FromCodePage(names[second], header.codePage, &b);
        Fail("'%s': the archive is damaged: %s differ only in case", path, ("'" + a + "' and '" + b + "'").c_str());
        return false;
    }
    return true;
}

/* ExtractArchive writes the names' bytes as the archive holds them: each part in another
 * code page than ASCII is renamed to its UTF-8 form, deepest first, so that every parent
 * still has the name its children were written under. */
bool ArchiveNamesToUtf8(const std::string &folder, const unsigned char *table, const ArchiveHeader &header)
{
    std::vector<std::string> names;
    unsigned offset = 0;
    ArchiveEntry entry;
    for (unsigned i = 0; i < header.entryCount; i++) {
        ArchiveNextEntry(table, header.tableSize, &offset, &entry);
        names.emplace_back((const char *)entry.name, entry.nameLength);
    }
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        std::vector<std::string> parts = SplitArchiveName(*name);
        std::string converted, parent = folder;
        for (size_t i = 0; i + 1 < parts.size(); ++i)
            parent += "/" + parts[i];
        if (IsAscii(parts.back()))
            continue;
        /* Checked again as the single part it must stay, and never put over a name
         * already there. */
        if (!FromCodePage(parts.back(), header.codePage, &converted) ||
            converted.find('\\') != std::string::npos || !ConvertedNameIsSafe(converted)) {
            Fail("'%s': a name is not in the archive's code page", (parent + "/" + parts.back()).c_str());
            return false;
        }
        if (renameat2(AT_FDCWD, (parent + "/" + parts.back()).c_str(), AT_FDCWD, (parent + "/" + converted).c_str(),
                      RENAME_NOREPLACE) != 0) {
            Fail("cannot rename '%s': %s", (parent + "/" + parts.back()).c_str(), strerror(errno));
            return false;
        }
    }
    return true;
}
