/* archive/pack.h: writing an archive with liblzma (native builds only: the packer and
 * the tests). */
#ifndef ARCHIVE_PACK_H
#define ARCHIVE_PACK_H

#include <stdio.h>

#include "archive/archive.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PACK_DEFAULT_DICTIONARY (8u << 20)
/* LZMA's literal context and position bits, (pb * 5 + lp) * 9 + lc: lc 2, lp 0, pb 1.
 * On Windows programs and libraries through the x86 filter, and on plain text, this made
 * streams 0.4 % smaller than lc 3, pb 2 and 0.1 % smaller than pb 0: their instructions
 * and characters are not aligned to 4 bytes, their tables of 16-bit values are. */
#define PACK_DEFAULT_PROPERTIES 47u

typedef struct PackEntry {
    const char *name;          /* archive name: ANSI bytes, '\' between parts */
    const char *sourcePath;    /* the file to read; null for a folder */
    unsigned kind;             /* ARCHIVE_KIND_FILE or ARCHIVE_KIND_FOLDER */
    unsigned attributes;
    unsigned size;
    unsigned long long modified;
    unsigned crc;              /* filled while writing */
    /* The file as it was found (st_dev, st_ino): the one opened must be that same regular
     * file, not one put in its place since. inode 0: any regular file. */
    unsigned long long device, inode;
    /* A Windows program's machine (PACK_MACHINE_), for the block's coder settings; 0 for
     * any other file. */
    unsigned machine;
    /* The share of content the entry and the one before have in common, in 256ths (256:
     * copies), as the caller found by sampling: near copies pack faster and lose by the
     * x86 filter. 0 where unknown. */
    unsigned likeness;
} PackEntry;

#define PACK_MACHINE_I386 0x14Cu
#define PACK_MACHINE_AMD64 0x8664u
/* lc0 lp0 pb0: what suits x86-64 code best (its instructions keep no alignment, and the
 * byte before says little of the next); 32-bit code and data keep the default. */
#define PACK_AMD64_PROPERTIES 0u

typedef void (*PackProgress)(void *context, unsigned long long done, unsigned long long total);

typedef struct PackOptions {
    unsigned dictionarySize;   /* 0: the smaller of the content's size and 8 MiB */
    int x86;                   /* the x86 branch filter before LZMA, in blocks it suits */
    unsigned codePage;         /* stored in the header; 0 for ASCII names */
    unsigned preset;           /* liblzma preset level, 0 .. 9 */
    PackProgress progress;     /* called on the caller's thread */
    void *progressContext;
    unsigned long long blockSize; /* a block is closed once it holds this much; 0: default */
    unsigned threads;          /* blocks packed at once; 0: one per processor. The bytes
                                * written do not depend on it. */
    unsigned flags;            /* ARCHIVE_FLAG_ bits for the header */
} PackOptions;

/* The dictionary a content of size bytes gets by default. */
unsigned PackDefaultDictionary(unsigned long long size);
/* The block size a content of size bytes gets by default with that dictionary: one block
 * until it holds eight dictionaries' worth, then one block per sixteen dictionaries' worth,
 * two at the least, their count even (and a multiple of four from eight on) so that two
 * or four decoders share them evenly. It depends on nothing else, so that a folder packs
 * to the same bytes on any machine. */
unsigned long long PackDefaultBlockSize(unsigned long long size, unsigned dictionarySize);

/* How PackArchiveTo cuts entries, in the order given, with these options: the number of
 * blocks, each block's count of files into fileCounts (room for one per file) when it is
 * not null, and into threads when not null how many threads the blocks were evened out
 * for (the blocks beyond are the tail of one too heavy, for the first thread free). */
unsigned PackPlanBlocks(const PackEntry *entries, unsigned count, const PackOptions *options, unsigned *fileCounts,
                        unsigned *threads);
/* The work of the thread that works longest when each of threads in turn takes the next
 * of count blocks once it is free, as the packer's and the extractor's threads do. */
unsigned long long PackBusiestThread(const unsigned long long *work, unsigned count, unsigned threads);
/* What packing and unpacking an entry's content cost, estimated from its size and its
 * likeness to the entry before: to compare blocks of one archive. */
unsigned long long PackPackWork(const PackEntry *entry);
unsigned long long PackUnpackWork(const PackEntry *entry);

/* Writes header, table and streams for entries (in the order given) at output's current
 * position, which must be a multiple of ARCHIVE_ALIGNMENT from the file's start: the
 * files in blocks of whole files, each block's stream packed on a thread of its own and
 * written in block order. Fills each entry's crc and *header. A file is opened without
 * following a link or waiting (a pipe put in its place never blocks), and must be a
 * regular file; a file entry without a source path is empty. 0 with a message in words
 * when a file cannot be read, is no longer the one found, changed size, or the encoder fails. */
int PackArchive(FILE *output, PackEntry *entries, unsigned count, const PackOptions *options,
                ArchiveHeader *header, char *message, unsigned messageSize);

/* Where PackArchiveTo writes: bytes appended in order, and bytes put in place of ones
 * written before as zeros, at an offset from the archive's start (the header and table,
 * once the CRCs are known), in increasing order. Each returns 0 when it fails. */
typedef struct PackSink {
    int (*write)(void *context, const unsigned char *data, size_t size);
    int (*rewrite)(void *context, unsigned long long at, const unsigned char *data, size_t size);
    void *context;
    /* Optional: told before each block's stream is written what the block is and how
     * much its files unpack to. */
    void (*block)(void *context, const ArchiveBlock *block, unsigned long long unpackedSize);
} PackSink;

/* The same as PackArchive, into a sink; the archive's start must lie at a multiple of
 * ARCHIVE_ALIGNMENT from the file's start. *header is filled, but for the packed size and
 * the CRCs, before the first byte is written: header, table, then the stream. */
int PackArchiveTo(const PackSink *output, PackEntry *entries, unsigned count, const PackOptions *options,
                  ArchiveHeader *header, char *message, unsigned messageSize);

/* Raw LZMA1 (over the x86 filter when x86) of data with the given properties byte, as the
 * archive's stream holds it; for tests and benchmarks. Returns the packed size, or 0 on
 * failure (properties the decoder does not take included); *packed is malloc'ed. */
unsigned long PackBuffer(const unsigned char *data, unsigned long size, unsigned dictionarySize,
                         int x86, unsigned preset, unsigned properties, unsigned char **packed);

#ifdef __cplusplus
}
#endif

#endif
