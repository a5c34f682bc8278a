/* tools/certificate.h: the certificate table of a signed package, as verify checks it. */
#ifndef TOOLS_CERTIFICATE_H
#define TOOLS_CERTIFICATE_H

#include <stdio.h>

/* 1 when the certificate table holds certificates and nothing else: it starts on a
 * multiple of 8, and each entry's header holds (a length that covers the header and stays
 * inside the table, revision 1.0 or 2.0, a known certificate type), each entry padded to
 * 8 bytes, the last one ending the table. Otherwise 0 after saying so: the CRC leaves the
 * table out, so any bytes could stand there. */
int CheckCertificateTable(FILE *out, const char *path, unsigned at, unsigned size);

#endif
