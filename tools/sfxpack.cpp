/* tools/sfxpack.cpp: the package builder's command line: builds a package from a launcher
 * stub and a payload, and verifies, describes and extracts packages with the launcher's
 * own reader; messages and the progress bar. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "container/container.h"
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
    "                     [--dict-size BYTES] [--block-size BYTES] [--threads N]\n"
    "                     [--progress] -o PACKAGE\n"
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
    "smaller of the content's size and 8 MiB: each of the extractor's decoding threads\n"
    "allocates that (or what its largest block unpacks to, when less). BYTES may end in K,\n"
    "M or G.\n"
    "The files are packed in blocks of whole files, each decoded on a thread of its own:\n"
    "--block-size closes a block once it holds BYTES (default: one block up to eight\n"
    "dictionaries' worth, then an even number of blocks of four or more), --threads N packs\n"
    "N blocks at once (default: one per processor; the package's bytes do not depend on\n"
    "it). --progress makes the extractor report the share of bytes written, which the\n"
    "launcher shows as a bar in its window.\n";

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
        if (!strcmp(word, "--plain") || !strcmp(word, "--progress")) {
            *(word[3] == 'l' ? &arguments->plain : &arguments->folder.progress) = 1;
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
        if (!strcmp(word, "--codepage") || !strcmp(word, "--dict-size") || !strcmp(word, "--threads") ||
            !strcmp(word, "--block-size")) {
            char *end = 0;
            unsigned long long value = i + 1 < argc ? strtoull(argv[i + 1], &end, 10) : 0;
            /* Sizes may end in K, M or G. */
            const char *suffixes = "KMG";
            const char *suffix = end && *end && word[3] != 'o' && word[3] != 'h' ? strchr(suffixes, *end) : 0;
            if (suffix && end[1] == 0) {
                value <<= 10 * (suffix - suffixes + 1);
                ++end;
            }
            unsigned long long most = word[2] == 't' ? 64 : word[2] == 'b' ? 0xFFFFFFFFull : 1536ull << 20;
            if (!end || *end || !value || value > most || (word[2] != 't' && word[2] != 'c' && value < 4096)) {
                Fail("option %s needs a number in range, not '%s'", word, i + 1 < argc ? argv[i + 1] : "");
                return 0;
            }
            if (word[2] == 'b')
                arguments->folder.blockSize = value;
            else
                *(word[2] == 'c' ? &arguments->folder.codePage
                  : word[2] == 'd' ? &arguments->folder.dictionarySize : &arguments->folder.threads) = (unsigned)value;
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
    Arguments arguments = { { 0, 0, 0, 0, 0, 0, 0, 0 }, 0, 0, 0, 0, kDefaultReadSize, 0, 0 };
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
        if (arguments.folder.folder)
            return BuildFromFolder(&arguments.folder, arguments.stub, arguments.output, argv[0]);
        return Build(arguments.stub, arguments.payload, arguments.output);
    }
    if (!strcmp(command, "list")) {
        if (!ParseArguments(argc, argv, &arguments) || (!arguments.package && !arguments.help))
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
        if (!arguments.package || arguments.stub || arguments.payload ||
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
