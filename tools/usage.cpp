/* tools/usage.cpp: the package builder's help texts. */
#include "tools/usage.h"

// Holds the builder's help as plain constant text: one usage summary for the whole tool, a help
// text for each command, and a shared fragment for the reading options. Adjacent literals join
// into one string, so each line needs its own \n or it runs into the next. A command's synopsis is
// found by layout alone, from "usage:" to the first line that is not indented, so indentation
// carries meaning. Including the header matters too: its extern declarations give these const
// arrays external linkage, which C++ would otherwise keep local to this file.
const char kUsage[] =
    "usage: sfxpack build --stub LAUNCHER --payload PAYLOAD -o PACKAGE\n"
    "       sfxpack build --stub LAUNCHER --dir FOLDER [--extractor EXE] [--codepage N]\n"
    "                     [--dict-size BYTES] [--block-size BYTES] [--threads N]\n"
    "                     [--progress] -o PACKAGE\n"
    "         either with [--icon FILE.ico] [--version-info KEY=VALUE]...\n"
    "                     [--execution-level LEVEL] [--notice TEXT]\n"
    "       sfxpack list PACKAGE\n"
    "       sfxpack verify PACKAGE\n"
    "       sfxpack info PACKAGE\n"
    "       sfxpack extract PACKAGE -o PAYLOAD\n"
    "       sfxpack COMMAND --help\n"
    "       sfxpack --version\n"
    "Every command takes -q (--quiet: failures only) and -v (--verbose). Sizes take K, M\n"
    "or G (KiB, MiB, GiB).\n"
    "Exit codes: 0 done, 1 package faulty or operation failed, 2 usage.\n";

// The synopsis is the first four lines and ends at "Writes LAUNCHER", the first line in column
// one; an unindented continuation line above it would cut the synopsis short. The two build forms
// are repeated in kUsage, so change both together. The limits and defaults here are literal text,
// tied to no constant. Worked defaults: a stub of 1000 bytes is padded to 1024; 3 MiB of content
// gets a 3 MiB window, while 100 MiB gets 8 MiB. That 100 MiB exceeds eight windows (64 MiB), and
// one block per 128 MiB would give fewer than two, so the minimum of two applies.
const char kBuildHelp[] =
    "usage: sfxpack build --stub LAUNCHER --payload PAYLOAD -o PACKAGE\n"
    "       sfxpack build --stub LAUNCHER --dir FOLDER [--extractor EXE] [--codepage N]\n"
    "                     [--dict-size BYTES] [--block-size BYTES] [--threads N]\n"
    "                     [--progress] -o PACKAGE\n"
    "Writes LAUNCHER padded with zeros to a multiple of 256 bytes, the separator block\n"
    "(total length, checksum and the integrity record's CRC-32), then PAYLOAD unchanged\n"
    "(a file or a pipe). The package is written beside PACKAGE under a new name and takes\n"
    "its place only when complete and read back sound; an interrupt removes it. Refuses a\n"
    "stub that is no PE image, holds a separator block already or is signed already (sign\n"
    "the package), a package of 4 GiB or more, an unreadable input and an output that is\n"
    "one of the inputs (the icon and any file of FOLDER, by any name, too), lies inside\n"
    "FOLDER or is not a regular file: checked before anything is read or written.\n"
    "With --dir, the payload is the extractor carrying an archive of FOLDER: the extractor\n"
    "of the stub's machine found beside sfxpack, or --extractor EXE, which must be for the\n"
    "stub's machine too. FOLDER must hold Setup.exe at its top, in any case (an empty\n"
    "Setup.ini is added when it has none). Names must be ASCII unless --codepage N (932,\n"
    "1252, ...) says which ANSI code page to store them in; names Windows cannot hold and\n"
    "symbolic links are refused. --dict-size (bytes, 4096 to 1536M; 64K, 8M) sets the\n"
    "decoder's window, default the smaller of the content's size and 8 MiB: each of the\n"
    "extractor's decoding threads allocates that (or what its largest block unpacks to,\n"
    "when less). With SOURCE_DATE_EPOCH set, no stored time is later than it.\n"
    "The files are packed in blocks of whole files, each decoded on a thread of its own:\n"
    "--block-size closes a block once it holds BYTES (default: one block up to eight\n"
    "dictionaries' worth, then one per sixteen, an even number, two at the least, evened out\n"
    "by the work they make), --threads N packs\n"
    "N blocks at once (default: one per processor; the package's bytes do not depend on\n"
    "it). --progress makes the extractor report the share of bytes written to the launcher,\n"
    "which shows it as a bar in its window.\n"
    "The publisher's identity, written into the package's image (each optional; without\n"
    "them the image is the stub's):\n"
    "  --icon FILE.ico           the package's icon: every image of the file (up to 256 px,\n"
    "                            PNG ones too) in place of the launcher's pictures\n"
    "  --version-info KEY=VALUE  a version resource (repeatable, each key once); keys\n"
    "                            CompanyName, FileDescription, FileVersion, LegalCopyright,\n"
    "                            OriginalFilename, ProductName, ProductVersion, Comments;\n"
    "                            values of at most 1024 characters; the two versions are\n"
    "                            1 to 4 dotted numbers up to 65535\n"
    "  --execution-level LEVEL   a manifest asking for asInvoker, highestAvailable or\n"
    "                            requireAdministrator, supported Windows Vista to 11\n"
    "  --notice TEXT             the progress window's last line, in the ANSI code page of\n"
    "                            --codepage (default 1252), at most 40 bytes there\n";

// A fragment, not a full help text: it has no "usage:" line and so no synopsis. It explains the
// two options named in the synopses of verify, info and extract, which do not describe them
// themselves; list does not offer them. For the size rule, 1M is 4096 times 256 and fits, while
// 1000 does not.
const char kReadOptions[] =
    "  --read-size BYTES  read the package in chunks of BYTES (a multiple of 256, 1M and the\n"
    "                     like too; default 1M, as the launcher does). Results are the\n"
    "                     same for every size.\n"
    "  --plain            sum without MMX, SSE2 or (V)PCLMULQDQ, as on a processor that lacks\n"
    "                     them; the same results (info shows the processor path taken).\n";

// Soundness covers more than the checksum: an unsigned package with a single extra byte past its
// stored length does not exit with 0, even if the sum matches. Signing places the certificate
// table past that length, hence the exception for it and its alignment zeros.
const char kVerifyHelp[] =
    "usage: sfxpack verify [--read-size BYTES] [--plain] PACKAGE\n"
    "Checks PACKAGE with the launcher's own reader: separator block, stored length and\n"
    "checksum (the integrity record's CRC-32 where there is one). Says what is wrong and\n"
    "which error the launcher would show; for a signed package, where its certificate table\n"
    "is. Exit code 0 only for a sound package with nothing past its stored length but,\n"
    "when signed, its certificate table and the zeros that align it.\n";

// The path names combine, as in mmx+sse2; with --plain the reader uses none of them, so the path
// is plain.
const char kInfoHelp[] =
    "usage: sfxpack info [--read-size BYTES] [--plain] PACKAGE\n"
    "Prints the image size, separator offset, payload size, stored total length, bytes past\n"
    "it, the stored and computed checksums (hex), the integrity record, the processor path\n"
    "the launcher's reader took on this machine (plain, or mmx, sse2, pclmul joined by +)\n"
    "and the certificate table. Exit code 1 for a faulty package.\n";

// What -o names depends on the payload: a file normally, a new folder when the payload is the
// extractor with its archive.
const char kExtractHelp[] =
    "usage: sfxpack extract [--read-size BYTES] [--plain] PACKAGE -o PAYLOAD\n"
    "Writes the payload through the launcher's extraction; PAYLOAD is replaced only when the\n"
    "package is sound. When the payload is our extractor with its archive, the folder is\n"
    "unpacked instead, into PAYLOAD as a new folder.\n";

// Only packages built with --dir carry a folder to list. Files in a solid stream are compressed
// together, so the packed figure is a share of the stream rather than a separately stored size.
const char kListHelp[] =
    "usage: sfxpack list PACKAGE\n"
    "Lists the folder a package built with --dir carries: each file's size, its packed share\n"
    "of the solid stream, CRC-32, method and name. Exit code 1 when it is damaged.\n";
