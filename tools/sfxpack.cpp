/* tools/sfxpack.cpp: the package builder's command line: builds a package from a launcher
 * stub and a payload, and verifies, describes and extracts packages with the launcher's
 * own reader; messages and the progress bar. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "container/container.h"
#include "image/image.h"
#include "tools/files.h"
#include "tools/folderpack.h"
#include "tools/sfxpack.h"

static const unsigned long long kProgressThreshold = 16ull << 20; /* bar only for large payloads */

void Fail(const char *format, const char *a, const char *b)
{
    fprintf(stderr, "%s: ", kProgram);
    fprintf(stderr, format, a, b);
    fputc('\n', stderr);
}

/* size: what the operation will roughly handle, to decide whether a bar is worth it. */
void ProgressStart(Progress *progress, unsigned long long size)
{
    progress->shown = size >= kProgressThreshold && StandardErrorIsTerminal();
    progress->lastPercent = -1;
}

void ProgressShow(Progress *progress, unsigned long long done, unsigned long long total)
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

void ProgressEnd(Progress *progress)
{
    if (progress->shown && progress->lastPercent >= 0)
        fputc('\n', stderr);
}

static const char kUsage[] =
    "usage: sfxpack build --stub LAUNCHER --payload PAYLOAD -o PACKAGE\n"
    "       sfxpack build --stub LAUNCHER --dir FOLDER [--extractor EXE] [--codepage N]\n"
    "                     [--dict-size BYTES] -o PACKAGE\n"
    "       (either with [--icon FILE.ico] [--version-info KEY=VALUE]...\n"
    "                    [--execution-level LEVEL] [--notice TEXT])\n"
    "       sfxpack list PACKAGE\n"
    "       sfxpack verify PACKAGE\n"
    "       sfxpack info PACKAGE\n"
    "       sfxpack extract PACKAGE -o PAYLOAD\n"
    "       sfxpack COMMAND --help\n"
    "Exit codes: 0 done, 1 package faulty or operation failed, 2 usage.\n";

static const char kBuildHelp[] =
    "usage: sfxpack build --stub LAUNCHER --payload PAYLOAD -o PACKAGE\n"
    "Writes LAUNCHER padded with zeros to a multiple of 256 bytes, the separator block\n"
    "(total length, checksum and the integrity record's CRC-32), then PAYLOAD unchanged\n"
    "(a file or a pipe). The package is written beside PACKAGE under a new name and takes\n"
    "its place only when complete and read back sound; an interrupt removes it. Refuses a\n"
    "stub that already holds a separator block or is already signed (sign the package), a\n"
    "package of 4 GiB or more, an unreadable input and an output that is one of the inputs\n"
    "or not a regular file.\n"
    "With --dir, the payload is the extractor (found beside sfxpack, or --extractor) carrying\n"
    "an archive of FOLDER, which must hold Setup.exe at its top (an empty Setup.ini is added\n"
    "when it has none). Names must be ASCII unless --codepage N (932, 1252, ...) says which\n"
    "ANSI code page to store them in; names Windows cannot hold and symbolic links are\n"
    "refused. --dict-size (bytes, 4096 or more) sets the decoder's window, default the\n"
    "smaller of the content's size and 8 MiB: the extractor allocates exactly that.\n"
    "The publisher's identity, written into the package's image (all optional):\n"
    "  --icon FILE.ico           the package's icon: every image of the file (up to 256 px,\n"
    "                            PNG ones too) in place of the launcher's\n"
    "  --version-info KEY=VALUE  a version resource (repeatable); keys CompanyName,\n"
    "                            FileDescription, FileVersion, LegalCopyright,\n"
    "                            OriginalFilename, ProductName, ProductVersion, Comments;\n"
    "                            the two versions are 1 to 4 dotted numbers up to 65535\n"
    "  --execution-level LEVEL   a manifest: asInvoker, highestAvailable or\n"
    "                            requireAdministrator, supported Windows Vista to 11\n"
    "  --notice TEXT             the progress window's last line, in the code page of\n"
    "                            --codepage (default 1252), at most 40 bytes there\n";

static const char kReadOptions[] =
    "  --read-size BYTES  read the package in chunks of BYTES (a multiple of 256; default\n"
    "                     1048576, as the launcher does). Results are the same for every\n"
    "                     size.\n"
    "  --plain            sum without MMX, SSE2 or (V)PCLMULQDQ, as on a processor that lacks\n"
    "                     them; the same results (info shows the processor path taken).\n";

static const char kVerifyHelp[] =
    "usage: sfxpack verify [--read-size BYTES] [--plain] PACKAGE\n"
    "Checks PACKAGE with the launcher's own reader: separator block, stored length and\n"
    "checksum (the integrity record's CRC-32 where there is one). Says what is wrong and\n"
    "which error the launcher would show; for a signed package, where its certificate table\n"
    "is, and that nothing else lies past the stored length. Exit code 0 only for a sound\n"
    "package.\n";

static const char kInfoHelp[] =
    "usage: sfxpack info [--read-size BYTES] [--plain] PACKAGE\n"
    "Prints the image size, separator offset, payload size, stored total length, bytes past\n"
    "it, the stored and computed checksums (hex), the integrity record, the processor path\n"
    "the launcher's reader took on this machine (plain, or mmx, sse2, pclmul joined by +)\n"
    "and the certificate table. Exit code 1 for a faulty package.\n";

static const char kExtractHelp[] =
    "usage: sfxpack extract [--read-size BYTES] [--plain] PACKAGE -o PAYLOAD\n"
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
    int plain;
    int help;
    const char *notice;        /* as given, for its message */
    int identityGiven;
    ImageIdentity identity;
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
        if (!strcmp(word, "--plain")) {
            arguments->plain = 1;
            continue;
        }
        if (!strcmp(word, "--icon") || !strcmp(word, "--version-info") ||
            !strcmp(word, "--execution-level") || !strcmp(word, "--notice")) {
            if (i + 1 == argc) {
                Fail("option %s needs a value", word);
                return 0;
            }
            if (word[2] == 'n')
                arguments->notice = argv[i + 1];
            arguments->identityGiven = 1;
            if (!IdentityOption(&arguments->identity, word, argv[++i]))
                return 0;
            continue;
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
            if (!end || *end || !value || value > (1536ul << 20) || (word[2] == 'd' && value < 4096)) {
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
    Arguments arguments = { { 0, 0, 0, 0, 0 }, 0, 0, 0, 0, kDefaultReadSize, 0, 0, 0, 0, ImageIdentity() };
    arguments.identity.hasNotice = false;
    const char *command = argc > 1 ? argv[1] : "";

    CatchInterrupts();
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
        if (!CheckNotice(&arguments.identity, arguments.notice, arguments.folder.codePage))
            return kExitUsage;
        const ImageIdentity *identity = arguments.identityGiven ? &arguments.identity : 0;
        if (arguments.folder.folder)
            return BuildFromFolder(&arguments.folder, arguments.stub, arguments.output, argv[0], identity);
        return Build(arguments.stub, arguments.payload, arguments.output, identity);
    }
    if (!strcmp(command, "list")) {
        if (!ParseArguments(argc, argv, &arguments) || (!arguments.package && !arguments.help) ||
            arguments.identityGiven)
            return Usage(kListHelp);
        if (arguments.help) {
            fputs(kListHelp, stdout);
            return kExitOk;
        }
        return List(arguments.package);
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
        if (!arguments.package || arguments.stub || arguments.payload || arguments.identityGiven ||
            (extract ? !arguments.output : arguments.output != 0)) {
            fputs(help, stderr);
            return Usage(kReadOptions);
        }
        unsigned barred = arguments.plain ? CPU_PATH_ALL : 0;
        if (extract)
            return Extract(arguments.package, arguments.output, arguments.readSize, barred);
        if (!strcmp(command, "info"))
            return Info(arguments.package, arguments.readSize, barred);
        return Verify(arguments.package, arguments.readSize, barred);
    }
    if (command[0])
        Fail("unknown command '%s'", command);
    return Usage(kUsage);
}
