/* tools/sfxpack.cpp: the package builder: builds a package from a launcher stub and a
 * payload, and verifies, describes and extracts packages with the launcher's own reader. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "container/container.h"
#include "launcher/launcher.h"
#include "platform/sink_capture.h"
#include "tools/folderpack.h"

/* ---- The few things the two systems do differently ---- */

#ifdef _WIN32
#include <io.h>
#include <windows.h>

static int StandardErrorIsTerminal(void)
{
    return _isatty(2);
}

/* Length of a file by name; 0 when it cannot be read. */
static int FileSize(const char *path, unsigned long long *size)
{
    struct _stati64 info;
    if (_stati64(path, &info) != 0 || !(info.st_mode & _S_IFREG))
        return 0;
    *size = (unsigned long long)info.st_size;
    return 1;
}

/* Full path with the case folded, so two spellings of one file compare equal. */
static int ResolvePath(const char *path, char *resolved, size_t size)
{
    if (!_fullpath(resolved, path, size))
        return 0;
    CharLowerA(resolved);
    return 1;
}

/* Volume and file index of an existing file; 0 when it cannot be opened. */
static int FileIdentity(const char *path, BY_HANDLE_FILE_INFORMATION *info)
{
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0);
    int known;

    if (file == INVALID_HANDLE_VALUE)
        return 0;
    known = GetFileInformationByHandle(file, info) != 0;
    CloseHandle(file);
    return known;
}

/* 1 when both names reach one existing file: hard links and short (8.3) names, which
 * the full path does not unfold. */
static int SameExistingFile(const char *a, const char *b)
{
    BY_HANDLE_FILE_INFORMATION first, second;
    return FileIdentity(a, &first) && FileIdentity(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

static int ReplaceFile(const char *from, const char *to)
{
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 1;
    errno = GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_SHARING_VIOLATION
                ? EACCES : EIO;
    return 0;
}
#else
#include <limits.h>
#include <unistd.h>

static int StandardErrorIsTerminal(void)
{
    return isatty(2);
}

static int FileSize(const char *path, unsigned long long *size)
{
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    *size = (unsigned long long)info.st_size;
    return 1;
}

/* The real path of the file, or, when it does not exist yet, of its folder joined with
 * its name. */
static int ResolvePath(const char *path, char *resolved, size_t size)
{
    char folder[PATH_MAX];
    char real[PATH_MAX];
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;

    if (realpath(path, real))
        return snprintf(resolved, size, "%s", real) < (int)size;
    if (slash) {
        if ((size_t)(slash - path) >= sizeof folder)
            return 0;
        memcpy(folder, path, (size_t)(slash - path));
        folder[slash - path] = 0;
        if (!folder[0])
            strcpy(folder, "/");
    } else {
        strcpy(folder, ".");
    }
    if (!realpath(folder, real))
        return 0;
    return snprintf(resolved, size, "%s/%s", strcmp(real, "/") ? real : "", name) < (int)size;
}

/* 1 when both names reach one existing file (hard links). */
static int SameExistingFile(const char *a, const char *b)
{
    struct stat first, second;
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

static int ReplaceFile(const char *from, const char *to)
{
    return rename(from, to) == 0;
}
#endif

/* ---- Messages and progress ---- */

static const char kProgram[] = "sfxpack";
static const unsigned long long kPackageLimit = 0xFFFFFFFFull;   /* the stored length is u32 */
static const unsigned long long kProgressThreshold = 16ull << 20; /* bar only for large payloads */
static const unsigned kChunkSize = 64 * 1024;                    /* builder's stdio chunk */
static const unsigned kDefaultReadSize = 64 * 1024;              /* reader's buffer, see --help */

enum { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

static void Fail(const char *format, const char *a, const char *b = "")
{
    fprintf(stderr, "%s: ", kProgram);
    fprintf(stderr, format, a, b);
    fputc('\n', stderr);
}

typedef struct Progress {
    int shown;                 /* drawing at all */
    int lastPercent;
} Progress;

/* size: what the operation will roughly handle, to decide whether a bar is worth it. */
static void ProgressStart(Progress *progress, unsigned long long size)
{
    progress->shown = size >= kProgressThreshold && StandardErrorIsTerminal();
    progress->lastPercent = -1;
}

static void ProgressShow(Progress *progress, unsigned long long done, unsigned long long total)
{
    const int width = 40;
    int percent, filled, i;

    if (!progress->shown || total == 0)
        return;
    percent = (int)(done * 100 / total);
    if (percent > 100)
        percent = 100;
    if (percent == progress->lastPercent)
        return;
    progress->lastPercent = percent;
    filled = percent * width / 100;
    fputs("\r[", stderr);
    for (i = 0; i < width; ++i)
        fputc(i < filled ? '#' : '.', stderr);
    fprintf(stderr, "] %3d%%", percent);
    fflush(stderr);
}

static void ProgressEnd(Progress *progress)
{
    if (progress->shown && progress->lastPercent >= 0)
        fputc('\n', stderr);
}

static void ProgressFromReader(void *context, unsigned copied, unsigned remaining)
{
    ProgressShow((Progress *)context, copied, (unsigned long long)copied + remaining);
}

static void PrintChecksum(const char *label, const PackageChecksum *sum)
{
    printf("%-18s", label);
    for (unsigned j = 0; j < CHECKSUM_SIZE; ++j)
        printf("%02x", sum->column[j]);
    printf("\n");
}

/* Builds "<path>.sfxpack-partial": the file written before it is renamed into place. */
static int PartialPath(const char *path, char *partial, size_t size)
{
    return snprintf(partial, size, "%s.sfxpack-partial", path) < (int)size;
}

/* ---- The launcher's reader ---- */

/* One pass of the launcher's reader over packagePath; payload to outputPath if given. */
static int Inspect(const char *packagePath, const char *outputPath, unsigned readSize,
                   PackageReading *reading)
{
    unsigned long long fileSize = 0;
    Progress progress;
    int sound;

    memset(reading, 0, sizeof *reading);
    reading->readBuffer = readSize > PACKAGE_BLOCK_SIZE ? (unsigned char *)malloc(readSize) : 0;
    reading->readBufferSize = reading->readBuffer ? readSize : 0;
    FileSize(packagePath, &fileSize);
    ProgressStart(&progress, fileSize);
    reading->progress = ProgressFromReader;
    reading->progressContext = &progress;
    SinkReset();
    sound = ReadPackage(outputPath, packagePath, reading);
    ProgressEnd(&progress);
    free(reading->readBuffer);
    reading->readBuffer = 0;
    return sound;
}

/* ---- build ---- */

/* The open files of a build and their names, for the messages. */
typedef struct BuildFiles {
    FILE *stub;
    FILE *payload;
    FILE *output;
    const char *stubPath;
    const char *payloadPath;
    const char *outputPath;
} BuildFiles;

/* Reads up to size bytes; 0 (after a message) when the read fails. */
static int ReadChunk(FILE *file, const char *path, unsigned char *chunk, size_t size, size_t *count)
{
    *count = fread(chunk, 1, size, file);
    if (!ferror(file))
        return 1;
    Fail("cannot read '%s': %s", path, strerror(errno));
    return 0;
}

static int WriteChunk(BuildFiles *files, const unsigned char *chunk, size_t count)
{
    if (count == 0 || fwrite(chunk, 1, count, files->output) == count)
        return 1;
    Fail("cannot write '%s': %s", files->outputPath, strerror(errno));
    return 0;
}

/* Copies the stub, padded with zeros to a multiple of 256, checking every block for a
 * separator block and adding it to the checksum. Sets *imageSize. */
static int CopyStub(BuildFiles *files, PackageChecksum *sum, unsigned long long *imageSize)
{
    unsigned char chunk[kChunkSize];
    char separator[SEPARATOR_BUFFER_SIZE];
    unsigned long long size = 0;
    size_t count = 0;

    JoinSeparatorText(separator);
    do {
        if (!ReadChunk(files->stub, files->stubPath, chunk, sizeof chunk, &count))
            return 0;
        size_t padded = (count + PACKAGE_BLOCK_SIZE - 1) / PACKAGE_BLOCK_SIZE * PACKAGE_BLOCK_SIZE;
        memset(chunk + count, 0, padded - count);
        for (size_t at = 0; at < padded; at += PACKAGE_BLOCK_SIZE) {
            if (IsSeparatorBlock(chunk + at, PACKAGE_BLOCK_SIZE, separator)) {
                char offset[32];
                snprintf(offset, sizeof offset, "%llu", size + at);
                Fail("stub '%s' already holds a separator block at offset %s", files->stubPath,
                     offset);
                return 0;
            }
        }
        size += padded;
        if (size + PACKAGE_BLOCK_SIZE > kPackageLimit) {
            Fail("package would reach 4 GiB: stub '%s' is too large", files->stubPath);
            return 0;
        }
        ChecksumAdd(sum, chunk, (unsigned)padded);
        if (!WriteChunk(files, chunk, padded))
            return 0;
    } while (count == sizeof chunk);
    *imageSize = size;
    return 1;
}

/* Copies the payload unchanged, adding its whole 16-byte groups to the checksum (every
 * read but the last fills the chunk, a multiple of 16). Sets *payloadSize. */
static int CopyPayload(BuildFiles *files, unsigned long long imageSize, PackageChecksum *sum,
                       unsigned long long *payloadSize, unsigned long long payloadGuess,
                       Progress *progress)
{
    unsigned char chunk[kChunkSize];
    unsigned long long size = 0;
    size_t count = 0;

    do {
        if (!ReadChunk(files->payload, files->payloadPath, chunk, sizeof chunk, &count))
            return 0;
        size += count;
        if (imageSize + PACKAGE_BLOCK_SIZE + size > kPackageLimit) {
            Fail("package would reach 4 GiB: payload '%s' is too large", files->payloadPath);
            return 0;
        }
        ChecksumAdd(sum, chunk, (unsigned)count);
        if (!WriteChunk(files, chunk, count))
            return 0;
        ProgressShow(progress, size, payloadGuess);
    } while (count == sizeof chunk);
    *payloadSize = size;
    return 1;
}

/* Writes the whole package to the open output: stub, a zero block in the separator's
 * place, payload, then the filled separator block over the zero one. 1 when complete,
 * otherwise 0 after a message. */
static int WritePackage(BuildFiles *files, unsigned long long payloadGuess)
{
    unsigned char block[PACKAGE_BLOCK_SIZE];
    PackageChecksum sum;
    unsigned long long imageSize = 0, payloadSize = 0;
    Progress progress;
    fpos_t separatorAt;
    int ok;

    ChecksumReset(&sum);
    memset(block, 0, sizeof block);
    ProgressStart(&progress, payloadGuess);
    ok = CopyStub(files, &sum, &imageSize) && fgetpos(files->output, &separatorAt) == 0 &&
         WriteChunk(files, block, sizeof block) &&
         CopyPayload(files, imageSize, &sum, &payloadSize, payloadGuess, &progress);
    ProgressEnd(&progress);
    if (!ok)
        return 0;
    FillSeparatorBlock(block, (unsigned)(imageSize + PACKAGE_BLOCK_SIZE + payloadSize), &sum);
    if (fsetpos(files->output, &separatorAt) != 0) {
        Fail("cannot write '%s': %s", files->outputPath, strerror(errno));
        return 0;
    }
    return WriteChunk(files, block, sizeof block);
}

/* 1 when path names a readable regular file; otherwise 0 after a message. */
static int CheckInput(const char *path, unsigned long long *size)
{
    FILE *file = fopen(path, "rb");

    if (!file) {
        Fail("cannot read '%s': %s", path, strerror(errno));
        return 0;
    }
    fclose(file);
    if (!FileSize(path, size)) {
        Fail("cannot read '%s': %s", path, "not a regular file");
        return 0;
    }
    return 1;
}

/* 1 when outputPath names neither input, by resolved path or (where the system tells) as
 * the same file; otherwise 0 after a message. */
static int CheckOutputDistinct(const char *outputPath, const char *const *inputs, int count)
{
    char resolvedOutput[4096], resolvedInput[4096];

    if (!ResolvePath(outputPath, resolvedOutput, sizeof resolvedOutput)) {
        Fail("cannot use output '%s': %s", outputPath, strerror(errno));
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        if ((ResolvePath(inputs[i], resolvedInput, sizeof resolvedInput) &&
             strcmp(resolvedInput, resolvedOutput) == 0) ||
            SameExistingFile(inputs[i], outputPath)) {
            Fail("output '%s' is the input '%s'", outputPath, inputs[i]);
            return 0;
        }
    }
    return 1;
}

static int Build(const char *stubPath, const char *payloadPath, const char *outputPath)
{
    char partialPath[4096];
    const char *const inputs[2] = { stubPath, payloadPath };
    BuildFiles files = { 0, 0, 0, stubPath, payloadPath, partialPath };
    PackageReading reading;
    unsigned long long stubSize = 0, payloadSize = 0;
    int built = 0;

    if (!CheckInput(stubPath, &stubSize) || !CheckInput(payloadPath, &payloadSize) ||
        !CheckOutputDistinct(outputPath, inputs, 2))
        return kExitFailed;
    /* Refused at once when the sizes tell; the copy checks again as it counts. */
    if ((stubSize + PACKAGE_BLOCK_SIZE - 1) / PACKAGE_BLOCK_SIZE * PACKAGE_BLOCK_SIZE +
            PACKAGE_BLOCK_SIZE + payloadSize > kPackageLimit) {
        Fail("package would reach 4 GiB: '%s' and '%s' are too large together", stubPath,
             payloadPath);
        return kExitFailed;
    }
    if (!PartialPath(outputPath, partialPath, sizeof partialPath)) {
        Fail("output path '%s' is too long", outputPath);
        return kExitFailed;
    }

    if (!(files.stub = fopen(stubPath, "rb")))
        Fail("cannot read '%s': %s", stubPath, strerror(errno));
    else if (!(files.payload = fopen(payloadPath, "rb")))
        Fail("cannot read '%s': %s", payloadPath, strerror(errno));
    else if (!(files.output = fopen(partialPath, "wb")))
        Fail("cannot create '%s': %s", partialPath, strerror(errno));
    else
        built = WritePackage(&files, payloadSize);
    if (files.stub)
        fclose(files.stub);
    if (files.payload)
        fclose(files.payload);
    if (files.output && fclose(files.output) != 0 && built) {
        Fail("cannot write '%s': %s", partialPath, strerror(errno));
        built = 0;
    }

    /* The launcher's own reader has the last word before the package takes its place. */
    if (built) {
        built = Inspect(partialPath, 0, kDefaultReadSize, &reading);
        if (!built)
            Fail("the package just built does not read back (%s): '%s'", SinkCaptured()->code,
                 partialPath);
    }
    if (built && !ReplaceFile(partialPath, outputPath)) {
        Fail("cannot rename '%s' into place: %s", partialPath, strerror(errno));
        built = 0;
    }
    if (!built) {
        remove(partialPath);
        return kExitFailed;
    }
    printf("%s: image %u bytes, payload %u bytes, total %u bytes\n", outputPath,
           reading.separatorOffset, reading.copied, reading.storedLength);
    return kExitOk;
}

/* ---- verify, info, extract ---- */

enum { kExitUnhandled = -1 };
static int DescribeArchive(const char *packagePath);
static int ExtractArchiveFolder(const char *packagePath, const char *outputPath);

/* What is wrong, in words, then the launcher's own report on one line. */
static void Explain(const char *packagePath, const PackageReading *reading)
{
    unsigned long long fileSize = 0;
    unsigned long long end = (unsigned long long)reading->separatorOffset + PACKAGE_BLOCK_SIZE;
    const CapturedReport *report = SinkCaptured();

    FileSize(packagePath, &fileSize);
    printf("%s: ", packagePath);
    switch (reading->error) {
    case ER2300:
        printf("cannot be opened for reading\n");
        break;
    case ER2301:
        printf("the payload file cannot be created\n");
        break;
    case ER2302:
        printf("no separator block at any multiple of 256 in its %llu bytes\n", fileSize);
        break;
    case ER2303:
        printf("the payload could not be written completely (%u bytes read)\n", reading->copied);
        break;
    case ER2304:
        if (reading->separatorBytes < PACKAGE_BLOCK_SIZE)
            printf("the file ends inside the separator block at offset %u, after %u of its "
                   "256 bytes\n", reading->separatorOffset, reading->separatorBytes);
        else if (reading->storedLength < end)
            printf("the stored total length %u is smaller than the end of the separator block "
                   "(%llu)\n", reading->storedLength, end);
        else
            printf("the file is %llu bytes, %u short of its stored total length %u\n", fileSize,
                   reading->remaining, reading->storedLength);
        break;
    case ER2305:
        printf("checksum differs\n");
        PrintChecksum("  stored", &reading->storedChecksum);
        PrintChecksum("  computed", &reading->computedChecksum);
        break;
    default:
        printf("unexpected failure\n");
        break;
    }
    printf("launcher would show %s: ", report->code);
    for (const char *c = report->text; *c; ++c)
        putchar(*c == '\n' ? ' ' : *c);
    printf("\n");
}

static int Verify(const char *packagePath, unsigned readSize)
{
    PackageReading reading;

    if (!Inspect(packagePath, 0, readSize, &reading)) {
        Explain(packagePath, &reading);
        return kExitFailed;
    }
    printf("%s: sound package: image %u bytes, payload %u bytes\n", packagePath,
           reading.separatorOffset, reading.copied);
    return kExitOk;
}

static int Info(const char *packagePath, unsigned readSize)
{
    PackageReading reading;
    unsigned long long fileSize = 0;
    int sound = Inspect(packagePath, 0, readSize, &reading);

    if (!sound && reading.error == ER2300) {
        Explain(packagePath, &reading);
        return kExitFailed;
    }
    FileSize(packagePath, &fileSize);
    printf("%-18s%s\n", "package", packagePath);
    printf("%-18s%llu\n", "file size", fileSize);
    if (reading.separatorFound) {
        unsigned long long end = (unsigned long long)reading.separatorOffset + PACKAGE_BLOCK_SIZE;
        printf("%-18s%u\n", "image size", reading.separatorOffset);
        printf("%-18s%u (0x%x)\n", "separator offset", reading.separatorOffset,
               reading.separatorOffset);
        if (reading.storedLength >= end)
            printf("%-18s%llu\n", "payload size", reading.storedLength - end);
        else
            printf("%-18s%s\n", "payload size", "none: stored length before the payload");
        printf("%-18s%u\n", "stored length", reading.storedLength);
        if (fileSize >= reading.storedLength)
            printf("%-18s%llu\n", "bytes past it", fileSize - reading.storedLength);
        else
            printf("%-18s%s\n", "bytes past it", "none: the file is shorter");
        PrintChecksum("stored checksum", &reading.storedChecksum);
        PrintChecksum("computed checksum", &reading.computedChecksum);
    } else {
        printf("%-18s%s\n", "separator offset", "none");
    }
    if (sound) {
        printf("%-18s%s\n", "state", "sound");
        return DescribeArchive(packagePath);
    }
    Explain(packagePath, &reading);
    return kExitFailed;
}

static int Extract(const char *packagePath, const char *outputPath, unsigned readSize)
{
    int folder = ExtractArchiveFolder(packagePath, outputPath);
    if (folder != kExitUnhandled)
        return folder;
    char partialPath[4096];
    PackageReading reading;

    if (!CheckOutputDistinct(outputPath, &packagePath, 1))
        return kExitFailed;
    if (!PartialPath(outputPath, partialPath, sizeof partialPath)) {
        Fail("output path '%s' is too long", outputPath);
        return kExitFailed;
    }
    /* The reader writes the payload before the checksum is known; only a sound one takes
     * the output's place. */
    if (!Inspect(packagePath, partialPath, readSize, &reading)) {
        remove(partialPath);
        Explain(packagePath, &reading);
        return kExitFailed;
    }
    if (!ReplaceFile(partialPath, outputPath)) {
        Fail("cannot rename '%s' into place: %s", partialPath, strerror(errno));
        remove(partialPath);
        return kExitFailed;
    }
    printf("%s: %u bytes of payload\n", outputPath, reading.copied);
    return kExitOk;
}

/* ---- Packages of a folder (tools/folderpack.cpp) ---- */

/* 1 when the package is sound by the launcher's own reader; 0 after a message unless
 * quiet. The folder side then reads the archive in the package itself: it lies at a
 * multiple of 256 bytes there too, behind the padded stub and the padded extractor. */
static int SoundPackage(const char *packagePath, int quiet = 0)
{
    PackageReading reading;
    if (Inspect(packagePath, 0, kDefaultReadSize, &reading))
        return 1;
    if (!quiet)
        Explain(packagePath, &reading);
    return 0;
}

static int BuildFromFolder(FolderOptions *folder, const char *stubPath, const char *outputPath,
                           const char *program)
{
    char payload[4096], extractor[4096];
    if (!folder->extractor && !(folder->extractor = FindExtractorBeside(program, extractor, sizeof extractor))) {
        Fail("no extractor.exe beside %s: give --extractor %s", kProgram, "EXTRACTOR");
        return kExitFailed;
    }
    if (snprintf(payload, sizeof payload, "%s.sfxpack-payload", outputPath) >= (int)sizeof payload) {
        Fail("output path '%s' is too long", outputPath);
        return kExitFailed;
    }
    if (!BuildFolderPayload(folder, payload))
        return kExitFailed;
    int result = Build(stubPath, payload, outputPath);
    remove(payload);
    return result;
}

static int ListPackage(const char *packagePath)
{
    if (!SoundPackage(packagePath))
        return kExitFailed;
    if (!PayloadHasArchive(packagePath)) {
        Fail("'%s' carries no folder: its payload is a program of its own", packagePath);
        return kExitFailed;
    }
    return ListFolderPayload(packagePath) ? kExitOk : kExitFailed;
}

/* After info's own figures, a sound package's archive, if it carries one. */
static int DescribeArchive(const char *packagePath)
{
    return !PayloadHasArchive(packagePath) || DescribeFolderPayload(packagePath) ? kExitOk : kExitFailed;
}

/* kExitUnhandled when the package is faulty or its payload is not our extractor with an
 * archive: the payload's own extraction then speaks. */
static int ExtractArchiveFolder(const char *packagePath, const char *outputPath)
{
    if (!SoundPackage(packagePath, 1) || !PayloadHasArchive(packagePath))
        return kExitUnhandled;
    return ExtractFolderPayload(packagePath, outputPath) ? kExitOk : kExitFailed;
}

/* ---- Command line ---- */

static const char kUsage[] =
    "usage: sfxpack build --stub LAUNCHER --payload PAYLOAD -o PACKAGE\n"
    "       sfxpack build --stub LAUNCHER --dir FOLDER [--extractor EXE] [--codepage N]\n"
    "                     [--dict-size BYTES] -o PACKAGE\n"
    "       sfxpack list PACKAGE\n"
    "       sfxpack verify PACKAGE\n"
    "       sfxpack info PACKAGE\n"
    "       sfxpack extract PACKAGE -o PAYLOAD\n"
    "       sfxpack COMMAND --help\n"
    "Exit codes: 0 done, 1 package faulty or operation failed, 2 usage.\n";

static const char kBuildHelp[] =
    "usage: sfxpack build --stub LAUNCHER --payload PAYLOAD -o PACKAGE\n"
    "Writes LAUNCHER padded with zeros to a multiple of 256 bytes, the separator block\n"
    "(total length and checksum), then PAYLOAD unchanged. The package is written beside\n"
    "PACKAGE and takes its place only when complete and read back sound. Refuses a stub that\n"
    "already holds a separator block, a package of 4 GiB or more, an unreadable input and an\n"
    "output that is one of the inputs.\n"
    "With --dir, the payload is the extractor (found beside sfxpack, or --extractor) carrying\n"
    "an archive of FOLDER, which must hold Setup.exe at its top (an empty Setup.ini is added\n"
    "when it has none). Names must be ASCII unless --codepage N (932, 1252, ...) says which\n"
    "ANSI code page to store them in; names Windows cannot hold and symbolic links are\n"
    "refused. --dict-size (bytes, 4096 or more) sets the decoder's window, default the\n"
    "smaller of the content's size and 8 MiB: the extractor allocates exactly that.\n";

static const char kReadOptions[] =
    "  --read-size BYTES  read the package in chunks of BYTES (a multiple of 256; default\n"
    "                     65536, as the launcher does), taken apart into 256-byte pieces.\n"
    "                     Results are the same for every size.\n";

static const char kVerifyHelp[] =
    "usage: sfxpack verify [--read-size BYTES] PACKAGE\n"
    "Checks PACKAGE with the launcher's own reader: separator block, stored length and\n"
    "checksum. Says what is wrong and which error the launcher would show. Exit code 0 only\n"
    "for a sound package.\n";

static const char kInfoHelp[] =
    "usage: sfxpack info [--read-size BYTES] PACKAGE\n"
    "Prints the image size, separator offset, payload size, stored total length, bytes past\n"
    "it, and the stored and computed checksums (hex). Exit code 1 for a faulty package.\n";

static const char kExtractHelp[] =
    "usage: sfxpack extract [--read-size BYTES] PACKAGE -o PAYLOAD\n"
    "Writes the payload through the launcher's extraction; PAYLOAD is replaced only when the\n"
    "package is sound. When the payload is our extractor with its archive, the folder is\n"
    "unpacked instead, into PAYLOAD as a new folder.\n";

static const char kListHelp[] =
    "usage: sfxpack list PACKAGE\n"
    "Lists the folder a package built with --dir carries: each file's size, its packed share\n"
    "of the solid stream, CRC-32, method and name. Exit code 1 when it is damaged.\n";

typedef struct Arguments {
    FolderOptions folder;
    const char *stub;
    const char *payload;
    const char *output;
    const char *package;
    unsigned readSize;
    int help;
} Arguments;

/* Reads the options after the command; 0 (after a message) on a usage error. */
static int ParseArguments(int argc, char **argv, Arguments *arguments)
{
    for (int i = 2; i < argc; ++i) {
        const char *word = argv[i];
        const char **target = 0;
        if (!strcmp(word, "--help") || !strcmp(word, "-h")) {
            arguments->help = 1;
            return 1;
        }
        if (!strcmp(word, "--stub"))
            target = &arguments->stub;
        else if (!strcmp(word, "--payload"))
            target = &arguments->payload;
        else if (!strcmp(word, "-o") || !strcmp(word, "--output"))
            target = &arguments->output;
        else if (!strcmp(word, "--dir"))
            target = &arguments->folder.folder;
        else if (!strcmp(word, "--extractor"))
            target = &arguments->folder.extractor;
        if (!strcmp(word, "--codepage") || !strcmp(word, "--dict-size")) {
            char *end = 0;
            unsigned long value = i + 1 < argc ? strtoul(argv[i + 1], &end, 10) : 0;
            if (!end || *end || !value || value > (1536ul << 20) ||
                (word[2] == 'd' && value < 4096)) {
                Fail("option %s needs a number in range, not '%s'", word, i + 1 < argc ? argv[i + 1] : "");
                return 0;
            }
            *(word[2] == 'c' ? &arguments->folder.codePage : &arguments->folder.dictionarySize) = (unsigned)value;
            ++i;
            continue;
        }
        if (target || !strcmp(word, "--read-size")) {
            if (i + 1 == argc) {
                Fail("option %s needs a value", word);
                return 0;
            }
            ++i;
            if (target) {
                *target = argv[i];
                continue;
            }
            char *end = 0;
            unsigned long size = strtoul(argv[i], &end, 10);
            if (*end || size < PACKAGE_BLOCK_SIZE || size % PACKAGE_BLOCK_SIZE || size > (64ul << 20)) {
                Fail("--read-size wants a multiple of 256 up to 64 MiB, not '%s'", argv[i]);
                return 0;
            }
            arguments->readSize = (unsigned)size;
            continue;
        }
        if (word[0] == '-' && word[1]) {
            Fail("unknown option '%s'", word);
            return 0;
        }
        if (arguments->package) {
            Fail("one package only: '%s' and '%s'", arguments->package, word);
            return 0;
        }
        arguments->package = word;
    }
    return 1;
}

static int Usage(const char *text)
{
    fputs(text, stderr);
    return kExitUsage;
}

int main(int argc, char **argv)
{
    Arguments arguments = { { 0, 0, 0, 0, 0 }, 0, 0, 0, 0, kDefaultReadSize, 0 };
    const char *command = argc > 1 ? argv[1] : "";

    if (!strcmp(command, "--help") || !strcmp(command, "-h") || !strcmp(command, "help")) {
        fputs(kUsage, stdout);
        return kExitOk;
    }
    if (!strcmp(command, "build")) {
        if (!ParseArguments(argc, argv, &arguments))
            return Usage(kBuildHelp);
        if (arguments.help) {
            fputs(kBuildHelp, stdout);
            return kExitOk;
        }
        if (!arguments.stub || !arguments.output || arguments.package ||
            !arguments.payload == !arguments.folder.folder)
            return Usage(kBuildHelp);
        if (arguments.folder.folder)
            return BuildFromFolder(&arguments.folder, arguments.stub, arguments.output, argv[0]);
        return Build(arguments.stub, arguments.payload, arguments.output);
    }
    if (!strcmp(command, "list")) {
        if (!ParseArguments(argc, argv, &arguments) || !arguments.package)
            return Usage(kListHelp);
        if (arguments.help) {
            fputs(kListHelp, stdout);
            return kExitOk;
        }
        return ListPackage(arguments.package);
    }
    if (!strcmp(command, "verify") || !strcmp(command, "info") || !strcmp(command, "extract")) {
        int extract = !strcmp(command, "extract");
        const char *help = extract ? kExtractHelp : !strcmp(command, "info") ? kInfoHelp : kVerifyHelp;
        if (!ParseArguments(argc, argv, &arguments)) {
            fputs(help, stderr);
            return Usage(kReadOptions);
        }
        if (arguments.help) {
            fputs(help, stdout);
            fputs(kReadOptions, stdout);
            return kExitOk;
        }
        if (!arguments.package || arguments.stub || arguments.payload ||
            (extract ? !arguments.output : arguments.output != 0)) {
            fputs(help, stderr);
            return Usage(kReadOptions);
        }
        if (extract)
            return Extract(arguments.package, arguments.output, arguments.readSize);
        if (!strcmp(command, "info"))
            return Info(arguments.package, arguments.readSize);
        return Verify(arguments.package, arguments.readSize);
    }
    if (command[0])
        Fail("unknown command '%s'", command);
    return Usage(kUsage);
}
