/* archive/archive.h: the folder archive a payload extractor carries: its layout, the
 * decoding of its solid stream and the writing of its folder.
 *
 * The archive is appended to the extractor's image at a multiple of 256 bytes (the image
 * is padded), and the reader looks for its header only there: the first 256-aligned block
 * that starts with the magic and whose header CRC-32 holds. All numbers little-endian.
 *
 *   header, ARCHIVE_HEADER_SIZE (48) bytes:
 *     0   8  magic "SFXARCH" and a zero byte
 *     8   2  format version, 1 or 2
 *    10   1  version 1: LZMA properties byte, (pb * 5 + lp) * 9 + lc, lc + lp <= 4;
 *            version 2: flags, bit 0 the extractor reports its progress (see below);
 *            other bits zero
 *    11   1  version 1: filter before LZMA, 0 none, 1 x86 branch filter (BCJ);
 *            version 2: zero (each block names its own)
 *    12   4  dictionary size the streams need (each decoder's one large allocation;
 *            a decoder takes less when no block unpacks, or could unpack, to that much)
 *    16   4  entry count
 *    20   4  table size in bytes
 *    24   4  CRC-32 of the table
 *    28   8  unpacked size: the sum of the file sizes
 *    36   4  packed size: the sum of the streams' sizes
 *    40   4  ANSI code page of the names: 0 when they are all ASCII; otherwise one of
 *            Windows' ANSI code pages (874, 932, 936, 949, 950, 1250 .. 1258)
 *    44   4  CRC-32 of bytes 0 .. 43
 *   table, entry count entries, in the order they are written out:
 *     0   1  kind: 0 file, 1 folder
 *     1   1  attributes: bit 0 read-only; other bits zero
 *     2   2  name length in bytes, 1 .. ARCHIVE_NAME_MAX
 *     4   4  file size (0 for a folder)
 *     8   8  modification time, 100 ns units since 1601-01-01 UTC (0: not set)
 *    16   4  CRC-32 of the file's content (zlib's), 0 for a folder
 *    20   n  name: the path below the target folder, '\' between parts, in the ANSI
 *            code page the archive was built for; no terminator
 *   version 2 only, still inside the table (its size and CRC-32 cover them): the block
 *   list, block count records of ARCHIVE_BLOCK_RECORD (12) bytes, then the count (4):
 *     0   4  packed size of the block's stream
 *     4   4  file count: the block holds the next that many files of the table, whole
 *     8   1  LZMA properties byte of the stream, as above
 *     9   1  filter before LZMA, as above
 *    10   2  zero
 *   streams, packed size bytes: version 1, one raw LZMA1 stream (optionally over the x86
 *            filter) of every file's content, one after the other in table order;
 *            version 2, one such stream per block, in block order, each started afresh,
 *            so that each can be decoded on a thread of its own.
 *
 * Folders come first, parents before children; then the files, with "Setup.exe" and
 * "Setup.ini" at the top last of all, in that order: the launcher starts the installer
 * as soon as those two exist. A table with either of them (in any case) elsewhere, or
 * as a folder, is damaged. Every file is written under a temporary name in its folder
 * and renamed once complete and its CRC-32 checked; the last two entries are renamed
 * only once every block is complete, in table order. The temporary name is "~sfx", the
 * entry's index in 8 hex digits and ".tmp", which no entry may bear; a name already there
 * is passed over for another, and a rename never replaces a file.
 *
 * Progress (flag bit 0): the extractor fills the launcher's progress record
 * (common/common.h) as its workers write; the share done is the workers' sum over the
 * size. Without the flag it leaves the record alone, and the launcher draws nothing while
 * the size is zero.
 *
 * Names are untrusted: an empty part, ".", "..", a part ending in a dot or a blank, a
 * device name (CON, NUL, COM1, ... with any extension), a drive or any ':', a leading
 * '\', '/', control characters and the others Windows refuses in a name (" * < > ? |)
 * make the archive damaged, whatever built it, and so does a part named like the
 * extractor's temporary files: "~sfx" and eight characters before its first dot (see
 * below), in any case, with any extension. So do two entries of one name as Windows
 * compares names (letters in either case alike; sfxpack also folds other letters as the
 * code page's Unicode characters), and an entry whose folder is not a folder entry before
 * it, of that very name (ArchiveCheckNames). Names are stepped through by character in
 * the system's ANSI code page (the seam's lead bytes), as the system that opens them
 * will, so a trail byte 0x5C is never taken for a separator.
 *
 * Portable: the seam's files and memory only; no state outside the records. */
#ifndef ARCHIVE_H
#define ARCHIVE_H

#include "archive/lzma.h"
#include "common/common.h"
#include "container/container.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ARCHIVE_ALIGNMENT 256
#define ARCHIVE_HEADER_SIZE 48
#define ARCHIVE_ENTRY_FIXED 20
#define ARCHIVE_NAME_MAX 259
#define ARCHIVE_VERSION 2
/* Whether version 1 is read too: by the tools, not by the payload extractor, whose
 * archive is always of the version it was built with. */
#ifndef ARCHIVE_READS_VERSION_1
#define ARCHIVE_READS_VERSION_1 1
#endif
#define ARCHIVE_BLOCK_RECORD 12
#define ARCHIVE_FLAG_PROGRESS 1
/* Workers one extraction may run: one slot of the progress record each. */
#define ARCHIVE_MAX_WORKERS PROGRESS_SLOTS
#define ARCHIVE_FILTER_NONE 0
#define ARCHIVE_FILTER_X86 1
#define ARCHIVE_KIND_FILE 0
#define ARCHIVE_KIND_FOLDER 1
#define ARCHIVE_ATTRIBUTE_READONLY 1
/* Decoder memory a package may ask for; more is refused as damaged before allocating. */
#define ARCHIVE_MAX_DICTIONARY (1536u << 20)
/* How far into a file the header is looked for. */
#define ARCHIVE_SEARCH_LIMIT (1u << 20)
/* The folder the extractor writes, below its current directory. */
#define ARCHIVE_TARGET "^$Setup"

extern const char kArchiveMagic[8];

typedef struct ArchiveHeader {
    unsigned version;
    unsigned properties;       /* version 1; a block's own in a block's header */
    unsigned filter;
    unsigned flags;            /* version 2 */
    unsigned dictionarySize;
    unsigned entryCount;
    unsigned tableSize;
    unsigned tableCrc;
    unsigned long long unpackedSize;
    unsigned packedSize;
    unsigned codePage;
} ArchiveHeader;

typedef struct ArchiveEntry {
    unsigned kind;
    unsigned attributes;
    unsigned size;
    unsigned long long modified;
    unsigned crc;
    unsigned nameLength;
    const unsigned char *name;   /* into the table; not terminated */
} ArchiveEntry;

/* What ARCHIVE_HEADER_SIZE bytes hold: no archive (magic or CRC wrong), one this reader
 * cannot take (a version, filter, properties, window or code page it does not know,
 * or a table too small for its entries), or a sound header, which fills header. */
enum {
    ARCHIVE_HEADER_NONE = 0,
    ARCHIVE_HEADER_SOUND = 1,
    ARCHIVE_HEADER_UNUSABLE = 2
};
int ArchiveParseHeader(const unsigned char *bytes, const Crc32Table *crc, ArchiveHeader *header);
void ArchiveWriteHeader(unsigned char *bytes, const Crc32Table *crc, const ArchiveHeader *header);

/* Reads the entry at *offset of the table and moves *offset past it; 0 when it does not
 * fit the table or breaks a rule above (kind, attributes, name). */
int ArchiveNextEntry(const unsigned char *table, unsigned tableSize, unsigned *offset,
                     ArchiveEntry *entry);
/* 1 when name (length bytes) is a safe relative path: see the rules above. */
int ArchiveNameIsSafe(const unsigned char *name, unsigned length);
/* The same rules without the length limit, stepping by the seam's lead bytes only when
 * doubleByte: for a name converted to another character set (UTF-8) before use. */
int ArchiveNameIsSafeIn(const unsigned char *name, unsigned length, int doubleByte);
/* 1 for 0 (ASCII names) and the ANSI code pages Windows uses, single- and double-byte. */
int ArchiveCodePageIsKnown(unsigned codePage);
/* Walks the whole table: every entry sound, the file sizes adding up to the header's
 * unpacked size, the table's CRC, and in version 2 the block list: every block sound,
 * holding at least one file, the blocks together every file and the packed size. 0
 * otherwise. */
int ArchiveCheckTable(const unsigned char *table, const ArchiveHeader *header,
                      const Crc32Table *crc);

/* What ArchiveCheckNames finds. */
enum {
    ARCHIVE_FAULT_NONE = 0,
    ARCHIVE_FAULT_SAME_NAME,   /* names[0] and names[1] bear one name */
    ARCHIVE_FAULT_NO_FOLDER    /* names[0] lies in a folder no folder entry before it makes */
};
/* The names of a table ArchiveCheckTable passed, taken together: no two alike as Windows
 * compares names (letters of single-byte characters in either case alike), and each
 * entry's folder a folder entry before it, of that very name. names has room for the
 * entry count: it gets the entries' table offsets, sorted by name, and the entries at
 * fault first. 3 n log n comparisons of names at the most, no memory of its own. The
 * readers of sfxpack check this before they unpack; the extractor, whose image has no
 * room for it, finds the same in its folder (see ExtractArchive). */
int ArchiveCheckNames(const unsigned char *table, const ArchiveHeader *header, unsigned *names);

typedef struct ArchiveBlock {
    unsigned packedSize;
    unsigned fileCount;
    unsigned properties;
    unsigned filter;
} ArchiveBlock;

/* The blocks of a checked table: version 1 has one, from its header (0 when it has no
 * file). */
unsigned ArchiveBlockCount(const unsigned char *table, const ArchiveHeader *header);
void ArchiveReadBlock(const unsigned char *table, const ArchiveHeader *header, unsigned index,
                      ArchiveBlock *block);
/* The header one block's stream is decoded with (UnpackInit): its properties, filter and
 * packed size, unpackedSize bytes, a dictionary of dictionarySize. */
void ArchiveBlockHeader(const ArchiveBlock *block, unsigned long long unpackedSize,
                        unsigned dictionarySize, ArchiveHeader *blockHeader);

/* ---- The solid stream: LZMA, then the x86 filter ---- */

/* LZMA's output is taken a piece at a time; the filter's unconverted bytes (at most
 * four) wait in front of the next piece. Decoding ahead holds UNPACK_SLOT_COUNT more. */
#define UNPACK_PIECE_SIZE 131072
#define UNPACK_STAGING_SIZE (UNPACK_PIECE_SIZE + 4)
#define UNPACK_SLOT_COUNT 2
#define UNPACK_INPUT_SIZE 16384

/* The small fields first: the decoder's tables would put them beyond a short offset. */
typedef struct UnpackStream {
    int x86;
    BcjX86State bcj;
    unsigned long long undecoded;        /* stream bytes LZMA has still to give */
    unsigned start, ready, end;          /* staging: [start, ready) final, [ready, end) unfiltered */
    struct UnpackAhead *ahead;           /* the thread that decodes ahead; null: this one does */
    LzmaDecoder lzma;
    unsigned char staging[UNPACK_STAGING_SIZE];
} UnpackStream;

/* Bytes one packed byte can give at most: every bit costs at least log2(2048/2017) of
 * the range coder's bits, and the densest symbol, a repeat of 273 bytes, takes 14 bits:
 * 273 / 14 * 8 / 0.022 is under 7100 (liblzma's densest, of zeros, comes to 7075). */
#define UNPACK_MOST_PER_PACKED_BYTE 8192u
/* The window the stream needs: the declared one, or less where the content is smaller,
 * or where its packed size could not unpack to more (never below LZMA_MIN_DICTIONARY):
 * a header cannot ask for more memory than its stream could fill. The header's
 * packedSize is the stream's. */
unsigned UnpackWindowSize(const ArchiveHeader *header);
/* dictionary: UnpackWindowSize(header) bytes. 0 for bad properties. */
int UnpackInit(UnpackStream *stream, const ArchiveHeader *header, unsigned char *dictionary,
               LzmaFill fill, void *fillContext);
/* Gives the next size bytes of the unpacked stream; 0 when the stream is damaged or ends
 * before them. */
int UnpackRead(UnpackStream *stream, unsigned char *output, unsigned size);
/* Moves the LZMA decoding onto a thread of its own, which decodes ahead of the reads into
 * slots while the caller filters, checks and writes; the reads give the same bytes and
 * failures. Without the memory or a thread the caller's thread goes on decoding. Only
 * UnpackRead may touch the stream until UnpackStopAhead, which must come before the
 * dictionary or the fill routine's source goes away. */
void UnpackStartAhead(UnpackStream *stream);
void UnpackStopAhead(UnpackStream *stream);
/* 1 when every byte the header declares has been read and the stream's end marker comes
 * next: a stream holding more is not the archive that was built. Not while decoding
 * ahead. */
int UnpackAtEnd(UnpackStream *stream);

/* ---- Writing a folder out (extract.cpp) ---- */

enum ArchiveError {
    ARCHIVE_OK = 0,
    ARCHIVE_NO_ROOM,         /* ER2400: the target drive has less free room than needed */
    ARCHIVE_WRITE_FAILED,    /* ER2401: a folder or file cannot be made or written */
    ARCHIVE_DAMAGED,         /* ER2402: bad header, table, name, stream or CRC-32 */
    ARCHIVE_NO_MEMORY,       /* ER2403: the dictionary or buffers cannot be had */
    ARCHIVE_PATH_TOO_LONG,   /* ER2404: an entry's full path does not fit */
    ARCHIVE_NOT_FOUND,       /* ER2405: the file cannot be read or holds no archive */
    ARCHIVE_ERROR_COUNT
};

/* One extraction: options set by the caller, results filled by ExtractArchive. */
typedef struct ArchiveExtraction {
    /* Options */
    int checkRoom;             /* compare the unpacked size with the target's free room */
    unsigned threads;          /* most workers to run; 0: one per processor */
    const unsigned *order;     /* tests: the n-th block taken is order[n]; null: in turn */
    volatile unsigned *progress; /* the progress record (PROGRESS_RECORD_SIZE), or null */
    /* Results */
    unsigned workers;          /* workers that ran, each with a decoder of its own */
    int error;                 /* ArchiveError */
    ArchiveHeader header;
    unsigned long long archiveOffset;
    unsigned filesWritten;
    unsigned foldersMade;
    char subject[ARCHIVE_NAME_MAX + 1 + 260]; /* the file or folder the error is about */
} ArchiveExtraction;

/* Finds the archive in sourcePath (the extractor's own file, or a payload) and writes its
 * folder below targetFolder (which must exist). Memory comes from the seam: the table,
 * and for each worker a decoder with its buffers and dictionary. Blocks are taken by
 * workers as each finishes its last: the caller's thread is one, and one more thread is
 * started per processor and per block while the memory for its decoder can be had; with
 * no thread or memory for a second, the caller's thread decodes every block. A failure
 * in one block stops the others at their next piece. Returns 1 when every file is there
 * under its final name; 0 with extraction->error and ->subject set otherwise, and then
 * no file whose content is incomplete or unchecked stands under its final name.
 * targetFolder holds nothing of the archive's names to begin with: before any file is
 * written, an entry whose folder is not there yet (made by a folder entry before it) or
 * whose name is (an earlier folder's) makes the archive damaged; a file renamed onto a
 * name already there is a second entry of that name, damaged too (then some files are
 * written, but never the last two). So a table that fails ArchiveCheckNames is damaged
 * here as well, where the system compares names as Windows does. */
int ExtractArchive(const char *sourcePath, const char *targetFolder, ArchiveExtraction *extraction);

/* 1 when an entry of that name fits below targetFolder, with the temporary name beside
 * it: what ExtractArchive checks of every entry before it writes anything. */
int ArchiveNameFits(const char *targetFolder, const unsigned char *name, unsigned length);

/* Reads sourcePath up to the archive's header, within ARCHIVE_SEARCH_LIMIT: what the
 * first block with the magic and a sound CRC holds (ARCHIVE_HEADER_SOUND with *header
 * and *offset filled, or ARCHIVE_HEADER_UNUSABLE), or ARCHIVE_HEADER_NONE. */
int FindArchive(const char *sourcePath, ArchiveHeader *header, unsigned long long *offset);

#ifdef __cplusplus
}
#endif

#endif
