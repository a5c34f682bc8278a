/* extractor/extractor.h: the payload extractor's error table: one row per way an
 * extraction fails (archive/archive.h), codes ER2400 and up. */
#ifndef EXTRACTOR_H
#define EXTRACTOR_H

#include "archive/archive.h"
#include "common/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Indexed by ArchiveError; row 0 (ARCHIVE_OK) is never shown. */
extern const ErrorMessage kExtractorMessages[ARCHIVE_ERROR_COUNT];

#ifdef __cplusplus
}
#endif

#endif
