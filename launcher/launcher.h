/* launcher/launcher.h: the top of the launcher: the run order (main.cpp) and the
 * workspace's removal at the end of a run. */
#ifndef LAUNCHER_H
#define LAUNCHER_H

#include "common/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Workspace removal ---- */

/* Removes path and everything in it: up to five attempts, 2000 ms after each failed
 * one, then "ER2200" with path as subject, reported for run (null: a plain box). */
void RemoveWorkspace(const char *path, LauncherState *run);
/* Deletes the tree below path, then path; nonzero when path itself was removed. It
 * works in the tree as the current directory, which it puts back before it returns. */
int RemoveTree(const char *path);

#ifdef __cplusplus
}
#endif

#endif
