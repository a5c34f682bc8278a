/* archive/extract.cpp: writing an archive's folder out: find the header, check the table,
 * the room and every path before the first byte is written, then each folder, then each
 * file under a temporary name, renamed once complete and its CRC-32 checked. */
#include "archive/archive.h"
#include "platform/seam.h"

#define EXTRACT_PATH_SIZE 260
#define EXTRACT_COPY_SIZE 16384
/* "\~sfx" + 8 hex digits + ".tmp": the temporary name beside each file. */
#define TEMPORARY_NAME_LENGTH 17
/* Temporary names tried for one file before giving up: a name in the way is one the
 * archive itself put there (or someone else), and is never replaced. */
#define TEMPORARY_TRIES 16

/* The archive file, read forward through one buffer; the stream's reads stop at its
 * packed size. */
typedef struct SourceReader {
    SeamHandle file;
    unsigned next, end;
    unsigned streamLeft;
    unsigned char buffer[UNPACK_INPUT_SIZE];
} SourceReader;

/* Everything one extraction needs besides the table and the dictionary: one block. */
typedef struct ExtractWork {
    SourceReader source;     /* first: its counts within a short offset */
    UnpackStream stream;
    Crc32Table crc;
    char finalPath[EXTRACT_PATH_SIZE];
    char temporaryPath[EXTRACT_PATH_SIZE];
    unsigned char copy[EXTRACT_COPY_SIZE];
} ExtractWork;

static unsigned TextLength(const char *text)
{
    unsigned length = 0;
    while (text[length])
        length++;
    return length;
}

/* Records the failure; a subject too long for the record is cut. */
static int Fail(ArchiveExtraction *extraction, int error, const char *subject)
{
    unsigned length = 0;
    extraction->error = error;
    for (; subject && subject[length] && length + 1 < sizeof extraction->subject; length++)
        extraction->subject[length] = subject[length];
    extraction->subject[length] = 0;
    return 0;
}

/* Reads up to the buffer's size into the reader; 0 on a read failure or at the end. */
static int SourceRefill(SourceReader *source)
{
    unsigned done = 0;
    if (!SeamRead(source->file, source->buffer, sizeof source->buffer, &done) || done == 0)
        return 0;
    source->next = 0;
    source->end = done;
    return 1;
}

/* Copies size bytes of the file (after the header) into target. */
static int SourceTake(SourceReader *source, unsigned char *target, unsigned size)
{
    while (size) {
        if (source->next == source->end && !SourceRefill(source))
            return 0;
        unsigned count = source->end - source->next;
        if (count > size)
            count = size;
        for (unsigned i = 0; i < count; i++)
            target[i] = source->buffer[source->next + i];
        source->next += count;
        target += count;
        size -= count;
    }
    return 1;
}

/* The decoder's fill routine: the buffer's next bytes, never past the packed size. */
static int FillFromSource(void *context, const unsigned char **next, const unsigned char **end)
{
    SourceReader *source = (SourceReader *)context;
    if (source->streamLeft == 0)
        return 0;
    if (source->next == source->end && !SourceRefill(source))
        return 0;
    unsigned count = source->end - source->next;
    if (count > source->streamLeft)
        count = source->streamLeft;
    *next = source->buffer + source->next;
    *end = *next + count;
    source->next += count;
    source->streamLeft -= count;
    return 1;
}

/* Reads 256-byte blocks until one starts the archive; leaves the reader just after
 * the header. ARCHIVE_HEADER_NONE, or what the first block with the magic and a sound
 * CRC holds. */
static int SourceFindHeader(SourceReader *source, const Crc32Table *crc, ArchiveHeader *header,
                            unsigned long long *offset)
{
    for (unsigned long long at = 0; at < ARCHIVE_SEARCH_LIMIT; at += ARCHIVE_ALIGNMENT) {
        unsigned done = 0;
        if (!SeamRead(source->file, source->buffer, ARCHIVE_ALIGNMENT, &done) || done < ARCHIVE_HEADER_SIZE)
            return ARCHIVE_HEADER_NONE;
        int found = ArchiveParseHeader(source->buffer, crc, header);
        if (found != ARCHIVE_HEADER_NONE) {
            source->next = ARCHIVE_HEADER_SIZE;
            source->end = done;
            *offset = at;
            return found;
        }
        if (done < ARCHIVE_ALIGNMENT)
            return ARCHIVE_HEADER_NONE;
    }
    return ARCHIVE_HEADER_NONE;
}

int FindArchive(const char *sourcePath, ArchiveHeader *header, unsigned long long *offset)
{
    ExtractWork *work = (ExtractWork *)SeamAllocate(sizeof(ExtractWork));
    int found = ARCHIVE_HEADER_NONE;
    if (!work)
        return ARCHIVE_HEADER_NONE;
    Crc32BuildTable(&work->crc);
    work->source.file = SeamOpenRead(sourcePath);
    if (work->source.file != SEAM_INVALID) {
        found = SourceFindHeader(&work->source, &work->crc, header, offset);
        SeamClose(work->source.file);
    }
    SeamFree(work);
    return found;
}

/* targetFolder + "\" + the entry's name into path; 0 when it does not fit. */
static int EntryPath(char *path, const char *targetFolder, const ArchiveEntry *entry)
{
    unsigned length = TextLength(targetFolder);
    if (length + 1 + entry->nameLength + 1 > EXTRACT_PATH_SIZE)
        return 0;
    for (unsigned i = 0; i < length; i++)
        path[i] = targetFolder[i];
    path[length++] = '\\';
    for (unsigned i = 0; i < entry->nameLength; i++)
        path[length++] = (char)entry->name[i];
    path[length] = 0;
    return 1;
}

/* The temporary name beside finalPath: its folder + "\~sfxNNNNNNNN.tmp", N the entry's
 * index in hex. 0 when it does not fit. */
static int TemporaryPath(char *path, const char *finalPath, unsigned index)
{
    static const char kHex[] = "0123456789abcdef";
    unsigned cut = 0;
    for (unsigned i = 0; finalPath[i]; i++) {
        if (SeamIsLeadByte((unsigned char)finalPath[i]) && finalPath[i + 1]) {
            i++;
            continue;
        }
        if (finalPath[i] == '\\')
            cut = i;
    }
    if (cut + TEMPORARY_NAME_LENGTH + 1 > EXTRACT_PATH_SIZE)
        return 0;
    for (unsigned i = 0; i < cut; i++)
        path[i] = finalPath[i];
    const char prefix[] = "\\~sfx";
    for (unsigned i = 0; i < 5; i++)
        path[cut++] = prefix[i];
    for (int shift = 28; shift >= 0; shift -= 4)
        path[cut++] = kHex[(index >> shift) & 15];
    const char suffix[] = ".tmp";
    for (unsigned i = 0; i < 5; i++)
        path[cut++] = suffix[i];
    return 1;
}

/* Decodes one file into a temporary name of its own (made new, never one in the way),
 * checks it and renames it into place. */
static int WriteEntryFile(ExtractWork *work, const ArchiveEntry *entry, unsigned index,
                          ArchiveExtraction *extraction)
{
    SeamHandle file = SEAM_INVALID;
    unsigned left = entry->size, crc = 0;
    int error = ARCHIVE_OK;

    /* The entry's index first, then while the name is taken the same with the top digit
     * changed (a table holds fewer than 2^28 entries). */
    for (unsigned attempt = 0; attempt < TEMPORARY_TRIES; attempt++) {
        TemporaryPath(work->temporaryPath, work->finalPath, index ^ (attempt << 28));
        file = SeamCreateNew(work->temporaryPath);
        if (file != SEAM_INVALID || !SeamExists(work->temporaryPath))
            break;
    }
    if (file == SEAM_INVALID)
        return Fail(extraction, ARCHIVE_WRITE_FAILED, work->finalPath);
    while (left && error == ARCHIVE_OK) {
        unsigned count = left < EXTRACT_COPY_SIZE ? left : EXTRACT_COPY_SIZE;
        unsigned done = 0;
        if (!UnpackRead(&work->stream, work->copy, count))
            error = ARCHIVE_DAMAGED;
        else if (!SeamWrite(file, work->copy, count, &done) || done != count)
            error = ARCHIVE_WRITE_FAILED;
        crc = Crc32Update(&work->crc, crc, work->copy, count);
        left -= count;
    }
    if (error == ARCHIVE_OK && !SeamSetFileTime(file, entry->modified))
        error = ARCHIVE_WRITE_FAILED;
    SeamClose(file);
    if (error == ARCHIVE_OK && crc != entry->crc)
        error = ARCHIVE_DAMAGED;
    if (error == ARCHIVE_OK && !SeamRenameFile(work->temporaryPath, work->finalPath))
        error = ARCHIVE_WRITE_FAILED;
    if (error != ARCHIVE_OK) {
        SeamDeleteFile(work->temporaryPath);
        return Fail(extraction, error, work->finalPath);
    }
    /* Read-only last: it was written, renamed and timed as an ordinary file. */
    if ((entry->attributes & ARCHIVE_ATTRIBUTE_READONLY) && !SeamSetReadOnly(work->finalPath))
        return Fail(extraction, ARCHIVE_WRITE_FAILED, work->finalPath);
    extraction->filesWritten++;
    return 1;
}

int ArchiveNameFits(const char *targetFolder, const unsigned char *name, unsigned length)
{
    char finalPath[EXTRACT_PATH_SIZE], temporaryPath[EXTRACT_PATH_SIZE];
    ArchiveEntry entry;
    entry.name = name;
    entry.nameLength = length;
    return EntryPath(finalPath, targetFolder, &entry) && TemporaryPath(temporaryPath, finalPath, 0);
}

/* Every path fits, with its temporary name; 0 naming the first entry that does not. */
static int CheckPaths(ExtractWork *work, const unsigned char *table, const char *targetFolder,
                      ArchiveExtraction *extraction)
{
    unsigned offset = 0;
    ArchiveEntry entry;
    for (unsigned i = 0; i < extraction->header.entryCount; i++) {
        ArchiveNextEntry(table, extraction->header.tableSize, &offset, &entry);
        if (!EntryPath(work->finalPath, targetFolder, &entry) ||
            !TemporaryPath(work->temporaryPath, work->finalPath, i)) {
            unsigned length = entry.nameLength < ARCHIVE_NAME_MAX ? entry.nameLength : ARCHIVE_NAME_MAX;
            for (unsigned k = 0; k < length; k++)
                extraction->subject[k] = (char)entry.name[k];
            extraction->subject[length] = 0;
            extraction->error = ARCHIVE_PATH_TOO_LONG;
            return 0;
        }
    }
    return 1;
}

/* Folders, then files, in table order. */
static int WriteEntries(ExtractWork *work, const unsigned char *table, const char *targetFolder,
                        ArchiveExtraction *extraction)
{
    unsigned offset = 0;
    ArchiveEntry entry;
    for (unsigned i = 0; i < extraction->header.entryCount; i++) {
        ArchiveNextEntry(table, extraction->header.tableSize, &offset, &entry);
        EntryPath(work->finalPath, targetFolder, &entry);
        if (entry.kind == ARCHIVE_KIND_FOLDER) {
            if (!SeamCreateDirectory(work->finalPath))
                return Fail(extraction, ARCHIVE_WRITE_FAILED, work->finalPath);
            extraction->foldersMade++;
            continue;
        }
        if (!WriteEntryFile(work, &entry, i, extraction))
            return 0;
    }
    return 1;
}

int ExtractArchive(const char *sourcePath, const char *targetFolder, ArchiveExtraction *extraction)
{
    ExtractWork *work = (ExtractWork *)SeamAllocate(sizeof(ExtractWork));
    unsigned char *table = 0;
    unsigned char *dictionary = 0;
    unsigned long long room = 0, size = 0;
    int done = 0, found;

    extraction->error = ARCHIVE_OK;
    extraction->subject[0] = 0;
    extraction->filesWritten = extraction->foldersMade = 0;
    if (!work)
        return Fail(extraction, ARCHIVE_NO_MEMORY, sourcePath);
    Crc32BuildTable(&work->crc);
    work->source.file = SeamOpenRead(sourcePath);
    found = work->source.file == SEAM_INVALID
                ? ARCHIVE_HEADER_NONE
                : SourceFindHeader(&work->source, &work->crc, &extraction->header, &extraction->archiveOffset);
    if (found == ARCHIVE_HEADER_NONE) {
        Fail(extraction, ARCHIVE_NOT_FOUND, sourcePath);
        goto cleanup;
    }
    /* A header this reader cannot take, or sizes the file cannot hold: nothing is
     * allocated for what is not there. */
    if (found != ARCHIVE_HEADER_SOUND ||
        (SeamFileSize(work->source.file, &size) &&
         size - extraction->archiveOffset - ARCHIVE_HEADER_SIZE <
             (unsigned long long)extraction->header.tableSize + extraction->header.packedSize)) {
        Fail(extraction, ARCHIVE_DAMAGED, sourcePath);
        goto cleanup;
    }
    if (!(table = (unsigned char *)SeamAllocate(extraction->header.tableSize))) {
        Fail(extraction, ARCHIVE_NO_MEMORY, sourcePath);
        goto cleanup;
    }
    if (!SourceTake(&work->source, table, extraction->header.tableSize) ||
        !ArchiveCheckTable(table, &extraction->header, &work->crc)) {
        Fail(extraction, ARCHIVE_DAMAGED, sourcePath);
        goto cleanup;
    }
    if (!CheckPaths(work, table, targetFolder, extraction))
        goto cleanup;
    if (!SeamCreateDirectory(targetFolder)) {
        Fail(extraction, ARCHIVE_WRITE_FAILED, targetFolder);
        goto cleanup;
    }
    /* Room for the content; a drive that cannot tell is tried all the same. */
    if (extraction->checkRoom && SeamFreeSpace(targetFolder, &room) &&
        room < extraction->header.unpackedSize) {
        Fail(extraction, ARCHIVE_NO_ROOM, targetFolder);
        goto cleanup;
    }
    if (!(dictionary = (unsigned char *)SeamAllocate(UnpackWindowSize(&extraction->header)))) {
        Fail(extraction, ARCHIVE_NO_MEMORY, sourcePath);
        goto cleanup;
    }
    work->source.streamLeft = extraction->header.packedSize;
    UnpackInit(&work->stream, &extraction->header, dictionary, FillFromSource, &work->source);
    UnpackStartAhead(&work->stream);
    done = WriteEntries(work, table, targetFolder, extraction);
    UnpackStopAhead(&work->stream);
    /* The stream must end where the table says: more content is not the archive built. */
    if (done && !UnpackAtEnd(&work->stream))
        done = Fail(extraction, ARCHIVE_DAMAGED, sourcePath);
cleanup:
    SeamClose(work->source.file);
    SeamFree(dictionary);
    SeamFree(table);
    SeamFree(work);
    return done;
}
