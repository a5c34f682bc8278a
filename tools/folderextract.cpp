/* tools/folderextract.cpp: sfxpack extract of a folder package: the extractor's own
 * ExtractArchive writes the folder, then its names are made this system's UTF-8. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "tools/files.h"
#include "tools/folder.h"
#include "tools/folderfs.h"
#include "tools/names.h"
#include "tools/report.h"

namespace {

/* ExtractArchive writes the names' bytes as the archive holds them: each part in another
 * code page than ASCII is renamed to what it means here (UTF-8 on Linux), deepest first, so that every parent
 * still has the name its children were written under. */
bool NamesToUtf8(const std::string &folder, const ArchiveHeader &header, const std::vector<unsigned char> &table)
{
    std::vector<std::string> names;
    unsigned offset = 0;
    ArchiveEntry entry;
    for (unsigned i = 0; i < header.entryCount; i++) {
        ArchiveNextEntry(table.data(), header.tableSize, &offset, &entry);
        names.emplace_back((const char *)entry.name, entry.nameLength);
    }
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        std::vector<std::string> parts = SplitArchiveName(*name);
        std::string parent = folder;
        for (size_t i = 0; i + 1 < parts.size(); ++i)
            parent += "/" + parts[i];
        if (IsAscii(parts.back()))
            continue;
        std::string why;
        if (!RenameStoredName(parent, parts.back(), header.codePage, &why)) {
            Fail("cannot rename '%s': %s", (parent + "/" + parts.back()).c_str(), why.c_str());
            return false;
        }
    }
    return true;
}

/* What ExtractArchive's failures mean here. */
const char *const kExtractionFailures[ARCHIVE_ERROR_COUNT] = {
    "", "no room for '%s'", "cannot write '%s'", "the archive is damaged at '%s'",
    "out of memory for '%s'", "'%s': the path is too long", "'%s' holds no archive",
};

}  // namespace

int ExtractFolder(const char *packagePath, const char *outputFolder)
{
    if (NameExists(outputFolder)) {
        Fail("'%s' exists already: give a new folder", outputFolder);
        return kExitFailed;
    }
    ArchiveHeader header;
    std::vector<unsigned char> table;
    if (!ReadFolderTable(packagePath, &header, &table))
        return kExitFailed;
    std::string partial = std::string(outputFolder) + ".sfxpack-partial";
    RemoveTree(partial);
    ArchiveExtraction extraction = {};
    bool ok = ExtractArchive(packagePath, partial.c_str(), &extraction);
    if (!ok)
        Fail(kExtractionFailures[extraction.error], extraction.subject);
    ok = ok && NamesToUtf8(partial, header, table);
    if (ok && rename(partial.c_str(), outputFolder) != 0) {
        Fail("cannot rename '%s' into place: %s", partial.c_str(), strerror(errno));
        ok = false;
    }
    if (!ok) {
        RemoveTree(partial);
        return kExitFailed;
    }
    if (ReportLevel() != kReportQuiet)
        printf("%s: %u files, %llu bytes\n", outputFolder, extraction.filesWritten, extraction.header.unpackedSize);
    return kExitOk;
}
