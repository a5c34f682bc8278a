/* tools/folderextract.cpp: sfxpack extract of a folder package: the extractor's own
 * ExtractArchive writes the folder, then its names are made this system's UTF-8. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "platform/seam.h"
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

/* The extraction's subject as this system writes paths: the archive joins a name's parts,
 * and the name to the folder it is written into, with '\' (a lead byte's partner in the
 * archive's code page may be one too, and stays). The package's path is as given. */
std::string SystemSubject(const char *subject, const char *packagePath, const char *folder)
{
    std::string text = subject;
    if (text == packagePath)
        return text;
    size_t from = text.compare(0, strlen(folder), folder) == 0 ? strlen(folder) : 0;
    for (size_t i = from; i < text.size(); ++i) {
        if (SeamIsLeadByte((unsigned char)text[i]) && i + 1 < text.size())
            ++i;
        else if (text[i] == '\\')
            text[i] = kPathSeparator[0];
    }
    return text;
}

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
        Fail(kExtractionFailures[extraction.error],
             SystemSubject(extraction.subject, packagePath, partialPath).c_str());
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
