/* container/container.h: the package layout, its column checksum and the reading of the payload.
 *
 * A package is one file (offsets in bytes from its start; all lengths unsigned 32-bit):
 *
 *   0            +--------------------------------------------+
 *                | launcher image, S bytes, S a multiple of    |  checksummed: 0 .. S-1
 *                | 256; no block of it at a multiple of 256    |
 *                | begins with the separator text and a zero   |
 *   S            +--------------------------------------------+
 *                | separator block, 256 bytes (below)          |  never checksummed
 *   S+256        +--------------------------------------------+
 *                | payload, P bytes, stored unchanged          |  checksummed: S+256 ..
 *                |                                             |    S+256 + 16*floor(P/16) - 1;
 *                |                                             |  the last P mod 16 bytes are not
 *   S+256+P      +--------------------------------------------+  <- total length, stored below
 *                | anything; never read                        |
 *                +--------------------------------------------+
 *
 * Separator block (offsets from its start, S):
 *
 *     0   18  separator text "\lzh\self\extract\"
 *             5C 6C 7A 68 5C 73 65 6C 66 5C 65 78 74 72 61 63 74 5C
 *    18    1  00, ending the text
 *    19    5  filler, any value, not read
 *    24    4  total length S + 256 + P, little-endian; so a package is at most 4 GiB - 1
 *    28   16  integrity record (below), or filler
 *    44  195  filler, any value, not read
 *   239   16  PackageChecksum C[0] .. C[15]
 *   255    1  filler, any value, not read
 *
 * Column checksum: C[0..15] start at zero; every checksummed byte at file offset o is added
 * to C[o mod 16], each column an 8-bit sum that wraps. The reader takes the file in pieces
 * of 256 bytes and adds only each piece's whole groups of 16; since S and S+256 are
 * multiples of 256, only the payload's last piece is short, and byte j of every group lies
 * at an offset congruent to j mod 16.
 *
 * Integrity record (offsets from the block's start; integers little-endian):
 *
 *    28    4  marker "IREC" (49 52 45 43); without it there is no record
 *    32    1  version, 1
 *    33    3  zero
 *    36    4  package CRC-32 (zlib's): the image 0 .. S-1 with the 12 bytes signing
 *             changes read as zero, then every payload byte S+256 .. S+256+P-1, its last
 *             partial group of 16 included
 *    40    4  record CRC-32 of bytes 28 .. 39
 *
 * The 12 bytes are the PE optional header's CheckSum (4 bytes at e_lfanew + 24 + 64) and
 * the certificate-table entry of its data directory (8 bytes at e_lfanew + 24 + 128 for
 * PE32, + 144 for PE32+), e_lfanew being the u32 at 0x3C; they count only when the image
 * begins with "MZ", e_lfanew <= 230 and "PE\0\0" and the magic 0x10B or 0x20B lie within
 * its first 256 bytes, so the reader knows them before it reads them. Signing rewrites
 * exactly those bytes and appends its certificate table past the total length.
 *
 * With a sound record of version 1 the package CRC decides and the column checksum is
 * not compared: a signed package passes, blocks that trade places or a changed last
 * partial group do not. A record with a wrong record CRC or another version counts as
 * absent, and the column checksum decides as it does without one.
 *
 * The reader looks for the separator block only at multiples of 256 and takes the first
 * block whose first 19 bytes are the text and the zero. So that the launcher's own image
 * never holds that block, the text is kept only as the pieces "\lzh", "\self", "\extract"
 * and "\" (separate zero-terminated arrays, read through volatile pointers) and joined
 * when needed.
 *
 * Portable: the seam's sequential file access only; no heap, no state between calls. */
#ifndef CONTAINER_H
#define CONTAINER_H

#ifdef __cplusplus
extern "C" {
#endif

#define PACKAGE_BLOCK_SIZE 256          /* alignment, separator block, read size */
#define SEPARATOR_TEXT_LENGTH 18        /* "\lzh\self\extract\" */
#define SEPARATOR_MATCH_LENGTH 19       /* the text and its zero byte */
#define SEPARATOR_BUFFER_SIZE 32        /* where the text is joined */
#define SEPARATOR_LENGTH_OFFSET 24      /* total length, u32 little-endian */
#define SEPARATOR_CHECKSUM_OFFSET 239   /* PackageChecksum, 16 bytes */
#define CHECKSUM_SIZE 16                /* columns, and the size of a checksummed group */
#define RECORD_OFFSET 28                /* integrity record, in the filler */
#define RECORD_SIZE 16
#define RECORD_VERSION 1
#define RECORD_MARKER 0x43455249u       /* "IREC" read as a little-endian word */

typedef struct PackageChecksum {
    unsigned char column[CHECKSUM_SIZE];
} PackageChecksum;

/* ---- Layout (layout.cpp) ---- */

void ChecksumReset(PackageChecksum *sum);
/* Adds the whole 16-byte groups of data[0 .. count) to the columns, byte j of a group to
 * column j; a tail of count mod 16 bytes is left out. data must start at a file offset
 * that is a multiple of 16. */
void ChecksumAdd(PackageChecksum *sum, const unsigned char *data, unsigned count);
/* 1 when both checksums hold the same 16 bytes. */
int ChecksumEqual(const PackageChecksum *a, const PackageChecksum *b);

/* Joins the separator text into buffer (SEPARATOR_BUFFER_SIZE bytes) with its zero byte;
 * returns its length, SEPARATOR_TEXT_LENGTH. */
unsigned JoinSeparatorText(char *buffer);
/* 1 when the count bytes of block begin with the joined separator text and its zero byte;
 * fewer than SEPARATOR_MATCH_LENGTH bytes never match. */
int IsSeparatorBlock(const unsigned char *block, unsigned count, const char *separatorText);

unsigned ReadLittleEndian32(const unsigned char *bytes);
void WriteLittleEndian32(unsigned char *bytes, unsigned value);

/* ---- CRC-32 (crc32.cpp) ---- */

/* The CRC-32 zlib computes. Update continues a CRC as zlib's crc32(crc, data, count)
 * does: start from 0, feed pieces in order. */
typedef struct Crc32Table {
    unsigned entry[256];
    unsigned slice[15][256];       /* for sixteen bytes a step */
} Crc32Table;

void Crc32BuildTable(Crc32Table *table);
unsigned Crc32Update(const Crc32Table *table, unsigned crc, const void *data, unsigned count);

/* ---- Processor paths (paths.cpp) ---- */

/* The faster ways of the reader's two sums, each giving exactly the plain way's result. */
#define CPU_PATH_MMX 1u           /* column checksum eight bytes a step (paddb on MMX) */
#define CPU_PATH_SSE2 2u          /* column checksum sixteen bytes a step (paddb on XMM) */
#define CPU_PATH_PCLMUL 4u        /* CRC-32 by carry-less multiplication (on XMM) */
#define CPU_PATH_VPCLMUL 8u       /* the same, two blocks a product (on YMM; taken only */
                                  /*   together with CPU_PATH_PCLMUL) */
#define CPU_PATH_ALL 15u

/* The paths this processor has and this system allows: XMM paths only where the system
 * saves XMM registers when it switches tasks. 0 on a processor without CPUID and on
 * other architectures. */
unsigned DetectProcessorPaths(void);
/* ChecksumAdd and Crc32Update, or the functions of the paths given that give the same
 * results (for any alignment of data); chosen once for a pass. */
typedef void (*ChecksumAddFunction)(PackageChecksum *sum, const unsigned char *data,
                                    unsigned count);
typedef unsigned (*Crc32UpdateFunction)(const Crc32Table *table, unsigned crc, const void *data,
                                        unsigned count);
ChecksumAddFunction ChecksumAddFor(unsigned paths);
Crc32UpdateFunction Crc32UpdateFor(unsigned paths);

/* ---- Integrity record (layout.cpp) ---- */

/* Where signing writes inside the image: the PE optional header's CheckSum and the
 * certificate-table entry of its data directory. Lengths are 0 when the image is no PE
 * file whose header lies within its first block. */
typedef struct SigningFields {
    unsigned checksumAt, checksumLength;
    unsigned directoryAt, directoryLength;
} SigningFields;

/* Finds the fields from the image's first count bytes (its first block). */
void FindSigningFields(const unsigned char *first, unsigned count, SigningFields *fields);
/* Crc32Update over count image bytes that start at file offset `offset`, the signing
 * fields' bytes taken as zero. */
unsigned ImageCrcUpdate(const Crc32Table *table, const SigningFields *fields, unsigned crc,
                        const unsigned char *data, unsigned count, unsigned offset);

enum { RECORD_NONE, RECORD_VALID, RECORD_IGNORED };
/* Reads the record from a whole separator block: RECORD_VALID with *crc set, RECORD_NONE
 * without its marker, RECORD_IGNORED when damaged or of another version. */
int ReadIntegrityRecord(const unsigned char *block, const Crc32Table *table, unsigned *crc);

/* ---- Building (pack.cpp; for the package builder and tests, not linked into the stub) ---- */

/* Fills a whole separator block: text, zero, total length, checksum, zero filler. */
void FillSeparatorBlock(unsigned char *block, unsigned totalLength, const PackageChecksum *sum);
/* Writes the integrity record of version 1 with the package's CRC into a filled block. */
void WriteIntegrityRecord(unsigned char *block, const Crc32Table *table, unsigned crc);

/* ---- Reading (extract.cpp) ---- */

/* Called each time the payload bytes read so far have gone to the output file (or would
 * have, with none): after every piece with 256-byte reads, once per buffer with larger
 * ones. copied: payload bytes so far; remaining: bytes still expected. */
typedef void (*PackageProgress)(void *context, unsigned copied, unsigned remaining);

/* One pass over a package: options set by the caller, results filled by ReadPackage. */
typedef struct PackageReading {
    /* Options; all zero reads 256 bytes at a time into a local block. */
    unsigned char *readBuffer;     /* larger reads, with the same results as 256-byte ones; */
    unsigned readBufferSize;       /*   used when a non-zero multiple of 256 */
    PackageProgress progress;      /* may be null */
    void *progressContext;
    int outputNew;                 /* create outputPath only as a new file, never through */
                                   /*   an existing name or link (ER2301 when it exists) */
    unsigned barredPaths;          /* CPU_PATH_ bits the pass must not take (tests, and */
                                   /*   to compare); 0: the fastest the machine allows */
    int recordAlone;               /* nonzero: with RECORD_VALID the payload is not summed */
                                   /*   into computedChecksum, which the CRC makes moot */
                                   /*   (the launcher; tools that show it leave this 0) */

    /* Results. */
    int error;                     /* ER2300 .. ER2305 when ReadPackage returned 0 */
    const char *errorSubject;      /* then the path it concerns: the package's, or the */
                                   /*   output's for ER2301 and ER2303 */
    int separatorFound;            /* the fields below up to storedChecksum are valid */
    unsigned separatorOffset;      /* S: the image's length */
    unsigned separatorBytes;       /* bytes of the block in the file: 256 unless cut short */
    unsigned storedLength;         /* total length as stored */
    PackageChecksum storedChecksum;
    PackageChecksum computedChecksum; /* over what was read, also when the pass failed; */
                                      /*   the image alone with recordAlone and a record */
    int record;                    /* RECORD_NONE, RECORD_VALID (the CRC decides), or */
                                   /*   RECORD_IGNORED (the column checksum decides) */
    unsigned storedCrc;            /* with RECORD_VALID */
    unsigned computedCrc;          /* image and, with RECORD_VALID, every payload byte; */
                                   /*   set when the copy has ended */
    unsigned paths;                /* CPU_PATH_ bits the sums took */
    unsigned copied;               /* payload bytes read from the package */
    unsigned remaining;            /* payload bytes the file did not supply */
} PackageReading;

/* Reads packagePath from its start, finds the separator block, copies the payload to
 * outputPath (created or truncated; null: no output file, for checking alone), and checks
 * the stored length and checksum. Returns 1 on success; 0 with reading->error and
 * reading->errorSubject set. Shows nothing: the caller decides what the user sees. Closes
 * the output file, then the package, before returning. The results are filled as far as
 * the pass got. */
int ReadPackage(const char *outputPath, const char *packagePath, PackageReading *reading);

/* Sizes of the launcher's reads: multiples of the block, with the same results as reads
 * of one block. The larger comes from the heap; the smaller, on the stack, serves when
 * that cannot be had. */
#define EXTRACT_READ_SIZE 1048576
#define EXTRACT_FALLBACK_READ_SIZE 65536

/* The launcher's extraction (payload.cpp): ReadPackage with reads of EXTRACT_READ_SIZE
 * bytes (EXTRACT_FALLBACK_READ_SIZE when the heap has no room for them), then the failure
 * reported through ReportRunError for run (null: a plain box). 1 on success, 0 after the
 * report. The payload is written out before its checksum is known, so after ER2305 it
 * lies complete in outputPath. */
int ExtractPayload(const char *outputPath, const char *packagePath, struct LauncherState *run);

#ifdef __cplusplus
}
#endif

#endif
