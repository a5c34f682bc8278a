/* tools/names.h: names of a folder package's files: what Windows cannot hold, and the
 * conversion between this system's UTF-8 and the ANSI code page the archive stores. */
#ifndef TOOLS_NAMES_H
#define TOOLS_NAMES_H

#include <string>
#include <vector>

/* ASCII letters to lower case; other bytes as they are. */
std::string FoldAscii(std::string text);
bool IsAscii(const std::string &text);
/* Why Windows cannot hold this part of a name, or null. */
const char *WindowsRefuses(const std::string &part);
/* UTF-8 to the ANSI code page; false when a character has no place in it. */
bool ToCodePage(const std::string &text, unsigned codePage, std::string *out);
/* Back to UTF-8; code page 0 takes ASCII only. */
bool FromCodePage(const std::string &text, unsigned codePage, std::string *out);
/* The seam steps names by the ANSI code page's lead bytes: makes it the archive's. */
void UseCodePage(unsigned codePage);
/* An archive name's parts between its '\' separators, stepped by the code page set
 * with UseCodePage, so that a trail byte 0x5C is never taken for one. */
std::vector<std::string> SplitArchiveName(const std::string &name);

#endif
