/* launcher/workspace.cpp: removal of the workspace tree, retried while files are busy. */
#include "launcher/launcher.h"
#include "platform/seam.h"

static const int kRemoveAttempts = 5;
static const unsigned kRemoveRetryMilliseconds = 2000;
static const unsigned kFilePathSize = 260;   /* search pattern and file paths */
static const unsigned kFolderPathSize = 256; /* sub-directory paths */

static int ComposeChild(char *buffer, unsigned size, const char *path, const char *name)
{
    return CopyText(buffer, size, path) && AppendPath(buffer, size, name);
}

int RemoveTree(const char *path)
{
    char pattern[kFilePathSize];
    SeamEntry entry;
    SeamHandle listing = SEAM_INVALID;
    if (ComposeChild(pattern, sizeof pattern, path, "*.*"))
        listing = SeamListFirst(pattern, &entry);
    if (listing != SEAM_INVALID) {
        do {
            if (entry.isLink) {
                /* A link left by the installer may point anywhere: only the link goes. */
                char link[kFilePathSize];
                if (ComposeChild(link, sizeof link, path, entry.name))
                    SeamRemoveLink(link);
            } else if (entry.isDirectory) {
                /* Only the two navigation entries are skipped: installers leave folders
                 * such as ".cache" that must go with the rest. */
                if ((entry.name[0] == '.' && entry.name[1] == 0) ||
                    (entry.name[0] == '.' && entry.name[1] == '.' && entry.name[2] == 0))
                    continue;
                char folder[kFolderPathSize];
                /* A path that does not fit is left alone; the final removal then fails. */
                if (ComposeChild(folder, sizeof folder, path, entry.name)) {
                    RemoveTree(folder);
                    SeamRemoveDirectory(folder);
                }
            } else {
                char file[kFilePathSize];
                if (ComposeChild(file, sizeof file, path, entry.name)) {
                    /* The workspace is ours: a read-only file copied from a CD-ROM must
                     * not keep it on disk. */
                    if (!SeamDeleteFile(file) && SeamMakeWritable(file))
                        SeamDeleteFile(file);
                }
            }
        } while (SeamListNext(listing, &entry));
        SeamListClose(listing);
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
