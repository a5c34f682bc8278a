/* tools/folderpack.h: the package builder's folder side: a folder to an archive payload,
 * and the archive in a payload listed, described and unpacked. */
#ifndef FOLDERPACK_H
#define FOLDERPACK_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FolderOptions {
    const char *folder;        /* the folder to pack */
    const char *extractor;     /* the extractor program that carries the archive */
    unsigned dictionarySize;   /* 0: default */
    unsigned codePage;         /* 0: ASCII names only */
    int noX86;                 /* leave the x86 filter out */
    unsigned threads;          /* blocks packed at once; 0: one per processor */
    unsigned long long blockSize; /* 0: from the content's size */
    int progress;              /* the extractor reports its progress to the launcher */
} FolderOptions;

/* Writes payloadPath: the extractor padded to a multiple of 256, then the archive of the
 * folder. 1 on success; 0 after a message on standard error naming the file, and then
 * payloadPath is removed. */
int BuildFolderPayload(const FolderOptions *options, const char *payloadPath);

/* The functions below take a payload file, or a package (the archive lies at a multiple
 * of 256 bytes in both). 1 when it holds an archive. */
int PayloadHasArchive(const char *payloadPath);
/* Prints every entry with its size, packed share and the method. 0 for a damaged one. */
int ListFolderPayload(const char *payloadPath);
/* Prints the archive's figures: entries, sizes, dictionary (the memory the extractor
 * needs), method. 0 for a damaged one. */
int DescribeFolderPayload(const char *payloadPath);
/* Unpacks the folder into outputFolder, which must not exist yet; 0 after a message,
 * and then nothing is left behind. */
int ExtractFolderPayload(const char *payloadPath, const char *outputFolder);

/* The extractor found beside the running program, or null. */
const char *FindExtractorBeside(const char *programPath, char *buffer, unsigned size);

#ifdef __cplusplus
}
#endif

#endif
