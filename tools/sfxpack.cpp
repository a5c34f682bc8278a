/* tools/sfxpack.cpp: the package builder's command line: each command's options from one
 * table, and which command runs: a package of a folder or of a plain payload. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "container/container.h"
#include "tools/build.h"
#include "tools/files.h"
#include "tools/folder.h"
#include "tools/inspect.h"
#include "tools/package.h"
#include "tools/report.h"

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
    "smaller of the content's size and 8 MiB: the extractor allocates exactly that.\n";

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

enum Command { kBuild = 1, kList = 2, kVerify = 4, kInfo = 8, kExtract = 16 };
static const unsigned kReading = kVerify | kInfo | kExtract;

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

/* What an option takes: nothing (a flag set to 1), a text, or a number in a range that is
 * a multiple of `step`. */
enum OptionKind { kFlag, kText, kNumber };

typedef struct Option {
    const char *name;
    const char *shortName;     /* or null */
    unsigned commands;         /* Command bits of the commands that take it */
    int kind;
    size_t field;              /* where it goes in Arguments */
    unsigned long minimum, maximum, step;
    const char *refusal;       /* for a number out of range: the message, %s the value */
    int (*accepts)(unsigned);  /* a number's further check, or null */
} Option;

static const Option kOptions[] = {
    {"--stub", 0, kBuild, kText, offsetof(Arguments, stub), 0, 0, 0, 0, 0},
    {"--payload", 0, kBuild, kText, offsetof(Arguments, payload), 0, 0, 0, 0, 0},
    {"--output", "-o", kBuild | kExtract, kText, offsetof(Arguments, output), 0, 0, 0, 0, 0},
    {"--dir", 0, kBuild, kText, offsetof(Arguments, folder.folder), 0, 0, 0, 0, 0},
    {"--extractor", 0, kBuild, kText, offsetof(Arguments, folder.extractor), 0, 0, 0, 0, 0},
    {"--codepage", 0, kBuild, kNumber, offsetof(Arguments, folder.codePage), 1, 65535, 1,
     "option --codepage needs one of Windows' ANSI code pages (874, 932, 936, 949, 950, "
     "1250 to 1258), not '%s'", ArchiveCodePageIsKnown},
    {"--dict-size", 0, kBuild, kNumber, offsetof(Arguments, folder.dictionarySize), 4096,
     ARCHIVE_MAX_DICTIONARY, 1, "option --dict-size needs a number in range, not '%s'", 0},
    {"--read-size", 0, kReading, kNumber, offsetof(Arguments, readSize), PACKAGE_BLOCK_SIZE,
     64ul << 20, PACKAGE_BLOCK_SIZE, "--read-size wants a multiple of 256 up to 64 MiB, not '%s'", 0},
    {"--plain", 0, kReading, kFlag, offsetof(Arguments, plain), 0, 0, 0, 0, 0},
};

static const Option *FindOption(const char *word)
{
    for (const Option &option : kOptions)
        if (!strcmp(word, option.name) || (option.shortName && !strcmp(word, option.shortName)))
            return &option;
    return 0;
}

/* Puts the option's value in its field; 0 after a message. */
static int TakeOption(const Option *option, const char *word, const char *value, Arguments *arguments)
{
    char *field = (char *)arguments + option->field;
    if (option->kind == kFlag) {
        *(int *)field = 1;
        return 1;
    }
    if (!value) {
        Fail("option %s needs a value", word);
        return 0;
    }
    if (option->kind == kText) {
        *(const char **)field = value;
        return 1;
    }
    char *end = 0;
    unsigned long number = strtoul(value, &end, 10);
    if (!*value || *end || *value == '-' || number < option->minimum || number > option->maximum ||
        number % option->step || (option->accepts && !option->accepts((unsigned)number))) {
        Fail(option->refusal, value);
        return 0;
    }
    *(unsigned *)field = (unsigned)number;
    return 1;
}

/* Reads the options after the command; 0 (after a message) on a usage error. */
static int ParseArguments(int argc, char **argv, unsigned command, Arguments *arguments)
{
    for (int i = 2; i < argc; ++i) {
        const char *word = argv[i];
        if (!strcmp(word, "--help") || !strcmp(word, "-h")) {
            arguments->help = 1;
            return 1;
        }
        const Option *option = FindOption(word);
        if (option && !(option->commands & command)) {
            Fail("%s takes no option %s", argv[1], word);
            return 0;
        }
        if (option) {
            const char *value = option->kind != kFlag && i + 1 < argc ? argv[++i] : 0;
            if (!TakeOption(option, word, value, arguments))
                return 0;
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

/* The command's help: on standard output when asked for, otherwise (a usage error) on
 * standard error with exit code 2. */
static int Help(const char *text, const char *more, int asked)
{
    fputs(text, asked ? stdout : stderr);
    fputs(more, asked ? stdout : stderr);
    return asked ? kExitOk : kExitUsage;
}

typedef struct CommandEntry {
    const char *name;
    unsigned bit;
    const char *help;
    const char *more;          /* the reading options' help, for the commands that read */
} CommandEntry;

static const CommandEntry kCommands[] = {
    {"build", kBuild, kBuildHelp, ""},
    {"list", kList, kListHelp, ""},
    {"verify", kVerify, kVerifyHelp, kReadOptions},
    {"info", kInfo, kInfoHelp, kReadOptions},
    {"extract", kExtract, kExtractHelp, kReadOptions},
};

/* Runs the command with its arguments read and complete. */
static int Run(unsigned command, Arguments *arguments, const char *program)
{
    unsigned barred = arguments->plain ? CPU_PATH_ALL : 0;
    switch (command) {
    case kBuild:
        if (arguments->folder.folder)
            return BuildFolder(&arguments->folder, arguments->stub, arguments->output, program);
        return Build(arguments->stub, arguments->payload, arguments->output);
    case kList:
        return List(arguments->package);
    case kVerify:
        return Verify(arguments->package, arguments->readSize, barred);
    case kInfo: {
        int result = Info(arguments->package, arguments->readSize, barred);
        /* A sound package's archive, if it carries one, after its own figures. */
        if (result == kExitOk && HoldsFolder(arguments->package))
            result = DescribeFolder(arguments->package);
        return result;
    }
    default:
        /* The archive's header is looked for first: it lies near the start, so a package
         * of another payload is not read through twice; a faulty package, or one that is
         * no regular file, is left to the payload's extraction, which says what is wrong. */
        if (FileKind(arguments->package) == kKindRegular && HoldsFolder(arguments->package) &&
            PackageSound(arguments->package, 1))
            return ExtractFolder(arguments->package, arguments->output);
        return Extract(arguments->package, arguments->output, arguments->readSize, barred);
    }
}

/* The options every run of the command needs. */
static int Complete(unsigned command, const Arguments *arguments)
{
    if (command == kBuild)
        return arguments->stub && arguments->output && !arguments->package &&
               !arguments->payload != !arguments->folder.folder;
    if (command == kExtract)
        return arguments->package && arguments->output;
    return arguments->package != 0;
}

int main(int argc, char **argv)
{
    Arguments arguments;
    const char *command = argc > 1 ? argv[1] : "";

    memset(&arguments, 0, sizeof arguments);
    arguments.readSize = kDefaultReadSize;
    CatchInterrupts();
    if (!strcmp(command, "--help") || !strcmp(command, "-h") || !strcmp(command, "help")) {
        fputs(kUsage, stdout);
        return kExitOk;
    }
    for (const CommandEntry &entry : kCommands) {
        if (strcmp(command, entry.name))
            continue;
        if (!ParseArguments(argc, argv, entry.bit, &arguments))
            return Help(entry.help, entry.more, 0);
        if (arguments.help)
            return Help(entry.help, entry.more, 1);
        if (!Complete(entry.bit, &arguments))
            return Help(entry.help, entry.more, 0);
        return Run(entry.bit, &arguments, argv[0]);
    }
    if (command[0])
        Fail("unknown command '%s'", command);
    return Usage(kUsage);
}
