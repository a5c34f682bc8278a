/* tools/build.h: sfxpack build with a payload of the publisher's own. */
#ifndef TOOLS_BUILD_H
#define TOOLS_BUILD_H

struct ImageIdentity;

/* Builds outputPath from the stub, given identity when it is not null, and the payload
 * (a file or a pipe); the exit code. */
int Build(const char *stubPath, const ImageIdentity *identity, const char *payloadPath, const char *outputPath);

#endif
