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
/* Our decoder over an archive's stream while it is written: started with the header (as
 * the writer fills it before the stream) and the files' sizes in stream order, fed each
 * piece of the stream as it goes out, finished with the CRC-32s the writer took of the
 * files. 1 when every file came back with its CRC-32; otherwise 0 with *bad the index of
 * the first that did not. Finish also ends a check whose stream was given up. */
struct StreamCheck;
StreamCheck *StreamCheckStart(const ArchiveHeader &header, const std::vector<unsigned> &sizes);
void StreamCheckFeed(StreamCheck *check, const unsigned char *data, size_t size);
int StreamCheckFinish(StreamCheck *check, const std::vector<unsigned> &crcs, size_t *bad);
/* "x86+LZMA:8192 KiB lc2 lp0 pb1": how the stream is packed. */
std::string ArchiveMethod(const ArchiveHeader &header);
/* What the extractor holds for decoding: the window (no larger than the content), the
 * table, the stream with its staging and the slots of the decoder that runs ahead. */
unsigned long long DecoderMemory(const ArchiveHeader &header);

#endif
