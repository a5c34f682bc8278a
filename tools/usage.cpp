/* tools/usage.cpp: the package builder's help texts. */
#include "tools/usage.h"

const char kUsage[] =
    "usage: sfxpack build --stub LAUNCHER --payload PAYLOAD -o PACKAGE\n"
    "       sfxpack build --stub LAUNCHER --dir FOLDER [--extractor EXE] [--codepage N]\n"
    "                     [--dict-size BYTES] -o PACKAGE\n"
    "       sfxpack list PACKAGE\n"
    "       sfxpack verify PACKAGE\n"
    "       sfxpack info PACKAGE\n"
    "       sfxpack extract PACKAGE -o PAYLOAD\n"
    "       sfxpack COMMAND --help\n"
    "Exit codes: 0 done, 1 package faulty or operation failed, 2 usage.\n";

const char kBuildHelp[] =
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

const char kReadOptions[] =
    "  --read-size BYTES  read the package in chunks of BYTES (a multiple of 256; default\n"
    "                     1048576, as the launcher does). Results are the same for every\n"
    "                     size.\n"
    "  --plain            sum without MMX, SSE2 or (V)PCLMULQDQ, as on a processor that lacks\n"
    "                     them; the same results (info shows the processor path taken).\n";

const char kVerifyHelp[] =
    "usage: sfxpack verify [--read-size BYTES] [--plain] PACKAGE\n"
    "Checks PACKAGE with the launcher's own reader: separator block, stored length and\n"
    "checksum (the integrity record's CRC-32 where there is one). Says what is wrong and\n"
    "which error the launcher would show; for a signed package, where its certificate table\n"
    "is, and that nothing else lies past the stored length. Exit code 0 only for a sound\n"
    "package.\n";

const char kInfoHelp[] =
    "usage: sfxpack info [--read-size BYTES] [--plain] PACKAGE\n"
    "Prints the image size, separator offset, payload size, stored total length, bytes past\n"
    "it, the stored and computed checksums (hex), the integrity record, the processor path\n"
    "the launcher's reader took on this machine (plain, or mmx, sse2, pclmul joined by +)\n"
    "and the certificate table. Exit code 1 for a faulty package.\n";

const char kExtractHelp[] =
    "usage: sfxpack extract [--read-size BYTES] [--plain] PACKAGE -o PAYLOAD\n"
    "Writes the payload through the launcher's extraction; PAYLOAD is replaced only when the\n"
    "package is sound. When the payload is our extractor with its archive, the folder is\n"
    "unpacked instead, into PAYLOAD as a new folder.\n";

const char kListHelp[] =
    "usage: sfxpack list PACKAGE\n"
    "Lists the folder a package built with --dir carries: each file's size, its packed share\n"
    "of the solid stream, CRC-32, method and name. Exit code 1 when it is damaged.\n";
