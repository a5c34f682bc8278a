/* tools/folderwrite.cpp: sfxpack build --dir: walks the folder, refuses what Windows cannot
 * hold, names everything in one ANSI code page, orders it, and streams the extractor and
 * the archive straight into the package. */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/pack.h"
#include "tools/files.h"
#include "tools/folder.h"
#include "tools/folderfs.h"
#include "tools/inputs.h"
#include "tools/names.h"
#include "tools/package.h"
#include "tools/report.h"

namespace {

const char kInstallerName[] = "Setup.exe";
const char kIniName[] = "Setup.ini";

/* One file or folder found below the folder being packed. */
struct Found {
    std::string path;       /* on this system */
    std::string relative;   /* below the folder, '/' between parts, UTF-8 as found */
    std::string name;       /* in the archive: ANSI, '\' between parts */
    bool folder;
    unsigned size;
    unsigned long long modified;
    bool readOnly;
    unsigned long long device, inode;   /* as walked: the file packed must be this one */
    unsigned likeness = 0;   /* in common with the file before it, in 256ths */
};

/* Walks the folder in name order; times later than `latest` (100 ns units since 1601) are
 * stored as `latest`. */
bool Walk(const std::string &root, const std::string &relative, unsigned long long latest,
          std::vector<Found> *found)
{
    /* relative is UTF-8 (names are ordered and converted by it, alike on every system);
     * root is the folder as this system opens it. */
    std::vector<FolderName> names;
    std::string why;
    if (!ListFolder(root, &names, &why)) {
        Fail("cannot list '%s': %s", root.c_str(), why.c_str());
        return false;
    }
    std::sort(names.begin(), names.end(),
              [](const FolderName &a, const FolderName &b) { return a.utf8 < b.utf8; });
    for (const FolderName &name : names) {
        Found entry;
        FolderItem item;
        entry.relative = relative.empty() ? name.utf8 : relative + "/" + name.utf8;
        entry.path = root + kPathSeparator + name.system;
        const char *path = entry.path.c_str();
        if (!ExamineName(entry.path, &item, &why)) {
            Fail("cannot read '%s': %s", path, why.c_str());
            return false;
        }
        if (item.link) {
            Fail("'%s' is a symbolic link: a package holds only files and folders", path);
            return false;
        }
        if (!item.folder && !item.regular) {
            Fail("'%s' is neither a file nor a folder", path);
            return false;
        }
        if (const char *refused = WindowsRefuses(name.utf8)) {
            Fail("'%s': Windows cannot hold this name (%s)", path, refused);
            return false;
        }
        if (item.regular && item.size >= 0xFFFFFFFFull) {
            Fail("'%s' is 4 GiB or larger", path);
            return false;
        }
        entry.folder = item.folder;
        entry.size = (unsigned)item.size;
        entry.modified = std::min(item.modified, latest);
        entry.readOnly = item.readOnly;
        entry.device = item.device;
        entry.inode = item.inode;
        found->push_back(entry);
        if (entry.folder && !Walk(entry.path, entry.relative, latest, found))
            return false;
    }
    return true;
}

/* Archive names for everything found, checked; false after a message. */
bool NameAll(std::vector<Found> *found, unsigned codePage)
{
    UseCodePage(codePage);
    for (Found &entry : *found) {
        std::string converted;
        if (IsAscii(entry.relative)) {
            converted = entry.relative;
        } else if (!codePage) {
            Fail("'%s': the name is not ASCII; give --codepage N (932, 1252, ...) to store "
                 "it in that code page", entry.path.c_str());
            return false;
        } else if (!ToCodePage(entry.relative, codePage, &converted)) {
            char number[16];
            snprintf(number, sizeof number, "%u", codePage);
            Fail("'%s': the name cannot be written in code page %s", entry.path.c_str(), number);
            return false;
        }
        std::replace(converted.begin(), converted.end(), '/', '\\');
        if (!ArchiveNameIsSafe((const unsigned char *)converted.data(), (unsigned)converted.size())) {
            Fail("'%s': the name is too long or not a plain relative path", entry.path.c_str());
            return false;
        }
        /* The extractor's own limit below its folder, its temporary names included: a
         * longer name could never be unpacked, whatever TMP is. */
        if (!ArchiveNameFits(ARCHIVE_TARGET, (const unsigned char *)converted.data(), (unsigned)converted.size())) {
            Fail("'%s': the name is too long for the extractor (with its folder and a temporary "
                 "name beside each file, a path holds %s bytes at most)", entry.path.c_str(), "259");
            return false;
        }
        entry.name = converted;
    }
    return true;
}

/* Windows folds case, by its own tables in the code page: two names that differ only
 * in it would be one file there. Keyed in a hash table, not compared in pairs. */
bool NoNamesAlike(const std::vector<Found> &found, unsigned codePage)
{
    std::vector<std::string> names;
    for (const Found &entry : found)
        names.push_back(entry.name);
    size_t first, second;
    if (!FindNamesAlike(names, codePage, &first, &second))
        return true;
    Fail("'%s' and '%s' differ only in case: Windows holds one of them",
         found[first].path.empty() ? found[first].name.c_str() : found[first].path.c_str(),
         found[second].path.empty() ? found[second].name.c_str() : found[second].path.c_str());
    return false;
}

/* What files of a kind share, to lie together in the stream where the compressor finds
 * it: the last part's extension, then the last part, ASCII letters folded. */
std::string KindKey(const std::string &relative)
{
    size_t slash = relative.rfind('/');
    std::string base = FoldAscii(slash == std::string::npos ? relative : relative.substr(slash + 1));
    size_t dot = base.rfind('.');
    return (dot == std::string::npos ? std::string() : base.substr(dot + 1)) + '\0' + base;
}

/* Folders by name; files by extension, then base name, then name (a solid stream packs
 * the libraries of a folder 0.6 % smaller so than in name order), then chained by likeness
 * of content from there; then Setup.exe, then Setup.ini, each found whatever its case
 * (Windows opens it so) and kept as it is named. */
bool Order(std::vector<Found> *found, const std::string &folder)
{
    std::vector<Found> folders, files, last;
    Found *installer = nullptr, *ini = nullptr;
    for (Found &entry : *found) {
        if (FoldAscii(entry.name) == FoldAscii(kInstallerName) && !entry.folder)
            installer = &entry;
        else if (FoldAscii(entry.name) == FoldAscii(kIniName) && !entry.folder)
            ini = &entry;
        else
            (entry.folder ? folders : files).push_back(entry);
    }
    if (!installer) {
        Fail("'%s' has no %s at its top: the launcher starts that file", folder.c_str(), kInstallerName);
        return false;
    }
    auto byName = [](const Found &a, const Found &b) { return a.name < b.name; };
    auto byKind = [](const Found &a, const Found &b) {
        std::string ka = KindKey(a.relative), kb = KindKey(b.relative);
        return ka != kb ? ka < kb : a.name < b.name;
    };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byKind);
    std::vector<std::string> paths;
    for (const Found &file : files)
        paths.push_back(file.path);
    std::vector<unsigned> likeness;
    std::vector<size_t> chain = ChainByLikeness(paths, &likeness);
    std::vector<Found> byKindOrder(files);
    for (size_t k = 0; k < chain.size(); k++) {
        files[k] = byKindOrder[chain[k]];
        files[k].likeness = likeness[k];
    }
    /* The launcher waits until both are writable and writes into Setup.ini: never
     * read-only. */
    installer->readOnly = false;
    last.push_back(*installer);
    if (ini) {
        ini->readOnly = false;
        last.push_back(*ini);
    } else {
        Found empty = {"", kIniName, kIniName, false, 0, 0, false, 0, 0};
        last.push_back(empty);
        Tell("'%s' has no %s: an empty one is added, for the launcher to write into", folder.c_str(), kIniName);
    }
    found->clear();
    found->insert(found->end(), folders.begin(), folders.end());
    found->insert(found->end(), files.begin(), files.end());
    found->insert(found->end(), last.begin(), last.end());
    return true;
}

/* The extractor into the package, padded to the archive's alignment. */
bool AppendExtractor(PackageWriter *writer, const char *extractor)
{
    static const unsigned char kZeros[ARCHIVE_ALIGNMENT] = {};
    FILE *input = fopen(extractor, "rb");
    if (!input) {
        Fail("cannot read the extractor '%s': %s", extractor, strerror(errno));
        return false;
    }
    unsigned char chunk[65536];
    size_t n;
    bool ok = true;
    while (ok && (n = fread(chunk, 1, sizeof chunk, input)) > 0)
        ok = PackageAppend(writer, chunk, n);
    if (ok && ferror(input)) {
        Fail("cannot read the extractor '%s': %s", extractor, strerror(errno));
        ok = false;
    }
    fclose(input);
    unsigned long long size = PackagePayloadSize(writer);
    size_t pad = (size_t)((ARCHIVE_ALIGNMENT - size % ARCHIVE_ALIGNMENT) % ARCHIVE_ALIGNMENT);
    return ok && PackageAppend(writer, kZeros, pad);
}

/* The archive writer's output, into the package behind the extractor. */
struct Sink {
    PackageWriter *writer;
    unsigned long long archiveAt;   /* payload offset of the archive's header */
    unsigned long long written;     /* archive bytes so far */
    const ArchiveHeader *header;    /* filled by the writer before its first byte */
    std::vector<unsigned> sizes;    /* the files', for our decoder */
    StreamCheck *check;             /* our decoder, once the stream has begun */
};

/* Into the package; the stream, behind the header and table, to our decoder too. */
int SinkWrite(void *context, const unsigned char *data, size_t size)
{
    Sink *sink = static_cast<Sink *>(context);
    unsigned long long streamAt = ARCHIVE_HEADER_SIZE + sink->header->tableSize;
    unsigned long long end = sink->written + size;
    if (end > streamAt) {
        size_t skip = sink->written < streamAt ? (size_t)(streamAt - sink->written) : 0;
        if (sink->check)   /* started by the first block */
            StreamCheckFeed(sink->check, data + skip, size - skip);
    }
    sink->written = end;
    return PackageAppend(sink->writer, data, size);
}

/* A block's stream begins: our decoder starts it afresh. */
void SinkBlock(void *context, const ArchiveBlock *block, unsigned long long unpackedSize)
{
    Sink *sink = static_cast<Sink *>(context);
    if (!sink->check)
        sink->check = StreamCheckStart(*sink->header, sink->sizes);
    StreamCheckBlock(sink->check, *block, unpackedSize);
}

int SinkRewrite(void *context, unsigned long long at, const unsigned char *data, size_t size)
{
    Sink *sink = static_cast<Sink *>(context);
    return PackageRewrite(sink->writer, sink->archiveAt + at, data, size);
}

void ShowProgress(void *context, unsigned long long done, unsigned long long total)
{
    (void)total;
    ProgressShow(static_cast<Progress *>(context), done);
}

/* The archive of what was found, streamed into the package; false after a message. */
bool AppendArchive(PackageWriter *writer, const std::vector<Found> &found, const FolderOptions *folder,
                   ArchiveHeader *header)
{
    std::vector<PackEntry> entries;
    bool program = false, ascii = true;
    unsigned long long total = 0;
    for (const Found &entry : found) {
        /* The empty Setup.ini added has no file of its own. */
        PackEntry packed = {entry.name.c_str(), entry.folder || entry.path.empty() ? nullptr : entry.path.c_str(),
                            entry.folder ? (unsigned)ARCHIVE_KIND_FOLDER : (unsigned)ARCHIVE_KIND_FILE,
                            entry.readOnly ? (unsigned)ARCHIVE_ATTRIBUTE_READONLY : 0u, entry.size,
                            entry.modified, 0, entry.device, entry.inode,
                            entry.folder ? 0u : ProgramMachine(entry.path.c_str()), entry.likeness};
        entries.push_back(packed);
        total += entry.size;
        program = program || packed.machine;
        ascii = ascii && IsAscii(entry.name);
    }
    Progress progress;
    ProgressStart(&progress, "packing", total);
    /* The header records a code page only where a name needs one. */
    PackOptions options = {folder->dictionarySize, program, ascii ? 0 : folder->codePage, 9, ShowProgress,
                           &progress, folder->blockSize, folder->threads,
                           folder->progress ? (unsigned)ARCHIVE_FLAG_PROGRESS : 0u};
    /* Folders first, Setup.exe and Setup.ini last, the chain of files between. */
    size_t folders = (size_t)std::count_if(found.begin(), found.end(), [](const Found &f) { return f.folder; });
    std::vector<size_t> order = OpenChain(&entries, folders, entries.size() - 2, &options);
    Sink sink = {writer, PackagePayloadSize(writer), 0, header, {}, nullptr};
    for (size_t i : order)
        if (!found[i].folder)
            sink.sizes.push_back(found[i].size);
    PackSink packSink = {SinkWrite, SinkRewrite, &sink, SinkBlock};
    char message[512];
    bool ok = PackArchiveTo(&packSink, entries.data(), (unsigned)entries.size(), &options, header,
                            message, sizeof message);
    ProgressEnd(&progress);
    if (!ok && !writer->failed)
        Fail("%s", message);
    /* Our own decoder has the last word on the stream: every file must come back. */
    std::vector<unsigned> crcs;
    std::vector<const Found *> files;
    for (size_t i = 0; i < found.size(); ++i)
        if (!found[order[i]].folder) {
            crcs.push_back(entries[i].crc);
            files.push_back(&found[order[i]]);
        }
    size_t bad = 0;
    if (!sink.check)
        sink.check = StreamCheckStart(*header, {});
    if (!StreamCheckFinish(sink.check, crcs, &bad) && ok) {
        Fail("the archive just written does not unpack: '%s'", files[bad]->path.c_str());
        ok = false;
    }
    return ok;
}

}  // namespace

int BuildFolder(FolderOptions *options, const char *stubPath, const ImageIdentity *identity, const char *outputPath,
                const char *program)
{
    char extractor[4096];
    std::vector<Found> found;
    if (!(options->extractor = ChooseExtractor(options->extractor, stubPath, program, extractor, sizeof extractor)))
        return kExitFailed;
    std::string folder = options->folder;
    /* Named in messages with this system's separator, as its files are. */
    std::replace(folder.begin(), folder.end(), '/', kPathSeparator[0]);
    while (folder.size() > 1 && folder.back() == kPathSeparator[0])
        folder.pop_back();
    if (!IsFolder(folder)) {
        Fail("'%s' is not a folder", folder.c_str());
        return kExitFailed;
    }
    unsigned long long latest;
    if (!LatestTime(&latest))
        return kExitFailed;
    const char *inputs[3] = {stubPath, options->extractor, options->folder};
    PackageWriter writer;
    PackageReading reading;
    ArchiveHeader header;
    if (!PackageStart(&writer, stubPath, identity, outputPath, folder.c_str(), inputs, 3))
        return kExitFailed;
    char machine[32];
    Note("stub '%s': a program for %s", stubPath, MachineName(writer.machine, machine, sizeof machine));
    Note("extractor '%s'", options->extractor);
    if (writer.machine != FileMachine(options->extractor)) {
        Fail("extractor '%s' is not for the stub's machine: such a package cannot run", options->extractor);
        PackageAbandon(&writer);
        return kExitFailed;
    }
    bool ok = AppendExtractor(&writer, options->extractor) && Walk(folder, "", latest, &found) &&
              NameAll(&found, options->codePage) && NoNamesAlike(found, options->codePage) &&
              Order(&found, folder);
    if (ok)
        Note("'%s': %s entries to pack", folder.c_str(), std::to_string(found.size()).c_str());
    ok = ok && AppendArchive(&writer, found, options, &header);
    /* The package read back once, by the launcher's reader; our decoder checked the
     * archive's stream as it was written. */
    if (!ok || !PackageFinish(&writer, &reading) || !PackagePlace(&writer)) {
        PackageAbandon(&writer);
        return kExitFailed;
    }
    Note("'%s' read back sound", outputPath);
    if (ReportLevel() == kReportQuiet)
        return kExitOk;
    /* Every block is packed alike. */
    ArchiveBlock first = {0, 0, PACK_DEFAULT_PROPERTIES, header.filter};
    printf("%s: %u entries, %llu bytes packed into %u (%s), decoder memory %u KiB\n", folder.c_str(),
           header.entryCount, header.unpackedSize, header.packedSize, ArchiveMethod(header, &first).c_str(),
           (unsigned)((DecoderMemory(header, UnpackWindowSize(&header)) + 1023) >> 10));
    printf("%s: image %u bytes, payload %u bytes, total %u bytes\n", outputPath,
           reading.separatorOffset, reading.copied, reading.storedLength);
    return kExitOk;
}
