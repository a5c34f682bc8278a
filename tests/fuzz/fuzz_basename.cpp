/* tests/fuzz/fuzz_basename.cpp: the package's file name taken out of arbitrary paths, mainly
 * Japanese ones (code page 932), where a trail byte of 0x5C is no backslash; then copied
 * into the module path buffer and joined to a workspace path as the launcher does. */
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "common/common.h"
#include "platform/seam_posix.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

/* Offset of the file name: after the last backslash that starts a character. */
size_t ModelBaseName(const char *path, size_t length, unsigned codePage)
{
    size_t name = 0;
    for (size_t start : CharacterStarts(path, length, codePage))
        if (path[start] == '\\')
            name = start + 1;
    return name;
}

void CheckBaseName(char *path, size_t length, unsigned codePage)
{
    std::string before(path, length);
    char *name = BaseNameOf(path);
    FUZZ_CHECK(name >= path && name <= path + length, "file name inside the path");
    FUZZ_CHECK((size_t)(name - path) == ModelBaseName(path, length, codePage),
               "file name after the last backslash character");
    FUZZ_CHECK(before == std::string(path), "path left as it was");
}

/* selfPath is a fixed buffer: a path that does not fit is refused whole, never cut. */
void CheckAsModulePath(const char *path, size_t length)
{
    char *selfPath = (char *)malloc(MODULE_PATH_SIZE);
    int copied = CopyText(selfPath, MODULE_PATH_SIZE, path);
    FUZZ_CHECK(copied == (length + 1 <= MODULE_PATH_SIZE), "copied exactly when it fits");
    FUZZ_CHECK(copied ? strcmp(selfPath, path) == 0 : selfPath[0] == 0, "copy or empty");

    /* The payload's path: workspace, a backslash, the package's file name. */
    char *name = BaseNameOf(selfPath);
    size_t nameLength = strlen(name);
    static const char kWorkspace[] = "C:\\WINDOWS\\TEMP\\Pac1A2.tmp";
    char *payloadPath = (char *)malloc(WORKSPACE_PATH_SIZE);
    memcpy(payloadPath, kWorkspace, sizeof kWorkspace);
    int joined = AppendPath(payloadPath, WORKSPACE_PATH_SIZE, name);
    bool fits = sizeof kWorkspace + 1 + nameLength <= WORKSPACE_PATH_SIZE;
    FUZZ_CHECK(joined == fits, "joined exactly when it fits");
    if (joined)
        FUZZ_CHECK(std::string(payloadPath) == std::string(kWorkspace) + "\\" + name,
                   "joined with one backslash");
    else
        FUZZ_CHECK(strcmp(payloadPath, kWorkspace) == 0, "unchanged when it does not fit");
    free(payloadPath);
    free(selfPath);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *path = TerminatedCopy(data, size);
    size_t length = strlen(path);

    SeamPosixSetCodePages(932, 932);
    CheckBaseName(path, length, 932);
    CheckAsModulePath(path, length);
    SeamPosixSetCodePages(437, 1252);
    CheckBaseName(path, length, 1252);

    free(path);
    return 0;
}
