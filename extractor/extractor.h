/* extractor/extractor.h: the payload extractor's error table: one row per way an
 * extraction fails (archive/archive.h), codes ER2400 and up. */
#ifndef EXTRACTOR_H
#define EXTRACTOR_H

#include "archive/archive.h"
#include "common/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Indexed by ArchiveError less one: ARCHIVE_OK has no row. */
extern const ErrorMessage kExtractorMessages[ARCHIVE_ERROR_COUNT - 1];

#ifdef __cplusplus
}
#endif

#endif
