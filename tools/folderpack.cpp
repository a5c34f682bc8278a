/* tools/folderpack.cpp: the package builder's folder side on Linux: walks a folder,
 * refuses what Windows cannot hold, converts names to one ANSI code page, packs them with
 * liblzma behind the extractor, and reads such payloads back (list, info, extract). */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <iconv.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/pack.h"
#include "platform/seam_posix.h"
#include "tools/folderpack.h"

namespace {

// Packs a folder into an archive behind a copy of the extractor, and lists, describes or extracts
// such payloads. Building passes one vector of Found through Walk, NameAll and Order, in that
// order because each relies on what the one before filled in; PackArchive then writes the entries
// and the result is decoded again before success is reported. Reading starts with Open, takes
// entries from the table with ArchiveNextEntry while Decode draws their bytes from the single
// stream in the same order, and ends with Close. Failures are worded by Complain and come back as
// false or 0.
const unsigned long long kEpochDifference = 116444736000000000ull; /* 1601 to 1970, 100 ns */
// Packing less than 16 MiB in all shows no progress bar.
const unsigned long long kProgressThreshold = 16ull << 20;
const char kInstallerName[] = "Setup.exe";
const char kIniName[] = "Setup.ini";

// The format may hold one or two %s and no other conversion; a second argument it does not use is
// ignored. Names are passed as arguments and never as the format, so a percent sign in one prints
// as it is.
void Complain(const char *format, const std::string &a, const std::string &b = "")
{
    fprintf(stderr, "sfxpack: ");
    fprintf(stderr, format, a.c_str(), b.c_str());
    fputc('\n', stderr);
}

/* One file or folder found below the folder being packed. */
struct Found {
    std::string path;       /* on this system */
    std::string relative;   /* below the folder, '/' between parts, UTF-8 as found */
    std::string name;       /* in the archive: ANSI, '\' between parts */
    bool folder;
    // 32 bits suffice, because Walk refuses files that would not fit.
    unsigned size;
    // In 100 ns units since 1601, as Windows counts file times.
    unsigned long long modified;
    bool readOnly;
    unsigned long long device, inode;   /* as walked: the file packed must be this one */
};

/* ---- Names ---- */

/* ASCII letters to lower case; other bytes as they are. */
std::string FoldAscii(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return text;
}

bool IsAscii(const std::string &text)
{
    // The bytes are read as unsigned: with a signed char, none would ever compare as 0x80 or more.
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

/* Why Windows cannot hold this part of a name, or null. */
const char *WindowsRefuses(const std::string &part)
{
    static const char *const kDevices[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3",
                                           "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
                                           "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6",
                                           "LPT7", "LPT8", "LPT9", "CLOCK$"};
    for (unsigned char c : part) {
        if (c < 0x20 || c == 0x7F)
            return "a control character";
        // strchr would also find a zero byte, at the end of its string, but the test above has
        // already returned for that one.
        if (strchr("<>:\"|?*\\", c))
            return "one of < > : \" | ? * \\";
    }
    // back() needs a part that is not empty, which names from a folder listing are.
    if (part.back() == '.' || part.back() == ' ')
        return "a trailing dot or blank";
    /* A device name stays one with any extension: "CON.txt" opens the console. */
    std::string stem = part.substr(0, part.find('.'));
    // "CON .txt" has the stem "CON ", which still names the device once the blank is gone. The
    // stem is compared whole and without regard to case: "con" is refused, "CONSOLE.txt" is not.
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (const char *device : kDevices)
        if (!strcasecmp(stem.c_str(), device))
            return "a device name";
    return nullptr;
}

/* text converted from one character set to another by iconv; false when a character
 * has no place in the target. */
bool Convert(const std::string &text, const char *from, const char *to, std::string *out)
{
    iconv_t converter = iconv_open(to, from);
    if (converter == (iconv_t)-1)
        return false;
    // Four bytes out for each byte in, since UTF-8 needs no more for a character, and four spare
    // so that empty text has a buffer too.
    std::vector<char> buffer(text.size() * 4 + 4);
    char *in = const_cast<char *>(text.data());
    size_t inLeft = text.size();
    char *outAt = buffer.data();
    size_t outLeft = buffer.size();
    size_t result = iconv(converter, &in, &inLeft, &outAt, &outLeft);
    iconv_close(converter);
    // Fails on an invalid sequence and on a character cut off at the end. *out is assigned only
    // after this, so a failure leaves it alone.
    if (result == (size_t)-1 || inLeft)
        return false;
    out->assign(buffer.data(), outAt);
    return true;
}

/* UTF-8 to the ANSI code page; false when a character has no place in it. */
bool ToCodePage(const std::string &text, unsigned codePage, std::string *out)
{
    char target[32];
    snprintf(target, sizeof target, "CP%u", codePage);
    return Convert(text, "UTF-8", target, out);
}

bool FromCodePage(const std::string &text, unsigned codePage, std::string *out)
{
    // ASCII needs no conversion. Without a code page other bytes have no known meaning: *out still
    // receives them unchanged, but the result is false.
    if (codePage == 0 || IsAscii(text)) {
        *out = text;
        return IsAscii(text);
    }
    char source[32];
    snprintf(source, sizeof source, "CP%u", codePage);
    return Convert(text, source, "UTF-8", out);
}

/* The seam steps names by the ANSI code page's lead bytes: make it the archive's. */
void UseCodePage(unsigned codePage)
{
    SeamPosixSetCodePages(437, codePage == 932 ? 932 : 1252);
}

/* ---- The folder ---- */

bool Walk(const std::string &root, const std::string &relative, std::vector<Found> *found)
{
    // The path relative to the root is what travels down the recursion, as the archive's names are
    // made from it; the root itself has the relative path "".
    std::string folder = relative.empty() ? root : root + "/" + relative;
    DIR *listing = opendir(folder.c_str());
    if (!listing) {
        Complain("cannot list '%s': %s", folder, strerror(errno));
        return false;
    }
    std::vector<std::string> names;
    while (struct dirent *item = readdir(listing))
        if (strcmp(item->d_name, ".") && strcmp(item->d_name, ".."))
            names.push_back(item->d_name);
    // The listing is closed before any subfolder is entered, so deep trees do not pile up open
    // descriptors.
    closedir(listing);
    // readdir's order depends on the file system; sorting makes the walk, and the first complaint,
    // the same for the same folder.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        Found entry;
        entry.relative = relative.empty() ? name : relative + "/" + name;
        entry.path = root + "/" + entry.relative;
        struct stat info;
        // lstat, so that a link is seen as a link and refused rather than packed as its target.
        if (lstat(entry.path.c_str(), &info) != 0) {
            Complain("cannot read '%s': %s", entry.path, strerror(errno));
            return false;
        }
        if (S_ISLNK(info.st_mode)) {
            Complain("'%s' is a symbolic link: a package holds only files and folders", entry.path);
            return false;
        }
        if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
            Complain("'%s' is neither a file nor a folder", entry.path);
            return false;
        }
        // One part is enough to check here: the folders above it passed the same test before they
        // were entered.
        if (const char *why = WindowsRefuses(name)) {
            Complain("'%s': Windows cannot hold this name (%s)", entry.path, why);
            return false;
        }
        // Checked before the size is narrowed to 32 bits below, where a larger one would lose its
        // upper part.
        if (S_ISREG(info.st_mode) && (unsigned long long)info.st_size >= 0xFFFFFFFFull) {
            Complain("'%s' is 4 GiB or larger", entry.path);
            return false;
        }
        entry.folder = S_ISDIR(info.st_mode);
        entry.size = entry.folder ? 0 : (unsigned)info.st_size;
        // The start of the year 2000 is 946684800 s after 1970: 9466848000000000 +
        // 116444736000000000 = 125911584000000000.
        entry.modified = (unsigned long long)info.st_mtim.tv_sec * 10000000ull +
                         (unsigned long long)info.st_mtim.tv_nsec / 100 + kEpochDifference;
        // Only the owner's write bit counts, and a folder is never marked read-only.
        entry.readOnly = !entry.folder && !(info.st_mode & S_IWUSR);
        entry.device = (unsigned long long)info.st_dev;
        entry.inode = (unsigned long long)info.st_ino;
        // A folder is added before its contents are walked, so a parent comes ahead of its
        // children.
        found->push_back(entry);
        if (entry.folder && !Walk(root, entry.relative, found))
            return false;
    }
    return true;
}

/* Archive names for everything found, checked; false after a message. */
bool NameAll(std::vector<Found> *found, unsigned codePage)
{
    // Set before the loop, so that the checks on converted names run under the code page those
    // names are in.
    UseCodePage(codePage);
    for (Found &entry : *found) {
        std::string converted;
        // ASCII reads the same with or without a code page, so only the other names require the
        // option.
        if (IsAscii(entry.relative)) {
            converted = entry.relative;
        } else if (!codePage) {
            Complain("'%s': the name is not ASCII; give --codepage N (932, 1252, ...) to store "
                     "it in that code page", entry.path);
            return false;
        } else if (!ToCodePage(entry.relative, codePage, &converted)) {
            char number[16];
            snprintf(number, sizeof number, "%u", codePage);
            Complain("'%s': the name cannot be written in code page %s", entry.path, number);
            return false;
        }
        // Done on the converted bytes: in code page 932 the second byte of a character is 0x40 or
        // higher, so a '/' (0x2F) is a real separator and not half a character.
        std::replace(converted.begin(), converted.end(), '/', '\\');
        // The limit applies to the bytes of the converted name, not to its characters.
        if (converted.size() > ARCHIVE_NAME_MAX ||
            !ArchiveNameIsSafe((const unsigned char *)converted.data(), (unsigned)converted.size())) {
            Complain("'%s': the name is too long or not a plain relative path", entry.path);
            return false;
        }
        entry.name = converted;
    }
    /* Windows folds case: two names that differ only in it would be one file there. */
    std::vector<std::string> folded;
    for (const Found &entry : *found)
        folded.push_back(FoldAscii(entry.name));
    // Compares every pair, files and folders together, so the folder "Docs" clashes with the file
    // "docs". The work grows with the square of the count: 1000 names make 499500 comparisons.
    for (size_t i = 0; i < folded.size(); i++)
        for (size_t k = i + 1; k < folded.size(); k++)
            if (folded[i] == folded[k]) {
                Complain("'%s' and '%s' differ only in case: Windows holds one of them",
                         (*found)[i].path, (*found)[k].path);
                return false;
            }
    return true;
}

bool IsTop(const Found &entry, const char *name)
{
    // The whole archive name must match, case included: "Setup.exe" does, "sub\Setup.exe" and
    // "setup.exe" do not.
    return entry.name == name;
}

/* What files of a kind share, to lie together in the stream where the compressor finds
 * it: the last part's extension, then the last part, ASCII letters folded. */
std::string KindKey(const std::string &relative)
{
    size_t slash = relative.rfind('/');
    std::string base = FoldAscii(slash == std::string::npos ? relative : relative.substr(slash + 1));
    size_t dot = base.rfind('.');
    // "bin/Core.DLL" gives "dll", a zero byte and "core.dll". The zero byte sorts below all
    // others, so the files of extension "c" come before those of "cpp" and do not mix with them.
    // Names without a dot have an empty extension and sort first.
    return (dot == std::string::npos ? std::string() : base.substr(dot + 1)) + '\0' + base;
}

/* Folders by name; files by extension, then base name, then name (a solid stream packs
 * the libraries of a folder 0.6 % smaller so than in name order); then Setup.exe, then
 * Setup.ini. */
bool Order(std::vector<Found> *found, const std::string &folder)
{
    std::vector<Found> folders, files, last;
    // Both point into *found, so they hold only until it is cleared; the two entries are copied
    // into last before that.
    Found *installer = nullptr, *ini = nullptr;
    for (Found &entry : *found) {
        if (IsTop(entry, kInstallerName) && !entry.folder)
            installer = &entry;
        else if (IsTop(entry, kIniName) && !entry.folder)
            ini = &entry;
        else
            (entry.folder ? folders : files).push_back(entry);
    }
    if (!installer) {
        Complain("'%s' has no %s at its top: the launcher starts that file", folder, kInstallerName);
        return false;
    }
    // A name sorts before any longer one that begins with it, so "a" comes before "a\b" and
    // extraction makes each parent folder first.
    auto byName = [](const Found &a, const Found &b) { return a.name < b.name; };
    auto byKind = [](const Found &a, const Found &b) {
        std::string ka = KindKey(a.relative), kb = KindKey(b.relative);
        // NameAll has ruled out equal names, so no two files tie and the order is fully
        // determined.
        return ka != kb ? ka < kb : a.name < b.name;
    };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byKind);
    /* The launcher waits until both are writable and writes into Setup.ini: never
     * read-only. */
    installer->readOnly = false;
    last.push_back(*installer);
    if (ini) {
        ini->readOnly = false;
        last.push_back(*ini);
    } else {
        // Has no file on disk: the empty path reaches the packer as a null one. Its time of 0 lies
        // before 1970, so extraction leaves the new file's own time.
        Found empty = {"", kIniName, kIniName, false, 0, 0, false, 0, 0};
        last.push_back(empty);
    }
    // Safe only now that folders, files and last hold copies of all the entries.
    found->clear();
    found->insert(found->end(), folders.begin(), folders.end());
    found->insert(found->end(), files.begin(), files.end());
    found->insert(found->end(), last.begin(), last.end());
    return true;
}

/* Opened as the packer opens it: never through a link, never waiting on a pipe. */
bool LooksLikeProgram(const std::string &path)
{
    unsigned char magic[2] = {0, 0};
    // The empty path is that of the Setup.ini made up in Order.
    int descriptor = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat info;
    // The kind is checked on the open descriptor, so the file checked is the file read. A file of
    // fewer than two bytes fails the count below.
    ssize_t n = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) ? read(descriptor, magic, 2) : 0;
    close(descriptor);
    return n == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

struct Bar {
    bool shown;
    // The percentage drawn last, or -1 while nothing has been drawn; BuildFolderPayload uses it to
    // decide whether the bar's line needs ending.
    int last;
};

void ShowBar(void *context, unsigned long long done, unsigned long long total)
{
    Bar *bar = static_cast<Bar *>(context);
    // A total of 0 would divide by zero below.
    if (!bar->shown || !total)
        return;
    int percent = (int)(done * 100 / total);
    // Draws only when the whole percentage changes, however often the packer calls.
    if (percent == bar->last)
        return;
    bar->last = percent;
    // The carriage return draws over the previous bar. The precision sets how many of the 40 marks
    // appear: 50 % shows 20.
    fprintf(stderr, "\r[%-40.*s] %3d%%", percent * 40 / 100,
            "########################################", percent);
    fflush(stderr);
}

// Copies the extractor to the start of the output and fills up with zeros, so that what the packer
// appends begins at a multiple of ARCHIVE_ALIGNMENT.
bool CopyPadded(const char *extractor, FILE *output)
{
    FILE *input = fopen(extractor, "rb");
    if (!input) {
        Complain("cannot read the extractor '%s': %s", extractor, strerror(errno));
        return false;
    }
    unsigned char chunk[65536];
    unsigned long long size = 0;
    size_t n;
    bool ok = true;
    while ((n = fread(chunk, 1, sizeof chunk, input)) > 0) {
        ok = fwrite(chunk, 1, n, output) == n;
        if (!ok)
            break;
        size += n;
    }
    // fread returns 0 at the end and on an error alike, so a read error has to be asked for.
    ok = ok && !ferror(input);
    fclose(input);
    static const unsigned char zeros[ARCHIVE_ALIGNMENT] = {};
    // With an alignment of 512, for instance, 1000 bytes need 24 more. The outer remainder turns a
    // full 512 into 0 when the size is already a multiple.
    size_t pad = (size_t)((ARCHIVE_ALIGNMENT - size % ARCHIVE_ALIGNMENT) % ARCHIVE_ALIGNMENT);
    if (!ok || (pad && fwrite(zeros, 1, pad, output) != pad)) {
        Complain("cannot copy the extractor '%s': %s", extractor, strerror(errno));
        return false;
    }
    return true;
}

/* ---- Reading a payload back ---- */

struct FileInput {
    FILE *file;
    // Packed bytes not yet read from the file; it stops the reading at the end of the stream,
    // whatever follows in the file.
    unsigned left;
    unsigned long long handed;      /* stream bytes given to the decoder */
    // The decoder reads directly from here, and the next refill overwrites it.
    unsigned char buffer[65536];
};

// Gives the decoder its next stretch of packed bytes and returns 1, or returns 0 at the end of the
// stream and on a read error, which look the same to it.
int FillFromFile(void *context, const unsigned char **next, const unsigned char **end)
{
    FileInput *input = static_cast<FileInput *>(context);
    size_t want = std::min<size_t>(sizeof input->buffer, input->left);
    if (!want)
        return 0;
    size_t n = fread(input->buffer, 1, want, input->file);
    if (!n)
        return 0;
    input->left -= (unsigned)n;
    input->handed += n;
    *next = input->buffer;
    *end = input->buffer + n;
    return 1;
}

/* An archive opened for reading: header, table, and the stream ready to decode. */
struct Opened {
    Crc32Table crc;
    ArchiveHeader header;
    unsigned long long offset;
    std::vector<unsigned char> table;
    std::vector<unsigned char> dictionary;
    // Owned, like input, and freed by Close. UnpackInit receives pointers to the header, the
    // dictionary and the input, so an Opened must stay where it is while it decodes.
    UnpackStream *stream;
    FileInput *input;
};

// Copes with an archive opened only in part, where the file or the stream is missing, and leaves
// null pointers so that a second call does nothing.
void Close(Opened *opened)
{
    if (opened->input && opened->input->file)
        fclose(opened->input->file);
    delete opened->stream;
    delete opened->input;
    opened->stream = nullptr;
    opened->input = nullptr;
}

bool Open(const char *payloadPath, Opened *opened, bool withStream)
{
    // Cleared before anything can fail, so that Close has defined pointers to look at.
    opened->stream = nullptr;
    opened->input = nullptr;
    int found = FindArchive(payloadPath, &opened->header, &opened->offset);
    if (found != ARCHIVE_HEADER_SOUND) {
        Complain(found == ARCHIVE_HEADER_NONE ? "'%s' holds no archive"
                                              : "'%s': the archive's header is damaged or of a version, filter, "
                                                "window or code page this sfxpack does not know",
                 payloadPath);
        // Nothing has been acquired yet, so there is nothing to close.
        return false;
    }
    UseCodePage(opened->header.codePage);
    opened->input = new FileInput();
    opened->input->file = fopen(payloadPath, "rb");
    Crc32BuildTable(&opened->crc);
    opened->table.resize(opened->header.tableSize);
    // Each step needs the one before, and the first to fail ends the chain; the table is checked
    // only once it has been read in full.
    if (!opened->input->file ||
        fseeko(opened->input->file, (off_t)(opened->offset + ARCHIVE_HEADER_SIZE), SEEK_SET) != 0 ||
        fread(opened->table.data(), 1, opened->table.size(), opened->input->file) != opened->table.size() ||
        !ArchiveCheckTable(opened->table.data(), &opened->header, &opened->crc)) {
        Complain("'%s': the archive's table is damaged", payloadPath);
        Close(opened);
        return false;
    }
    // Enough for describing the archive. The stream stays null, so Decode and Consumed must not be
    // used on it.
    if (!withStream)
        return true;
    // Reading the table left the file position at the packed stream, so no further seek is needed.
    opened->input->left = opened->header.packedSize;
    opened->dictionary.resize(opened->header.dictionarySize);
    opened->stream = new UnpackStream;
    if (!UnpackInit(opened->stream, &opened->header, opened->dictionary.data(), FillFromFile, opened->input)) {
        Complain("'%s': the archive's stream is damaged", payloadPath);
        Close(opened);
        return false;
    }
    return true;
}

/* Packed bytes the decoder has really consumed. */
unsigned long long Consumed(const Opened *opened)
{
    // What was handed over less what still lies unread in the buffer: 65536 handed with 1536
    // unread makes 64000 consumed.
    return opened->input->handed - (unsigned long long)(opened->stream->lzma.end - opened->stream->lzma.next);
}

std::string Method(const ArchiveHeader &header)
{
    char text[96];
    unsigned lc, lp, pb;
    LzmaSplitProperties((unsigned char)header.properties, &lc, &lp, &pb);
    // A dictionary of 8 MiB with the x86 filter and the usual LZMA properties reads "x86+LZMA:8192
    // KiB lc3 lp0 pb2".
    snprintf(text, sizeof text, "%sLZMA:%u KiB lc%u lp%u pb%u", header.filter == ARCHIVE_FILTER_X86 ? "x86+" : "",
             header.dictionarySize >> 10, lc, lp, pb);
    return text;
}

std::string Shown(const ArchiveEntry &entry, unsigned codePage)
{
    // The name in the table is taken by its length, not up to a terminator. If it cannot be
    // converted its raw bytes are shown, so that a listing does not fail over a name.
    std::string raw((const char *)entry.name, entry.nameLength), shown;
    if (!FromCodePage(raw, codePage, &shown))
        shown = raw;
    return shown;
}

/* Decodes one file's bytes, passing them to output (may be null); its CRC in *crc. */
/* The input the decoder had taken at two points of its output, before and after the last
 * refill of its staging buffer: it decodes up to a buffer ahead of what it hands out, so
 * the input behind a file's last byte is estimated in between, as if each byte of a refill
 * cost the same. */
struct Trail {
    // Output and input positions in the whole stream: the A pair from before the latest refill,
    // the B pair from after it.
    unsigned long long outA, inA, outB, inB;
};

unsigned long long Produced(const Opened *opened)
{
    // Counts what has been decoded, including bytes that still wait in the staging buffer.
    return opened->header.unpackedSize - opened->stream->undecoded;
}

void StartTrail(const Opened *opened, Trail *trail)
{
    // Both points start out equal, which InputBehind treats as no refill so far.
    trail->outA = trail->outB = Produced(opened);
    trail->inA = trail->inB = Consumed(opened);
}

/* The input behind the first `handed` bytes of the stream's output. */
unsigned long long InputBehind(const Trail &trail, unsigned long long handed)
{
    // Also catches two equal points, which would make the division below divide by zero.
    if (handed <= trail.outA || trail.outB <= trail.outA)
        return trail.inA;
    if (handed >= trail.outB)
        return trail.inB;
    // If a refill took the output from 1000 to 5000 and the input from 400 to 1400, the first 2000
    // bytes of output count as 400 + 1000 * 1000 / 4000 = 650 bytes of input.
    return trail.inA + (trail.inB - trail.inA) * (handed - trail.outA) / (trail.outB - trail.outA);
}

/* Decodes the entry's bytes, checking them into *crc and writing them to output (when not
 * null). With a trail, takes the stream one refill at a time and notes each refill. */
bool Decode(Opened *opened, const ArchiveEntry &entry, FILE *output, unsigned *crc, Trail *trail = nullptr)
{
    unsigned char chunk[65536];
    unsigned left = entry.size;
    *crc = 0;
    // An empty file reads nothing and keeps a CRC of 0. Every other file must be read to its end,
    // even when only checked, because the next file's bytes follow in the same stream.
    while (left) {
        UnpackStream *stream = opened->stream;
        unsigned count = std::min<unsigned>(left, sizeof chunk);
        // An empty staging buffer means that the next read has to refill it.
        bool refill = trail && stream->start == stream->ready;
        if (refill) {
            trail->outA = Produced(opened);
            trail->inA = Consumed(opened);
            // A single byte is enough to cause the refill, so the positions can be noted directly
            // before and after it.
            count = 1;
        } else if (trail) {
            // Stops at the end of what is staged, so no refill happens without being noted. The
            // count stays at least 1, as the buffer is not empty here.
            count = std::min(count, stream->ready - stream->start);
        }
        if (!UnpackRead(stream, chunk, count))
            return false;
        if (refill) {
            trail->outB = Produced(opened);
            trail->inB = Consumed(opened);
        }
        *crc = Crc32Update(&opened->crc, *crc, chunk, count);
        if (output && fwrite(chunk, 1, count, output) != count)
            return false;
        left -= count;
    }
    return true;
}

int RemoveOne(const char *path, const struct stat *, int, struct FTW *)
{
    // remove deletes files and empty folders alike; a result other than 0 ends the walk.
    return remove(path);
}

void RemoveTreeNative(const std::string &path)
{
    // Contents come before their folder, which must be empty to be removed, and links are deleted
    // without being followed.
    nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

/* What the extractor holds for decoding: the dictionary, the table, the stream with its
 * staging and the slots of the decoder that runs ahead. */
static unsigned long long DecoderMemory(const ArchiveHeader &header)
{
    // The cast makes the sum 64 bits wide from its first term on.
    return (unsigned long long)header.dictionarySize + header.tableSize + sizeof(UnpackStream) +
           UNPACK_SLOT_COUNT * UNPACK_PIECE_SIZE;
}

int BuildFolderPayload(const FolderOptions *options, const char *payloadPath)
{
    std::vector<Found> found;
    struct stat info;
    std::string folder = options->folder;
    // "out//" becomes "out", while "/" alone is kept. Walk adds its own separator.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // stat follows links, so the folder named by the user may itself be one; links below it are
    // refused.
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        Complain("'%s' is not a folder", folder);
        return 0;
    }
    if (!Walk(folder, "", &found) || !NameAll(&found, options->codePage) || !Order(&found, folder))
        return 0;

    std::vector<PackEntry> entries;
    bool program = false;
    unsigned long long total = 0;
    for (const Found &entry : found) {
        // The entry borrows pointers to found's strings, so found must stay unchanged until
        // PackArchive has returned. A folder, and a Setup.ini without a file, get a null path.
        PackEntry packed = {entry.name.c_str(), entry.folder || entry.path.empty() ? nullptr : entry.path.c_str(),
                            entry.folder ? (unsigned)ARCHIVE_KIND_FOLDER : (unsigned)ARCHIVE_KIND_FILE,
                            entry.readOnly ? (unsigned)ARCHIVE_ATTRIBUTE_READONLY : 0u, entry.size,
                            entry.modified, 0, entry.device, entry.inode};
        entries.push_back(packed);
        total += entry.size;
        // Once one program has been found, no further file is opened to look.
        program = program || (!entry.folder && LooksLikeProgram(entry.path));
    }
    // The bar also needs a terminal on standard error, so redirected output stays free of it.
    Bar bar = {total >= kProgressThreshold && isatty(2), -1};
    // The x86 filter is used only when the folder holds a program and the option does not forbid
    // it.
    PackOptions packOptions = {options->dictionarySize, program && !options->noX86, options->codePage, 9,
                               ShowBar, &bar};
    /* The header records a code page only where a name needs one. */
    bool ascii = true;
    for (const Found &entry : found)
        ascii = ascii && IsAscii(entry.name);
    if (ascii)
        packOptions.codePage = 0;

    /* Created new ("x"): never through an existing file or link of that name. */
    FILE *output = fopen(payloadPath, "wbx");
    if (!output) {
        Complain("cannot create '%s': %s", payloadPath, strerror(errno));
        // Returns without deleting: a file already at that path was not made here.
        return 0;
    }
    ArchiveHeader header;
    char message[512];
    bool ok = CopyPadded(options->extractor, output);
    if (ok && !PackArchive(output, entries.data(), (unsigned)entries.size(), &packOptions, &header,
                           message, sizeof message)) {
        Complain("%s", message);
        ok = false;
    }
    // The bar leaves the cursor on its own line, so the next message needs a new one.
    if (bar.shown && bar.last >= 0)
        fputc('\n', stderr);
    // Buffered bytes may reach the disk only here, so closing can be what fails. It is called
    // whatever ok says, and complains only if nothing did before.
    if (fclose(output) != 0 && ok) {
        Complain("cannot write '%s': %s", payloadPath, strerror(errno));
        ok = false;
    }
    /* Our own decoder has the last word: every file must come back with its CRC-32. */
    Opened opened;
    if (ok && !Open(payloadPath, &opened, true))
        ok = false;
    else if (ok) {
        unsigned offset = 0, crc = 0;
        ArchiveEntry entry;
        for (unsigned i = 0; ok && i < opened.header.entryCount; i++) {
            ArchiveNextEntry(opened.table.data(), opened.header.tableSize, &offset, &entry);
            // Folders have no bytes in the stream. The files are decoded in table order without
            // output, and Decode sets crc before it is compared.
            if (entry.kind == ARCHIVE_KIND_FILE && (!Decode(&opened, entry, nullptr, &crc) || crc != entry.crc)) {
                Complain("the archive just written does not unpack: '%s'", Shown(entry, header.codePage));
                ok = false;
            }
        }
        Close(&opened);
    }
    if (!ok) {
        // The file was created by this call, so a failed build leaves no half-written payload
        // behind.
        remove(payloadPath);
        return 0;
    }
    // The memory is rounded up to whole KiB: 1025 bytes show as 2.
    printf("%s: %u entries, %llu bytes packed into %u (%s), decoder memory %u KiB\n", folder.c_str(),
           header.entryCount, header.unpackedSize, header.packedSize, Method(header).c_str(),
           (unsigned)((DecoderMemory(header) + 1023) >> 10));
    return 1;
}

int PayloadHasArchive(const char *payloadPath)
{
    ArchiveHeader header;
    unsigned long long offset;
    // Passes on FindArchive's own answer, which tells a sound archive, none, and a damaged or
    // unknown one apart: compare it with the ARCHIVE_HEADER constants.
    return FindArchive(payloadPath, &header, &offset);
}

// Decodes the whole stream, both to check each CRC and to learn how much packed input each file
// accounts for.
int ListFolderPayload(const char *payloadPath)
{
    Opened opened;
    if (!Open(payloadPath, &opened, true))
        return 0;
    unsigned offset = 0, crc = 0;
    unsigned long long before = 0, handed = 0;
    ArchiveEntry entry;
    Trail trail;
    StartTrail(&opened, &trail);
    std::string method = Method(opened.header);
    printf("%12s %12s %6s  %-8s %-24s %s\n", "size", "packed", "share", "crc32", "method", "name");
    bool ok = true;
    for (unsigned i = 0; ok && i < opened.header.entryCount; i++) {
        ArchiveNextEntry(opened.table.data(), opened.header.tableSize, &offset, &entry);
        std::string name = Shown(entry, opened.header.codePage);
        if (entry.kind == ARCHIVE_KIND_FOLDER) {
            printf("%12s %12s %6s  %-8s %-24s %s\\\n", "folder", "", "", "", "", name.c_str());
            continue;
        }
        // The loop ends at the first damaged file, after printing its line, since the files behind
        // it need the same stream.
        ok = Decode(&opened, entry, nullptr, &crc, &trail) && crc == entry.crc;
        handed += entry.size;
        // After a failure the trail no longer matches the bytes handed out, so the input really
        // consumed is shown instead.
        unsigned long long now = ok ? InputBehind(trail, handed) : Consumed(&opened);
        // The packed size is the growth since the previous file: 250 bytes for a file of 1000
        // print as 25.0 %. An empty file prints 0.0 rather than dividing by zero.
        printf("%12u %12llu %5.1f%%  %08x %-24s %s%s%s\n", entry.size, now - before,
               entry.size ? 100.0 * (double)(now - before) / entry.size : 0.0, entry.crc, method.c_str(),
               name.c_str(), (entry.attributes & ARCHIVE_ATTRIBUTE_READONLY) ? " (read-only)" : "",
               ok ? "" : "  DAMAGED");
        before = now;
    }
    printf("%u entries, %llu bytes in %u packed (%.1f%%)\n", opened.header.entryCount,
           opened.header.unpackedSize, opened.header.packedSize,
           opened.header.unpackedSize ? 100.0 * opened.header.packedSize / opened.header.unpackedSize : 0.0);
    Close(&opened);
    if (!ok)
        Complain("'%s': the archive's stream is damaged", payloadPath);
    return ok;
}

int DescribeFolderPayload(const char *payloadPath)
{
    Opened opened;
    // Header and table suffice here, so nothing is decoded and damage in the stream goes
    // unnoticed.
    if (!Open(payloadPath, &opened, false))
        return 0;
    unsigned files = 0, folders = 0, offset = 0;
    ArchiveEntry entry;
    for (unsigned i = 0; i < opened.header.entryCount; i++) {
        ArchiveNextEntry(opened.table.data(), opened.header.tableSize, &offset, &entry);
        (entry.kind == ARCHIVE_KIND_FOLDER ? folders : files)++;
    }
    unsigned long long memory = DecoderMemory(opened.header);
    printf("%-18s%llu\n", "archive offset", opened.offset);
    printf("%-18s%u files, %u folders\n", "entries", files, folders);
    printf("%-18s%llu\n", "unpacked size", opened.header.unpackedSize);
    printf("%-18s%u (%.1f%%)\n", "packed size", opened.header.packedSize,
           opened.header.unpackedSize ? 100.0 * opened.header.packedSize / opened.header.unpackedSize : 0.0);
    printf("%-18s%s\n", "method", Method(opened.header).c_str());
    printf("%-18s%u\n", "dictionary", opened.header.dictionarySize);
    printf("%-18s%llu bytes (%.1f MiB): dictionary, table and decoder\n", "extractor memory", memory,
           memory / 1048576.0);
    if (opened.header.codePage)
        printf("%-18s%u\n", "name code page", opened.header.codePage);
    Close(&opened);
    return 1;
}

int ExtractFolderPayload(const char *payloadPath, const char *outputFolder)
{
    struct stat info;
    // lstat also finds a link whose target is gone, which stat would report as absent.
    if (lstat(outputFolder, &info) == 0) {
        Complain("'%s' exists already: give a new folder", outputFolder);
        return 0;
    }
    Opened opened;
    if (!Open(payloadPath, &opened, true))
        return 0;
    // Beside the output folder and so on the same file system, which lets a single rename put the
    // finished folder in place.
    std::string partial = std::string(outputFolder) + ".sfxpack-partial";
    // Leftovers of an interrupted run would make the mkdir below fail.
    RemoveTreeNative(partial);
    bool ok = mkdir(partial.c_str(), 0755) == 0;
    if (!ok)
        Complain("cannot create '%s': %s", partial, strerror(errno));
    unsigned offset = 0, files = 0;
    ArchiveEntry entry;
    for (unsigned i = 0; ok && i < opened.header.entryCount; i++) {
        ArchiveNextEntry(opened.table.data(), opened.header.tableSize, &offset, &entry);
        std::string name;
        if (!FromCodePage(std::string((const char *)entry.name, entry.nameLength), opened.header.codePage, &name)) {
            Complain("'%s': a name is not in the archive's code page", payloadPath);
            ok = false;
            break;
        }
        // Replaced only after conversion to UTF-8: in code page 932 the second byte of a character
        // can equal a backslash, while in UTF-8 all bytes of such characters are 0x80 or higher.
        std::replace(name.begin(), name.end(), '\\', '/');
        std::string path = partial + "/" + name;
        if (entry.kind == ARCHIVE_KIND_FOLDER) {
            // A folder that is already there is accepted.
            ok = mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
            if (!ok)
                Complain("cannot create '%s': %s", path, strerror(errno));
            continue;
        }
        FILE *output = fopen(path.c_str(), "wb");
        unsigned crc = 0;
        if (!output) {
            Complain("cannot create '%s': %s", path, strerror(errno));
            ok = false;
            break;
        }
        bool decoded = Decode(&opened, entry, output, &crc);
        // Closed before either result is judged, so the file is never left open and a late write
        // error is caught.
        bool written = fclose(output) == 0;
        if (!decoded || crc != entry.crc) {
            Complain("'%s': the archive is damaged at '%s'", payloadPath, name);
            ok = false;
        } else if (!written) {
            Complain("cannot write '%s': %s", path, strerror(errno));
            ok = false;
        } else {
            // UTIME_OMIT leaves the access time alone; only the second element, the modification
            // time, is set.
            struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
            // An earlier time would make the unsigned subtraction wrap, so such a file keeps the
            // time of its extraction.
            if (entry.modified >= kEpochDifference) {
                times[1].tv_sec = (time_t)((entry.modified - kEpochDifference) / 10000000ull);
                // The remainder counts 100 ns units: 1234567 of them are 123456700 ns.
                times[1].tv_nsec = (long)((entry.modified - kEpochDifference) % 10000000ull) * 100;
                utimensat(AT_FDCWD, path.c_str(), times, 0);
            }
            if (entry.attributes & ARCHIVE_ATTRIBUTE_READONLY)
                chmod(path.c_str(), 0444);
            files++;
        }
    }
    Close(&opened);
    // Reached with ok only when every entry has been written and its CRC matched, so the output
    // folder never appears half filled.
    if (ok && rename(partial.c_str(), outputFolder) != 0) {
        Complain("cannot rename '%s' into place: %s", partial, strerror(errno));
        ok = false;
    }
    if (!ok) {
        RemoveTreeNative(partial);
        return 0;
    }
    printf("%s: %u files, %llu bytes\n", outputFolder, files, opened.header.unpackedSize);
    return 1;
}

// Looks for the extractor next to the running program, then in the neighbouring win32 folder.
// Returns buffer, or null with the buffer untouched.
const char *FindExtractorBeside(const char *programPath, char *buffer, unsigned size)
{
    char self[PATH_MAX];
    // readlink adds no terminator, so one byte is kept free for the zero set below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string folder;
    if (n > 0) {
        self[n] = 0;
        folder = self;
    } else {
        // Without /proc the path the caller gave has to do; if it has no slash, the current folder
        // is searched.
        folder = programPath;
    }
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : folder.substr(0, slash);
    static const char *const kPlaces[] = {"/extractor.exe", "/../win32/extractor.exe"};
    for (const char *place : kPlaces) {
        std::string candidate = folder + place;
        // The size must be strictly smaller, to leave room for the terminator that memcpy takes
        // along. A path too long for the buffer is passed over like a missing file.
        if (access(candidate.c_str(), R_OK) == 0 && candidate.size() < size) {
            memcpy(buffer, candidate.c_str(), candidate.size() + 1);
            return buffer;
        }
    }
    return nullptr;
}
