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
int BuildFolder(FolderOptions *folder, const char *stubPath, const char *outputPath,
                const char *program);

/* 1 when the package's payload carries an archive (looked for near the start only). */
int HoldsFolder(const char *packagePath);
/* The commands on a package that holds a folder; each returns the exit code. */
int List(const char *packagePath);
/* The archive's figures, after info's own. */
int DescribeFolder(const char *packagePath);
/* Unpacks the folder into outputFolder, which must not exist yet; nothing is left behind
 * when that fails. */
int ExtractFolder(const char *packagePath, const char *outputFolder);

/* 1 when every file of the archive in path decodes to its CRC-32; 0 after a message. */
int CheckFolderArchive(const char *path);
/* folderfigures.cpp. Each block of a checked table, and the size its files unpack to. */
void ReadBlocks(const unsigned char *table, const ArchiveHeader &header, std::vector<ArchiveBlock> *blocks,
                std::vector<unsigned long long> *sizes);
/* "x86+LZMA:8192 KiB lc2 lp0 pb1": how the first block's stream is packed (null: the
 * header's, version 1). */
std::string ArchiveMethod(const ArchiveHeader &header, const ArchiveBlock *first);
/* What each of the extractor's decoding threads holds: its dictionary (no more than the
 * largest block unpacks to), the stream with its staging, its read and write buffers. */
unsigned long long WorkerMemory(const ArchiveHeader &header, unsigned long long largestBlock);
/* With one thread: the table, one worker and the slots of the decoder that runs ahead. */
unsigned long long DecoderMemory(const ArchiveHeader &header, unsigned long long largestBlock);

#endif
