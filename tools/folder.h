/* tools/folder.h: packages of a folder, whose payload is our extractor carrying an archive
 * of the folder: built by folderwrite.cpp, listed, described and unpacked by
 * folderread.cpp. */
#ifndef TOOLS_FOLDER_H
#define TOOLS_FOLDER_H

#include <string>
#include <vector>

#include "archive/archive.h"

typedef struct FolderOptions {
    const char *folder;        /* the folder to pack */
    const char *extractor;     /* the extractor program that carries the archive */
    unsigned dictionarySize;   /* 0: default */
    unsigned codePage;         /* 0: ASCII names only */
    unsigned threads;          /* blocks packed at once; 0: one per processor */
    unsigned blockSize;        /* a block is closed once it holds this much; 0: from the size */
    int progress;              /* the extractor reports its progress to the launcher */
} FolderOptions;

/* Builds outputPath: the stub, then the extractor with the folder's archive streamed in
 * behind it; program is how sfxpack was started, to find the extractor beside it. The
 * exit code. */
struct ImageIdentity;
int BuildFolder(FolderOptions *folder, const char *stubPath, const ImageIdentity *identity,
                const char *outputPath, const char *program);

/* 1 when the package's payload carries an archive (looked for near the start only). */
int HoldsFolder(const char *packagePath);
struct Json;
/* The commands on a package that holds a folder; each returns the exit code. With json,
 * the findings go into its open object instead of words on standard output. */
int List(const char *packagePath, struct Json *json);
/* The archive's figures, after info's own. */
int DescribeFolder(const char *packagePath, struct Json *json);
/* Unpacks the folder into outputFolder, which must not exist yet; nothing is left behind
 * when that fails. */
int ExtractFolder(const char *packagePath, const char *outputFolder);

/* The archive's header and table in path; 0 after a message. */
int ReadFolderTable(const char *path, ArchiveHeader *header, std::vector<unsigned char> *table);
/* Our decoder over an archive's streams while they are written: started with the header (as
 * the writer fills it before the streams) and the files' sizes in stream order, told each
 * block's start and fed each piece of its stream as it goes out, finished with the CRC-32s the writer took of the
 * files. 1 when every file came back with its CRC-32; otherwise 0 with *bad the index of
 * the first that did not. Finish also ends a check whose stream was given up. */
struct StreamCheck;
StreamCheck *StreamCheckStart(const ArchiveHeader &header, const std::vector<unsigned> &sizes);
void StreamCheckFeed(StreamCheck *check, const unsigned char *data, size_t size);
/* Each block's stream is announced before its first piece. */
void StreamCheckBlock(StreamCheck *check, const ArchiveBlock &block, unsigned long long unpackedSize);
int StreamCheckFinish(StreamCheck *check, const std::vector<unsigned> &crcs, size_t *bad);
/* folderlikeness.cpp. The order of the files at paths (indexes into it) that puts each
 * next to the one likest it in content, from the first; files alike in nothing keep their
 * order. It depends on the files' content only. *likeness gets, for each place in that
 * order, the share of samples of content its file and the one before have in common, of
 * all either has, in 256ths. */
std::vector<size_t> ChainByLikeness(const std::vector<std::string> &paths, std::vector<unsigned> *likeness);
/* folderloop.cpp. Opens the chain of files (*entries)[first, end) where the blocks the
 * packer cuts with options share the work of unpacking and of packing most evenly, at a
 * place of weak likeness: read from there on, round to the one before. Not where one
 * block holds all, or where no place evens it out by a thirty-second. The entries' new
 * order, as indexes into the old. */
struct PackEntry;
struct PackOptions;
std::vector<size_t> OpenChain(std::vector<PackEntry> *entries, size_t first, size_t end, const PackOptions *options);
/* folderfigures.cpp. Each block of a checked table, and the size its files unpack to. */
void ReadBlocks(const unsigned char *table, const ArchiveHeader &header, std::vector<ArchiveBlock> *blocks,
                std::vector<unsigned long long> *sizes);
/* "x86+LZMA:8192 KiB lc2 lp0 pb1": how the first block's stream is packed (null: the
 * header's, version 1). */
std::string ArchiveMethod(const ArchiveHeader &header, const ArchiveBlock *first);
/* The window each of the extractor's decoders takes: the largest any block needs (no more
 * than the block unpacks to, or than its packed bytes could). sizes: ReadBlocks'. */
unsigned LargestWindow(const ArchiveHeader &header, const std::vector<ArchiveBlock> &blocks,
                       const std::vector<unsigned long long> &sizes);
/* What each of the extractor's decoding threads holds: its window, the stream with its
 * staging, its read and write buffers. */
unsigned long long WorkerMemory(unsigned window);
/* With one thread: the table, one worker and the slots of the decoder that runs ahead. */
unsigned long long DecoderMemory(const ArchiveHeader &header, unsigned window);

#endif
