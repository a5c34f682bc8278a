/* archive/extract.cpp: writing an archive's folder out: find the header, check the table,
 * the room and every path before the first byte is written, then each folder, then each
 * block's files on the workers, each under a temporary name, renamed once complete and
 * its CRC-32 checked; the last two entries once every block is done. */
#include "archive/archive.h"
#include "platform/seam.h"

#define EXTRACT_PATH_SIZE 260
#define EXTRACT_COPY_SIZE 16384
/* "\~sfx" + 8 hex digits + ".tmp": the temporary name beside each file. */
#define TEMPORARY_NAME_LENGTH 17
/* Temporary names tried for one file before giving up: a name in the way is one the
 * archive itself put there (or someone else), and is never replaced. */
#define TEMPORARY_TRIES 16
#define HELD_NONE 0xFFFFFFFFu
/* Functions kept out of their one caller: the packed image comes out smaller. */
#define SEPARATE __attribute__((noinline))

/* The archive file, read forward through one buffer; the stream's reads stop at its
 * packed size. */
typedef struct SourceReader {
    SeamHandle file;
    unsigned next, end;
    unsigned streamLeft;
    unsigned char buffer[UNPACK_INPUT_SIZE];
} SourceReader;

/* One block as laid out before the workers start: where its stream and first entry
 * are, how much it unpacks to. */
typedef struct BlockPlace {
    unsigned long long streamOffset;     /* in the file */
    unsigned long long unpackedSize;
    unsigned tableOffset;                /* its first entry in the table */
    unsigned entryIndex;
    ArchiveBlock block;
} BlockPlace;

/* What the workers share; lock guards nextClaim and the first failure's record. */
typedef struct Shared {
    const char *sourcePath;
    const char *targetFolder;
    const unsigned char *table;
    ArchiveExtraction *extraction;
    BlockPlace *places;
    unsigned blockCount;
    unsigned dictionarySize;
    unsigned heldFrom;          /* entries from here on are renamed once all is done */
    unsigned heldNames[2];      /* the temporary names they wait under; HELD_NONE: not made */
    int alone;                  /* one worker: it may decode ahead on a second thread */
    SeamHandle lock;
    unsigned nextClaim;
    int stop;                   /* set on the first failure; workers end at their next piece */
} Shared;

/* Everything one worker needs besides the table: its file, decoder and buffers. */
typedef struct ExtractWork {
    SourceReader source;     /* first: its counts within a short offset */
    UnpackStream stream;
    Crc32Table crc;
    Shared *shared;
    unsigned index;
    unsigned files;
    unsigned long long written;
    SeamHandle thread;
    unsigned char *dictionary;
    char finalPath[EXTRACT_PATH_SIZE];
    char temporaryPath[EXTRACT_PATH_SIZE];
    unsigned char copy[EXTRACT_COPY_SIZE];
} ExtractWork;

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

/* Looks at each 256-byte block until one starts the archive, a buffer's worth read at a
 * time (a package of another payload is looked through up to the limit, and a read per
 * block cost more than the copy of its payload); leaves the reader just after the
 * header. ARCHIVE_HEADER_NONE, or what the first block with the magic and a sound CRC
 * holds. */
static_assert(UNPACK_INPUT_SIZE % ARCHIVE_ALIGNMENT == 0 && ARCHIVE_SEARCH_LIMIT % UNPACK_INPUT_SIZE == 0,
              "the buffer holds whole blocks and ends at the limit");
static int SourceFindHeader(SourceReader *source, const Crc32Table *crc, ArchiveHeader *header,
                            unsigned long long *offset)
{
    unsigned done = 0;
    for (unsigned long long at = 0; at < ARCHIVE_SEARCH_LIMIT; at += done) {
        if (!SeamRead(source->file, source->buffer, sizeof source->buffer, &done))
            return ARCHIVE_HEADER_NONE;
        for (unsigned block = 0; block + ARCHIVE_HEADER_SIZE <= done; block += ARCHIVE_ALIGNMENT) {
            int found = ArchiveParseHeader(source->buffer + block, crc, header);
            if (found != ARCHIVE_HEADER_NONE) {
                source->next = block + ARCHIVE_HEADER_SIZE;
                source->end = done;
                *offset = at + block;
                return found;
            }
        }
        if (done < sizeof source->buffer)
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
 * index in hex. 0 when it does not fit; otherwise 1 + the length of the folder's path. */
static int TemporaryPath(char *path, const char *finalPath, unsigned index)
{
    static const char kName[] = "\\~sfx00000000.tmp";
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
    for (unsigned i = 0; i <= TEMPORARY_NAME_LENGTH; i++)
        path[cut + i] = kName[i];
    for (unsigned i = 12; index; i--, index >>= 4)
        path[cut + i] = (char)((index & 15) + ((index & 15) < 10 ? '0' : 'a' - 10));
    return cut + 1;
}

/* A worker's failure: the first one is recorded, and every worker stops. */
static int WorkerFail(ExtractWork *work, int error, const char *subject)
{
    Shared *shared = work->shared;
    SeamLowerCounter(shared->lock);
    if (!shared->stop)
        Fail(shared->extraction, error, subject);
    __atomic_store_n(&shared->stop, 1, __ATOMIC_RELAXED);
    SeamRaiseCounter(shared->lock);
    return 0;
}

/* Decodes one file into a temporary name of its own (made new, never one in the way) and
 * checks it; renames it into place unless it is one of the last two, which wait under
 * that name until every block is done. Another worker's failure stops it at the next
 * piece, its temporary file removed. */
SEPARATE static int WriteEntryFile(ExtractWork *work, const ArchiveEntry *entry, unsigned index)
{
    Shared *shared = work->shared;
    SeamHandle file = SEAM_INVALID;
    unsigned left = entry->size, crc = 0;
    volatile unsigned *progress = shared->extraction->progress;
    int error = ARCHIVE_OK;

    /* The entry's index first, then while the name is taken the same with the top digit
     * changed (a table holds fewer than 2^28 entries). */
    unsigned name = index;
    for (unsigned attempt = 0; attempt < TEMPORARY_TRIES; attempt++) {
        name = index ^ (attempt << 28);
        TemporaryPath(work->temporaryPath, work->finalPath, name);
        file = SeamCreateNew(work->temporaryPath);
        if (file != SEAM_INVALID || !SeamExists(work->temporaryPath))
            break;
    }
    if (file == SEAM_INVALID)
        return WorkerFail(work, ARCHIVE_WRITE_FAILED, work->finalPath);
    if (index >= shared->heldFrom)
        shared->heldNames[index - shared->heldFrom] = name;
    while (left && error == ARCHIVE_OK) {
        unsigned count = left < EXTRACT_COPY_SIZE ? left : EXTRACT_COPY_SIZE;
        unsigned done = 0;
        if (__atomic_load_n(&shared->stop, __ATOMIC_RELAXED))
            error = ARCHIVE_ERROR_COUNT;   /* another worker's failure: nothing to record */
        else if (!UnpackRead(&work->stream, work->copy, count))
            error = ARCHIVE_DAMAGED;
        else if (!SeamWrite(file, work->copy, count, &done) || done != count)
            error = ARCHIVE_WRITE_FAILED;
        crc = Crc32Update(&work->crc, crc, work->copy, count);
        left -= count;
        work->written += count;
        if (progress)
            progress[1 + work->index] = (unsigned)(work->written >> 10);
    }
    if (error == ARCHIVE_OK && !SeamSetFileTime(file, entry->modified))
        error = ARCHIVE_WRITE_FAILED;
    SeamClose(file);
    if (error == ARCHIVE_OK && crc != entry->crc)
        error = ARCHIVE_DAMAGED;
    /* The folder held nothing of that name but what the archive put there: a name in
     * the way is the archive's own, twice (in any case, as Windows takes names). */
    if (error == ARCHIVE_OK && index < shared->heldFrom && !SeamRenameFile(work->temporaryPath, work->finalPath))
        error = SeamExists(work->finalPath) ? ARCHIVE_DAMAGED : ARCHIVE_WRITE_FAILED;
    if (error != ARCHIVE_OK) {
        SeamDeleteFile(work->temporaryPath);
        if (index >= shared->heldFrom)
            shared->heldNames[index - shared->heldFrom] = HELD_NONE;
        return error == ARCHIVE_ERROR_COUNT ? 0 : WorkerFail(work, error, work->finalPath);
    }
    if (index >= shared->heldFrom)
        return 1;
    /* Read-only last: it was written, renamed and timed as an ordinary file. */
    if ((entry->attributes & ARCHIVE_ATTRIBUTE_READONLY) && !SeamSetReadOnly(work->finalPath))
        return WorkerFail(work, ARCHIVE_WRITE_FAILED, work->finalPath);
    work->files++;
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

/* Decodes one block: its stream from its own place in the file, its files in table
 * order. */
SEPARATE static int DecodeBlock(ExtractWork *work, const BlockPlace *place)
{
    Shared *shared = work->shared;
    ArchiveHeader blockHeader;
    ArchiveEntry entry;
    unsigned offset = place->tableOffset, taken = 0;
    int ok = 1;

    work->source.next = work->source.end = 0;
    work->source.streamLeft = place->block.packedSize;
    if (!SeamSeek(work->source.file, place->streamOffset))
        return WorkerFail(work, ARCHIVE_NOT_FOUND, shared->sourcePath);
    ArchiveBlockHeader(&place->block, place->unpackedSize, shared->dictionarySize, &blockHeader);
    UnpackInit(&work->stream, &blockHeader, work->dictionary, FillFromSource, &work->source);
    if (shared->alone)
        UnpackStartAhead(&work->stream);
    for (unsigned i = place->entryIndex; ok && taken < place->block.fileCount &&
                                         i < shared->extraction->header.entryCount; i++) {
        ArchiveNextEntry(shared->table, shared->extraction->header.tableSize, &offset, &entry);
        if (entry.kind == ARCHIVE_KIND_FOLDER)
            continue;
        taken++;
        EntryPath(work->finalPath, shared->targetFolder, &entry);
        ok = WriteEntryFile(work, &entry, i);
    }
    if (shared->alone)
        UnpackStopAhead(&work->stream);
    /* The stream must end where the table says: more content is not the archive built. */
    if (ok && !UnpackAtEnd(&work->stream))
        ok = WorkerFail(work, ARCHIVE_DAMAGED, shared->sourcePath);
    return ok;
}

/* A worker: takes the next block until none is left or a worker has failed. */
static unsigned long SEAM_THREAD_CALL Work(void *context)
{
    ExtractWork *work = (ExtractWork *)context;
    Shared *shared = work->shared;
    work->source.file = SeamOpenRead(shared->sourcePath);
    if (work->source.file == SEAM_INVALID)
        return WorkerFail(work, ARCHIVE_NOT_FOUND, shared->sourcePath);
    for (;;) {
        SeamLowerCounter(shared->lock);
        unsigned claim = shared->nextClaim++;
        int stop = shared->stop || claim >= shared->blockCount;
        SeamRaiseCounter(shared->lock);
        if (stop)
            break;
        const unsigned *order = shared->extraction->order;
        if (!DecodeBlock(work, &shared->places[order ? order[claim] : claim]))
            break;
    }
    SeamClose(work->source.file);
    return 0;
}

/* Where each block's stream and entries begin, and the largest window a block needs. */
SEPARATE static unsigned LayOutBlocks(Shared *shared, unsigned long long streamOffset)
{
    const ArchiveHeader *header = &shared->extraction->header;
    ArchiveHeader blockHeader;
    unsigned offset = 0, index = 0, largest = LZMA_MIN_DICTIONARY;
    ArchiveEntry entry;
    for (unsigned b = 0; b < shared->blockCount; b++) {
        BlockPlace *place = &shared->places[b];
        ArchiveReadBlock(shared->table, header, b, &place->block);
        place->streamOffset = streamOffset;
        place->unpackedSize = 0;
        streamOffset += place->block.packedSize;
        /* Folders before a block's first file belong to no block: skipped here. */
        for (unsigned taken = 0; taken < place->block.fileCount && index < header->entryCount; index++) {
            unsigned at = offset;
            ArchiveNextEntry(shared->table, header->tableSize, &offset, &entry);
            if (entry.kind == ARCHIVE_KIND_FOLDER)
                continue;
            if (!taken) {
                place->tableOffset = at;
                place->entryIndex = index;
            }
            taken++;
            place->unpackedSize += entry.size;
        }
        /* No stream reaches back further than its block holds, or than its packed bytes
         * could unpack to. */
        ArchiveBlockHeader(&place->block, place->unpackedSize, header->dictionarySize, &blockHeader);
        unsigned window = UnpackWindowSize(&blockHeader);
        if (window > largest)
            largest = window;
    }
    return largest;
}

/* The passes over the whole table, each entry with its final and temporary paths. */
enum { PASS_PATHS, PASS_FOLDERS, PASS_HELD, PASS_REMOVE_HELD };

/* PASS_PATHS: every path fits, with its temporary name; 0 naming the first entry that
 * does not. PASS_FOLDERS: every folder, in table order, before any file. PASS_HELD: the
 * last two entries, held back by the workers, renamed in table order once every block is
 * complete; PASS_REMOVE_HELD: removed after a failure. */
static int WalkTable(ExtractWork *work, const Shared *shared, int pass)
{
    ArchiveExtraction *extraction = shared->extraction;
    unsigned offset = 0;
    ArchiveEntry entry;
    for (unsigned i = 0; i < extraction->header.entryCount; i++) {
        ArchiveNextEntry(shared->table, extraction->header.tableSize, &offset, &entry);
        unsigned folderEnd = 0;
        if (!EntryPath(work->finalPath, shared->targetFolder, &entry) ||
            !(folderEnd = TemporaryPath(work->temporaryPath, work->finalPath, i))) {
            unsigned length = entry.nameLength < ARCHIVE_NAME_MAX ? entry.nameLength : ARCHIVE_NAME_MAX;
            for (unsigned k = 0; k < length; k++)
                extraction->subject[k] = (char)entry.name[k];
            extraction->subject[length] = 0;
            extraction->error = ARCHIVE_PATH_TOO_LONG;
            return 0;
        }
        if (pass == PASS_FOLDERS) {
            /* Before any file: the entry's folder made by a folder entry before it, and
             * nothing of its name there yet (a second entry of an earlier folder's name). */
            work->temporaryPath[folderEnd - 1] = 0;
            if (!SeamExists(work->temporaryPath) || SeamExists(work->finalPath))
                return Fail(extraction, ARCHIVE_DAMAGED, work->finalPath);
            if (entry.kind == ARCHIVE_KIND_FOLDER) {
                if (!SeamCreateDirectory(work->finalPath))
                    return Fail(extraction, ARCHIVE_WRITE_FAILED, work->finalPath);
                extraction->foldersMade++;
            }
        }
        if (pass < PASS_HELD || i < shared->heldFrom || entry.kind == ARCHIVE_KIND_FOLDER)
            continue;
        unsigned name = shared->heldNames[i - shared->heldFrom];
        if (name == HELD_NONE)
            continue;   /* never made, or already removed by its worker */
        TemporaryPath(work->temporaryPath, work->finalPath, name);
        if (pass == PASS_REMOVE_HELD || !SeamRenameFile(work->temporaryPath, work->finalPath)) {
            SeamDeleteFile(work->temporaryPath);
            if (pass == PASS_HELD)
                pass = Fail(extraction, ARCHIVE_WRITE_FAILED, work->finalPath) + PASS_REMOVE_HELD;
            continue;
        }
        if ((entry.attributes & ARCHIVE_ATTRIBUTE_READONLY) && !SeamSetReadOnly(work->finalPath))
            pass = Fail(extraction, ARCHIVE_WRITE_FAILED, work->finalPath) + PASS_REMOVE_HELD;
        else
            extraction->filesWritten++;
    }
    return pass != PASS_REMOVE_HELD;
}

/* A worker's record with its dictionary, or null when the memory cannot be had. */
static ExtractWork *NewWorker(Shared *shared, unsigned index)
{
    ExtractWork *work = (ExtractWork *)SeamAllocate(sizeof(ExtractWork));
    if (!work)
        return 0;
    work->dictionary = (unsigned char *)SeamAllocate(shared->dictionarySize);
    if (!work->dictionary) {
        SeamFree(work);
        return 0;
    }
    Crc32BuildTable(&work->crc);
    work->shared = shared;
    work->index = index;
    work->files = 0;
    work->written = 0;
    return work;
}

/* Runs the blocks on as many workers as the processors, the blocks and the memory allow;
 * the caller's thread is the first. */
SEPARATE static void RunWorkers(ExtractWork *first, Shared *shared)
{
    ArchiveExtraction *extraction = shared->extraction;
    ExtractWork *others[ARCHIVE_MAX_WORKERS];
    unsigned wanted = extraction->threads ? extraction->threads : SeamProcessorCount();
    unsigned count = 1;
    if (wanted > shared->blockCount)
        wanted = shared->blockCount;
    if (wanted > ARCHIVE_MAX_WORKERS)
        wanted = ARCHIVE_MAX_WORKERS;
    shared->alone = 0;
    for (; count < wanted; count++) {
        ExtractWork *work = NewWorker(shared, count);
        if (work && (work->thread = SeamStartThread(Work, work)) == SEAM_INVALID) {
            SeamFree(work->dictionary);
            SeamFree(work);
            work = 0;
        }
        if (!work)
            break;
        others[count] = work;
    }
    extraction->workers = count;
    /* Fewer workers than wanted: a lone one may still decode ahead. */
    shared->alone = count == 1;
    Work(first);
    extraction->filesWritten += first->files;
    for (unsigned i = 1; i < count; i++) {
        SeamJoinThread(others[i]->thread);
        extraction->filesWritten += others[i]->files;
        SeamFree(others[i]->dictionary);
        SeamFree(others[i]);
    }
}

int ExtractArchive(const char *sourcePath, const char *targetFolder, ArchiveExtraction *extraction)
{
    Shared shared;
    ExtractWork *work = 0;
    SourceReader *reader = (SourceReader *)SeamAllocate(sizeof(SourceReader));
    Crc32Table *crc = (Crc32Table *)SeamAllocate(sizeof(Crc32Table));
    unsigned char *table = 0;
    unsigned long long room = 0, size = 0;
    int done = 0, found;

    extraction->error = ARCHIVE_OK;
    extraction->subject[0] = 0;
    extraction->filesWritten = extraction->foldersMade = extraction->workers = 0;
    shared.places = 0;
    shared.lock = SEAM_INVALID;
    if (!reader || !crc) {
        Fail(extraction, ARCHIVE_NO_MEMORY, sourcePath);
        goto cleanup;
    }
    Crc32BuildTable(crc);
    reader->file = SeamOpenRead(sourcePath);
    found = reader->file == SEAM_INVALID
                ? ARCHIVE_HEADER_NONE
                : SourceFindHeader(reader, crc, &extraction->header, &extraction->archiveOffset);
    if (found == ARCHIVE_HEADER_NONE) {
        Fail(extraction, ARCHIVE_NOT_FOUND, sourcePath);
        goto cleanup;
    }
    /* A header this reader cannot take, or sizes the file cannot hold: nothing is
     * allocated for what is not there. */
    if (found != ARCHIVE_HEADER_SOUND ||
        (SeamFileSize(reader->file, &size) &&
         size - extraction->archiveOffset - ARCHIVE_HEADER_SIZE <
             (unsigned long long)extraction->header.tableSize + extraction->header.packedSize)) {
        Fail(extraction, ARCHIVE_DAMAGED, sourcePath);
        goto cleanup;
    }
    if (!(table = (unsigned char *)SeamAllocate(extraction->header.tableSize))) {
        Fail(extraction, ARCHIVE_NO_MEMORY, sourcePath);
        goto cleanup;
    }
    if (!SourceTake(reader, table, extraction->header.tableSize) ||
        !ArchiveCheckTable(table, &extraction->header, crc)) {
        Fail(extraction, ARCHIVE_DAMAGED, sourcePath);
        goto cleanup;
    }
    SeamClose(reader->file);
    reader->file = SEAM_INVALID;
    shared.sourcePath = sourcePath;
    shared.targetFolder = targetFolder;
    shared.table = table;
    shared.extraction = extraction;
    shared.blockCount = ArchiveBlockCount(table, &extraction->header);
    shared.heldFrom = extraction->header.entryCount > 2 ? extraction->header.entryCount - 2 : 0;
    shared.heldNames[0] = shared.heldNames[1] = HELD_NONE;
    shared.nextClaim = 0;
    shared.stop = 0;
    if (!(shared.places = (BlockPlace *)SeamAllocate(shared.blockCount * sizeof(BlockPlace))) ||
        !(shared.lock = SeamCreateCounter(1, 1))) {
        Fail(extraction, ARCHIVE_NO_MEMORY, sourcePath);
        goto cleanup;
    }
    shared.dictionarySize =
        LayOutBlocks(&shared, extraction->archiveOffset + ARCHIVE_HEADER_SIZE + extraction->header.tableSize);
    /* The first worker's record serves for the paths before it decodes. */
    if (!(work = NewWorker(&shared, 0))) {
        Fail(extraction, ARCHIVE_NO_MEMORY, sourcePath);
        goto cleanup;
    }
    if (!WalkTable(work, &shared, PASS_PATHS))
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
    if (!WalkTable(work, &shared, PASS_FOLDERS))
        goto cleanup;
    if (extraction->progress && (extraction->header.flags & ARCHIVE_FLAG_PROGRESS))
        extraction->progress[0] = (unsigned)((extraction->header.unpackedSize + 1023) >> 10);
    else
        extraction->progress = 0;
    RunWorkers(work, &shared);
    done = WalkTable(work, &shared, extraction->error != ARCHIVE_OK ? PASS_REMOVE_HELD : PASS_HELD);
cleanup:
    if (reader)
        SeamClose(reader->file);
    if (work)
        SeamFree(work->dictionary);
    SeamFree(work);
    SeamCloseCounter(shared.lock);
    SeamFree(shared.places);
    SeamFree(table);
    SeamFree(crc);
    SeamFree(reader);
    return done;
}
