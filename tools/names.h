/* tools/names.h: names of a folder package's files: what Windows cannot hold, how it
 * folds case, and the conversion between this system's UTF-8 and the ANSI code page the
 * archive stores, with the checks a converted name must pass. */
#ifndef TOOLS_NAMES_H
#define TOOLS_NAMES_H

#include <string>
#include <vector>

#include "archive/archive.h"

/* ASCII letters to lower case; other bytes as they are. */
std::string FoldAscii(std::string text);
bool IsAscii(const std::string &text);
/* Why Windows, or the extractor that unpacks it there, cannot hold this part of a name,
 * or null. */
const char *WindowsRefuses(const std::string &part);
/* UTF-8 to the ANSI code page; false when a character has no place in it. */
bool ToCodePage(const std::string &text, unsigned codePage, std::string *out);
/* Back to UTF-8; code page 0 takes ASCII only. */
bool FromCodePage(const std::string &text, unsigned codePage, std::string *out);
/* The seam steps names by the ANSI code page's lead bytes: makes it the archive's. */
void UseCodePage(unsigned codePage);
/* The archive name as Windows compares names in the code page (0: ASCII): turned into
 * Unicode and each character upper-cased by its simple mapping, as the file systems'
 * tables do; empty when it does not convert. Two names with the same key are one file
 * there. */
std::u32string WindowsFolded(const std::string &name, unsigned codePage);
/* Of names in the code page, the first two (indices) that Windows would take as one,
 * keyed as above: close to linear time. false when there are none. */
bool FindNamesAlike(const std::vector<std::string> &names, unsigned codePage, size_t *first, size_t *second);
/* 1 when an archive name turned into UTF-8 ('\' still between its parts) is a safe
 * relative path here: the archive's rules, read byte by byte, so that no '/', "..",
 * empty part or device came out of the conversion. */
bool ConvertedNameIsSafe(const std::string &name);
/* An archive name's parts between its '\' separators, stepped by the code page set
 * with UseCodePage, so that a trail byte 0x5C is never taken for one. */
std::vector<std::string> SplitArchiveName(const std::string &name);

/* Every name of the archive's table as this system will spell it, checked after its
 * conversion, and no two that Windows would take as one (the extractor could not write
 * both); false after a message naming path. */
bool CheckArchiveNames(const char *path, const unsigned char *table, const ArchiveHeader &header);
/* ArchiveCheckNames of a table ArchiveCheckTable passed; false after a message naming
 * path and the entries at fault. */
bool CheckTableNames(const char *path, const unsigned char *table, const ArchiveHeader &header);
/* ExtractArchive writes the names' bytes as the table holds them: each part in another
 * code page than ASCII is renamed below folder to its UTF-8 form, checked again and never
 * over a name already there; false after a message. */
bool ArchiveNamesToUtf8(const std::string &folder, const unsigned char *table, const ArchiveHeader &header);

#endif
