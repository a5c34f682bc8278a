/* tools/inspect.h: sfxpack verify, info and extract, by the launcher's own reader. */
#ifndef TOOLS_INSPECT_H
#define TOOLS_INSPECT_H

/* Each reads the package with reads of readSize bytes, never on the processor paths
 * barred (CPU_PATH_ bits), and returns the exit code. */
struct Json;
/* With json, the findings go into its open object instead of words on standard output. */
int Verify(const char *packagePath, unsigned readSize, unsigned barredPaths, struct Json *json);
/* The package's figures; exit code 1 for a faulty one. */
int Info(const char *packagePath, unsigned readSize, unsigned barredPaths, struct Json *json);
/* The payload written to outputPath, which takes its place only when the package is
 * sound. */
int Extract(const char *packagePath, const char *outputPath, unsigned readSize,
            unsigned barredPaths);

#endif
