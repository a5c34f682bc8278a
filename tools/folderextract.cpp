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
#include "tools/outputs.h"
#include "tools/report.h"

namespace {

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
    /* The partial folder has a free name and is made new here: only what this run made
     * is ever removed, on a failure or an interrupt. */
    char partialPath[4096];
    if (!ChooseFreePath(outputFolder, ".sfxpack-partial", &packagePath, 1, partialPath, sizeof partialPath))
        return kExitFailed;
    std::string partial = partialPath;
    std::string why;
    if (!MakeNewFolder(partial, &why)) {
        Fail("cannot create '%s': %s", partialPath, why.c_str());
        return kExitFailed;
    }
    WatchFolder(kWatchPartial, partialPath);
    ArchiveExtraction extraction = {};
    bool ok = ExtractArchive(packagePath, partialPath, &extraction);
    if (!ok)
        Fail(kExtractionFailures[extraction.error], extraction.subject);
    ok = ok && ArchiveNamesToUtf8(partial, table.data(), header);
    if (ok && !RenameNew(partial, outputFolder, &why)) {
        Fail("cannot rename '%s' into place: %s", partialPath, why.c_str());
        ok = false;
    }
    if (!ok)
        RemoveTree(partial);
    WatchFolder(kWatchPartial, 0);
    if (!ok)
        return kExitFailed;
    if (ReportLevel() != kReportQuiet)
        printf("%s: %u files, %llu bytes\n", outputFolder, extraction.filesWritten, extraction.header.unpackedSize);
    return kExitOk;
}
