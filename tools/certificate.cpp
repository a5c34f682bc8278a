/* tools/certificate.cpp: what verify asks of a signed package's certificate table. */
#include <stdio.h>

#include "container/container.h"
#include "tools/certificate.h"

// Walks the table entry by entry, reading each 8-byte header at its file offset and stepping by
// its length rounded up to 8. The variable why stays -1 while all holds; the first broken rule
// sets it to an index into kWhy, which ends the walk and picks the message's ending. A file that
// did not open counts as unreadable once a header is needed.
int CheckCertificateTable(FILE *out, const char *path, unsigned at, unsigned size)
{
    static const char *const kWhy[] = {"does not start on a multiple of 8", "cannot be read",
                                       "holds an entry whose length does not fit it",
                                       "holds an entry of an unknown revision",
                                       "holds an entry of an unknown certificate type"};
    unsigned char header[8];
    unsigned offset = 0;
    int why = -1;
    FILE *file = fopen(path, "rb");

    if (at % 8)
        why = 0;
    while (why < 0 && offset < size) {
        if (!file || fseek(file, (long)at + (long)offset, SEEK_SET) != 0 ||
            fread(header, 1, sizeof header, file) != sizeof header) {
            why = 1;
            break;
        }
        unsigned length = ReadLittleEndian32(header);
        unsigned revision = header[4] | (unsigned)header[5] << 8;
        unsigned type = header[6] | (unsigned)header[7] << 8;
        // The loop keeps offset below size, so the subtraction cannot wrap. With length 20 at
        // offset 0, a table of 20 bytes ends there unpadded, one of 24 ends after the step to 24,
        // and one of 22 is refused because 24 passes its end.
        if (length < sizeof header || length > size - offset)
            why = 2;
        else if (revision != 0x0100 && revision != 0x0200)
            why = 3;
        else if (type < 1 || type > 4)   /* X.509, PKCS#7 signed data, reserved, TS stack */
            why = 4;
        /* The last entry may end the table without its padding. */
        else if (length == size - offset)
            offset = size;
        else if ((offset += (length + 7) & ~7u) > size)
            why = 2;
    }
    if (file)
        fclose(file);
    if (why >= 0)
        fprintf(out, "%s: the certificate table (%u bytes at %u) is no certificate table: it %s\n", path,
                size, at, kWhy[why]);
    return why < 0;
}
