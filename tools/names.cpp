/* tools/names.cpp: names of a folder package's files: the checks Windows makes, and the
 * steps between UTF-8 and the archive's ANSI code page (the conversion itself is the
 * system's, tools/folderfs.h). */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <unordered_map>

#include "archive/archive.h"
#include "platform/seam.h"
#include "tools/folderfs.h"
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
    /* The extractor there writes each file under such a name first: none may be taken
     * for a file of the package. */
    if (stem.size() == 12 && !strncasecmp(stem.c_str(), "~sfx", 4))
        return "the form of the extractor's temporary files, ~sfx and eight characters before the first dot";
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

std::u32string WindowsFolded(const std::string &name, unsigned codePage)
{
    std::u32string folded;
    if (IsAscii(name)) {
        for (char c : name)
            folded += (char32_t)(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
        return folded;
    }
    std::string utf8;
    if (!codePage || !FromCodePageText(name, codePage, &utf8))
        return folded;
    /* UTF-8 as the system's converter wrote it: well formed. */
    for (size_t i = 0; i < utf8.size();) {
        unsigned char lead = (unsigned char)utf8[i];
        unsigned extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        char32_t c = extra ? lead & (0x3F >> extra) : lead;
        for (unsigned k = 1; k <= extra && i + k < utf8.size(); k++)
            c = c << 6 | ((unsigned char)utf8[i + k] & 0x3F);
        folded += UpperCaseOf(c);
        i += extra + 1;
    }
    return folded;
}

namespace {
struct FoldedHash {
    size_t operator()(const std::u32string &text) const
    {
        unsigned long long hash = 14695981039346656037ull;
        for (char32_t c : text)
            hash = (hash ^ c) * 1099511628211ull;
        return (size_t)hash;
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

/* A name of the table at that offset, for a message: in UTF-8 where it converts. */
static std::string ShownAt(const unsigned char *table, const ArchiveHeader &header, unsigned at)
{
    std::string raw((const char *)table + at + ARCHIVE_ENTRY_FIXED, table[at + 2] | table[at + 3] << 8), shown;
    return FromCodePage(raw, header.codePage, &shown) ? shown : raw;
}

bool CheckTableNames(const char *path, const unsigned char *table, const ArchiveHeader &header)
{
    std::vector<unsigned> names(header.entryCount);
    int fault = ArchiveCheckNames(table, &header, names.data());
    if (fault == ARCHIVE_FAULT_NONE)
        return true;
    std::string first = ShownAt(table, header, names[0]);
    if (fault == ARCHIVE_FAULT_SAME_NAME) {
        std::string second = ShownAt(table, header, names[1]);
        if (first == second)
            Fail("'%s': the archive is damaged: '%s' is in its table twice", path, first.c_str());
        else
            Fail("'%s': the archive is damaged: %s differ only in case", path,
                 ("'" + first + "' and '" + second + "'").c_str());
    } else if (fault == ARCHIVE_FAULT_NO_FOLDER) {
        Fail("'%s': the archive is damaged: '%s' lies in a folder its table does not make", path, first.c_str());
    }
    return false;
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
            parent += kPathSeparator + parts[i];
        if (IsAscii(parts.back()))
            continue;
        /* Checked again as the single part it must stay, and never put over a name
         * already there. */
        if (!FromCodePage(parts.back(), header.codePage, &converted) ||
            converted.find('\\') != std::string::npos || !ConvertedNameIsSafe(converted)) {
            Fail("'%s': a name is not in the archive's code page", (parent + kPathSeparator + parts.back()).c_str());
            return false;
        }
        std::string why;
        if (!RenameStoredName(parent, parts.back(), header.codePage, &why)) {
            Fail("cannot rename '%s': %s", (parent + kPathSeparator + parts.back()).c_str(), why.c_str());
            return false;
        }
    }
    return true;
}
