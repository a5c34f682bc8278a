/* tools/outputs.h: where build and extract write: the output's checks and the free name
 * it is written under before it takes its place. */
#ifndef TOOLS_OUTPUTS_H
#define TOOLS_OUTPUTS_H

#include <stddef.h>

/* The output must be a regular file or absent, and none of the inputs; otherwise 0 after
 * a message. */
int CheckOutput(const char *outputPath, const char *const *inputs, int count);
/* Picks a free name beside the output to write it under first; 0 after a message. */
int ChoosePartialPath(const char *outputPath, const char *const *inputs, int count,
                      char *partial, size_t size);
/* The same with another suffix: "<output><suffix>[N]". */
int ChooseFreePath(const char *outputPath, const char *suffix, const char *const *inputs, int count,
                   char *partial, size_t size);

#endif
