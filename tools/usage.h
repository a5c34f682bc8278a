/* tools/usage.h: the package builder's help texts: the whole usage, and each command's,
 * whose first lines (from "usage:" up to the first line that is not indented) are its
 * synopsis. */
#ifndef TOOLS_USAGE_H
#define TOOLS_USAGE_H

extern const char kUsage[];
extern const char kBuildHelp[];
extern const char kReadOptions[];
extern const char kVerifyHelp[];
extern const char kInfoHelp[];
extern const char kExtractHelp[];
extern const char kListHelp[];

#endif
