/* tools/outputs.h: where build and extract write: the output's checks and the free name
 * it is written under before it takes its place. */
#ifndef TOOLS_OUTPUTS_H
#define TOOLS_OUTPUTS_H

#include <stddef.h>

/* The output must be a regular file or absent, and none of the inputs; otherwise 0 after
 * a message. */
int CheckOutput(const char *outputPath, const char *const *inputs, int count);
/* A build's output checked before anything is read or written: CheckOutput's checks
 * against the inputs (null ones left out), and when a folder is packed, neither inside
 * it nor one of its files under another name (a hard link, or a link to it); 0 after a
 * message. */
int CheckBuildOutput(const char *outputPath, const char *const *inputs, int count, const char *folder);
/* Picks a free name beside the output to write it under first; 0 after a message. */
int ChoosePartialPath(const char *outputPath, const char *const *inputs, int count,
                      char *partial, size_t size);
/* The same with another suffix: "<output><suffix>[N]". */
int ChooseFreePath(const char *outputPath, const char *suffix, const char *const *inputs, int count,
                   char *partial, size_t size);

#endif
