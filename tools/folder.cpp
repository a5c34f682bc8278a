/* tools/folder.cpp: the package builder's commands for packages of a folder: the folder
 * becomes our extractor with an archive as payload; list, info and extract read the
 * archive in the package itself. */
#include <stdio.h>

#include "tools/files.h"
#include "tools/folderpack.h"
#include "tools/sfxpack.h"

/* 1 when the package is sound by the launcher's own reader; 0 (after a message unless
 * quiet). The archive then lies at a multiple of 256 bytes in the package too, behind
 * the padded stub and the padded extractor. */
static int SoundPackage(const char *packagePath, int quiet)
{
    PackageReading reading;
    if (FileKind(packagePath) != kKindRegular) {
        if (!quiet)
            Fail("'%s' is not a regular file", packagePath);
        return 0;
    }
    if (Inspect(packagePath, 0, kDefaultReadSize, 0, &reading))
        return 1;
    if (!quiet)
        Fail("'%s' is not a sound package (sfxpack verify says why)", packagePath);
    return 0;
}

int BuildFromFolder(FolderOptions *folder, const char *stubPath, const char *outputPath, const char *program,
                    const ImageIdentity *identity)
{
    char payload[4096], extractor[4096];
    if (!folder->extractor && !(folder->extractor = FindExtractorBeside(program, extractor, sizeof extractor))) {
        Fail("no extractor.exe beside %s: give --extractor %s", kProgram, "EXTRACTOR");
        return kExitFailed;
    }
    /* The folder's payload is written first, under a free name beside the output that
     * is none of the inputs, and goes again whatever happens, an interrupt included. */
    const char *inputs[3] = {stubPath, folder->extractor, folder->folder};
    if (!CheckOutput(outputPath, inputs, 3) ||
        !ChooseFreePath(outputPath, ".sfxpack-payload", inputs, 3, payload, sizeof payload))
        return kExitFailed;
    WatchFile(kWatchScratch, payload);
    int result = BuildFolderPayload(folder, payload) ? Build(stubPath, payload, outputPath, identity) : kExitFailed;
    remove(payload);
    WatchFile(kWatchScratch, 0);
    return result;
}

int List(const char *packagePath)
{
    if (!SoundPackage(packagePath, 0))
        return kExitFailed;
    if (!PayloadHasArchive(packagePath)) {
        Fail("'%s' carries no folder: its payload is a program of its own", packagePath);
        return kExitFailed;
    }
    return ListFolderPayload(packagePath) ? kExitOk : kExitFailed;
}

int DescribeArchive(const char *packagePath)
{
    return !PayloadHasArchive(packagePath) || DescribeFolderPayload(packagePath) ? kExitOk : kExitFailed;
}

int ExtractArchiveFolder(const char *packagePath, const char *outputPath)
{
    /* The archive's header is looked for first: it lies near the start, so a package of
     * another payload is not read through twice. */
    if (!PayloadHasArchive(packagePath) || !SoundPackage(packagePath, 1))
        return kExitUnhandled;
    return ExtractFolderPayload(packagePath, outputPath) ? kExitOk : kExitFailed;
}
