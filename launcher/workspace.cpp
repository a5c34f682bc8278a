/* launcher/workspace.cpp: removal of the workspace tree, retried while files are busy. */
#include "launcher/launcher.h"
#include "platform/seam.h"

static const int kRemoveAttempts = 5;
static const unsigned kRemoveRetryMilliseconds = 2000;
static const unsigned kFilePathSize = 260;   /* the current directory kept aside */
/* Folders below the workspace entered at most: deeper than any tree a path of 259
 * characters can hold, within 100 KiB of stack. A folder below that stays. */
static const unsigned kMaxDepth = 256;

/* Empties the current directory. Each entry is named by itself, relative to it, and a
 * folder is entered to be emptied: no path is composed, so an entry lies never too deep
 * for a buffer, however long the installer made its full path. */
static void EmptyCurrentFolder(unsigned depth)
{
    SeamEntry entry;
    SeamHandle listing = SeamListFirst("*.*", &entry);
    if (listing == SEAM_INVALID)
        return;
    do {
        if (entry.isLink) {
            /* A link left by the installer may point anywhere: only the link goes. */
            SeamRemoveLink(entry.name);
        } else if (entry.isDirectory) {
            /* Only the two navigation entries are skipped: installers leave folders
             * such as ".cache" that must go with the rest. */
            if ((entry.name[0] == '.' && entry.name[1] == 0) ||
                (entry.name[0] == '.' && entry.name[1] == '.' && entry.name[2] == 0))
                continue;
            if (depth < kMaxDepth && SeamEnterFolder(entry.name)) {
                EmptyCurrentFolder(depth + 1);
                SeamEnterFolder("..");
            }
            SeamRemoveDirectory(entry.name);
        } else if (!SeamDeleteFile(entry.name) && SeamMakeWritable(entry.name)) {
            /* The workspace is ours: a read-only file copied from a CD-ROM must not
             * keep it on disk. */
            SeamDeleteFile(entry.name);
        }
    } while (SeamListNext(listing, &entry));
    SeamListClose(listing);
}

int RemoveTree(const char *path)
{
    /* Left again before the removal, since a folder that is the current directory
     * cannot be removed; the clean-up instance inherits the one the run had. */
    char before[kFilePathSize];
    unsigned kept = SeamCurrentFolder(before, sizeof before);
    if (SeamEnterFolder(path)) {
        EmptyCurrentFolder(0);
        if (!kept || !SeamEnterFolder(before))
            SeamEnterFolder("..");
    }
    return SeamRemoveDirectory(path);
}

void RemoveWorkspace(const char *path, LauncherState *run)
{
    for (int attempt = 0; attempt < kRemoveAttempts; attempt++) {
        if (RemoveTree(path))
            return;
        SeamSleep(kRemoveRetryMilliseconds);
    }
    ReportRunError(run, path, ER2200);
}
