/* tools/sfxpack.cpp: the package builder's command line: each command's options from one
 * table, and which command runs: a package of a folder or of a plain payload. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "container/container.h"
#include "image/image.h"
#include "tools/build.h"
#include "tools/files.h"
#include "tools/folder.h"
#include "tools/identity.h"
#include "tools/inspect.h"
#include "tools/json.h"
#include "tools/outputs.h"
#include "tools/package.h"
#include "tools/report.h"
#include "tools/usage.h"

#ifndef SFXPACK_VERSION
#define SFXPACK_VERSION "unknown"
#endif

enum Command { kBuild = 1, kList = 2, kVerify = 4, kInfo = 8, kExtract = 16 };
static const unsigned kReading = kVerify | kInfo | kExtract;
static const unsigned kEvery = kBuild | kList | kReading;

typedef struct Arguments {
    FolderOptions folder;
    const char *stub;
    const char *payload;
    const char *output;
    const char *package;
    unsigned readSize;
    int plain;
    int quiet;
    int verbose;
    int json;
    int help;
    IdentityOptions *identity; /* the identity options, read when the build runs */
    const char *icon;          /* the icon file, an input the output may not be */
} Arguments;

/* What an option takes: nothing (a flag set to 1), a text, a number in a range that is a
 * multiple of `step`, or such a number of bytes, which may end in K, M or G (KiB, MiB,
 * GiB); or a part of the publisher's identity. */
enum OptionKind { kFlag, kText, kNumber, kBytes, kIdentity };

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
    {"--dict-size", 0, kBuild, kBytes, offsetof(Arguments, folder.dictionarySize), 4096,
     ARCHIVE_MAX_DICTIONARY, 1, "option --dict-size needs a number of bytes from 4096 to 1536M, not '%s'", 0},
    {"--block-size", 0, kBuild, kBytes, offsetof(Arguments, folder.blockSize), 4096, 0xFFFFFFFFul, 1,
     "option --block-size needs a number of bytes from 4096 to 4294967295, not '%s'", 0},
    {"--threads", 0, kBuild, kNumber, offsetof(Arguments, folder.threads), 1, 64, 1,
     "option --threads needs a number from 1 to 64, not '%s'", 0},
    {"--progress", 0, kBuild, kFlag, offsetof(Arguments, folder.progress), 0, 0, 0, 0, 0},
    {"--read-size", 0, kReading, kBytes, offsetof(Arguments, readSize), PACKAGE_BLOCK_SIZE,
     64ul << 20, PACKAGE_BLOCK_SIZE, "--read-size wants a multiple of 256 up to 64 MiB, not '%s'", 0},
    {"--plain", 0, kReading, kFlag, offsetof(Arguments, plain), 0, 0, 0, 0, 0},
    {"--json", 0, kList | kVerify | kInfo, kFlag, offsetof(Arguments, json), 0, 0, 0, 0, 0},
    {"--quiet", "-q", kEvery, kFlag, offsetof(Arguments, quiet), 0, 0, 0, 0, 0},
    {"--verbose", "-v", kEvery, kFlag, offsetof(Arguments, verbose), 0, 0, 0, 0, 0},
    {"--icon", 0, kBuild, kIdentity, 0, 0, 0, 0, 0, 0},
    {"--version-info", 0, kBuild, kIdentity, 0, 0, 0, 0, 0, 0},
    {"--execution-level", 0, kBuild, kIdentity, 0, 0, 0, 0, 0, 0},
    {"--notice", 0, kBuild, kIdentity, 0, 0, 0, 0, 0, 0},
};

static_assert(ARCHIVE_MAX_DICTIONARY == 1536u << 20, "--dict-size's refusal names the largest window");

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
    if (option->kind == kIdentity) {
        if (!strcmp(option->name, "--icon"))
            arguments->icon = value;
        IdentityOption(arguments->identity, option->name, value);
        return 1;
    }
    if (option->kind == kText) {
        *(const char **)field = value;
        return 1;
    }
    char *end = 0;
    unsigned long long number = strtoull(value, &end, 10);
    int shift = 0;
    if (option->kind == kBytes && *end && !end[1] && strchr("KkMmGg", *end)) {
        shift = *end == 'K' || *end == 'k' ? 10 : *end == 'M' || *end == 'm' ? 20 : 30;
        ++end;
    }
    int overflow = number > (~0ull >> shift);
    number <<= shift;
    if (!*value || *end || *value == '-' || overflow || number < option->minimum ||
        number > option->maximum || number % option->step ||
        (option->accepts && !option->accepts((unsigned)number))) {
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

static void PrintSynopsis(const char *text);

/* The command's help on standard output when asked for; otherwise (a usage error, said
 * already) its synopsis on standard error, with exit code 2. */
static int Help(const char *name, const char *text, const char *more, int asked)
{
    if (!asked) {
        PrintSynopsis(text);
        fprintf(stderr, "(%s %s --help tells more)\n", kProgram, name);
        return kExitUsage;
    }
    fputs(text, stdout);
    fputs(more, stdout);
    return kExitOk;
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
static int Run(unsigned command, Arguments *arguments, const char *program, Json *json)
{
    unsigned barred = arguments->plain ? CPU_PATH_ALL : 0;
    switch (command) {
    case kBuild:
    {
        /* Before anything is read or written: the same refusal from every system's build. */
        const char *const inputs[] = {arguments->stub, arguments->payload, arguments->folder.extractor,
                                      arguments->icon, arguments->folder.folder};
        if (!CheckBuildOutput(arguments->output, inputs, 5, arguments->folder.folder))
            return kExitFailed;
        ImageIdentity read;
        if (!ReadIdentity(arguments->identity, arguments->folder.codePage, &read))
            return kExitFailed;
        const ImageIdentity *identity = arguments->identity->given.empty() ? 0 : &read;
        if (arguments->folder.folder)
            return BuildFolder(&arguments->folder, arguments->stub, identity, arguments->output, program);
        return Build(arguments->stub, identity, arguments->payload, arguments->output);
    }
    case kList:
        return List(arguments->package, json);
    case kVerify:
        return Verify(arguments->package, arguments->readSize, barred, json);
    case kInfo: {
        int result = Info(arguments->package, arguments->readSize, barred, json);
        if (result == kExitOk && !json)
            DescribeIdentity(arguments->package);
        /* A sound package's archive, if it carries one, after its own figures. */
        if (result == kExitOk && HoldsFolder(arguments->package))
            result = DescribeFolder(arguments->package, json);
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

/* The command with --json: one document on standard output, whatever the outcome. */
static int RunWithJson(unsigned command, Arguments *arguments, const char *program)
{
    Json json;
    JsonBegin(&json, stdout);
    int result = Run(command, arguments, program, &json);
    JsonNumber(&json, "exitCode", (unsigned long long)result);
    JsonEnd(&json);
    return result;
}

/* What every run of the command needs: null when it is all there, otherwise what is
 * missing (or too much), in words. */
static const char *Missing(unsigned command, const Arguments *arguments)
{
    if (command == kBuild) {
        if (arguments->package)
            return "no package name of its own: the output is -o PACKAGE";
        if (!arguments->stub)
            return "the option --stub LAUNCHER";
        if (!arguments->payload == !arguments->folder.folder)
            return arguments->payload ? "one of --payload and --dir, not both"
                                      : "one of the options --payload PAYLOAD and --dir FOLDER";
    } else if (!arguments->package) {
        return "a PACKAGE";
    }
    if ((command == kBuild || command == kExtract) && !arguments->output)
        return "the option -o (--output)";
    return 0;
}

/* The help text's synopsis: its first lines, from "usage:" to the first one that is not
 * indented. */
static void PrintSynopsis(const char *text)
{
    const char *end = text;
    do
        end = strchr(end, '\n') + 1;
    while (*end == ' ');
    fwrite(text, 1, (size_t)(end - text), stderr);
}

int main(int argc, char **argv)
{
    Arguments arguments;
    IdentityOptions identity;
    const char *command = argc > 1 ? argv[1] : "";

    memset(&arguments, 0, sizeof arguments);
    arguments.readSize = kDefaultReadSize;
    arguments.identity = &identity;
    CatchInterrupts();
    if (!strcmp(command, "--help") || !strcmp(command, "-h") || !strcmp(command, "help")) {
        fputs(kUsage, stdout);
        return kExitOk;
    }
    if (!strcmp(command, "--version") || !strcmp(command, "version")) {
        printf("%s %s\n", kProgram, SFXPACK_VERSION);
        return kExitOk;
    }
    for (const CommandEntry &entry : kCommands) {
        if (strcmp(command, entry.name))
            continue;
        if (!ParseArguments(argc, argv, entry.bit, &arguments))
            return Help(entry.name, entry.help, entry.more, 0);
        if (arguments.help)
            return Help(entry.name, entry.help, entry.more, 1);
        if (const char *missing = Missing(entry.bit, &arguments)) {
            Fail("%s needs %s", entry.name, missing);
            return Help(entry.name, entry.help, entry.more, 0);
        }
        ReportSetLevel(arguments.quiet ? kReportQuiet : arguments.verbose ? kReportVerbose : kReportNormal);
        if (arguments.json)
            return RunWithJson(entry.bit, &arguments, argv[0]);
        return Run(entry.bit, &arguments, argv[0], 0);
    }
    if (command[0])
        Fail("unknown command '%s'", command);
    return Usage(kUsage);
}
