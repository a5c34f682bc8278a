/* archive/pack.cpp: the archive writer on liblzma: raw LZMA1 with the x86 filter in
 * front, the same stream the portable decoder reads. */
#include <errno.h>
#include <fcntl.h>
#include <lzma.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/pack.h"

static const unsigned kChunk = 1u << 16;

unsigned PackDefaultDictionary(unsigned long long size)
{
    if (size < LZMA_MIN_DICTIONARY)
        return LZMA_MIN_DICTIONARY;
    return size < PACK_DEFAULT_DICTIONARY ? (unsigned)size : PACK_DEFAULT_DICTIONARY;
}

static void Say(char *message, unsigned size, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(message, size, format, arguments);
    va_end(arguments);
}

static int StartEncoder(lzma_stream *stream, unsigned dictionarySize, int x86, unsigned preset,
                        unsigned properties)
{
    lzma_options_lzma lzma;
    unsigned lc, lp, pb;
    if (properties > 0xFF || !LzmaSplitProperties((unsigned char)properties, &lc, &lp, &pb) ||
        lzma_lzma_preset(&lzma, preset))
        return 0;
    /* At the highest preset, matches are taken as they are from 128 bytes on instead of
     * 64: up to 0.1 % smaller on Windows libraries and 0.9 % on text; 273 (the extreme
     * presets) made the libraries larger again. */
    if (preset >= 9)
        lzma.nice_len = 128;
    lzma.dict_size = dictionarySize;
    lzma.lc = lc;
    lzma.lp = lp;
    lzma.pb = pb;
    lzma_filter filters[3];
    int n = 0;
    if (x86) {
        filters[n].id = LZMA_FILTER_X86;
        filters[n++].options = NULL;
    }
    filters[n].id = LZMA_FILTER_LZMA1;
    filters[n++].options = &lzma;
    filters[n].id = LZMA_VLI_UNKNOWN;
    return lzma_raw_encoder(stream, filters) == LZMA_OK;
}

/* Runs the encoder over input (null with action LZMA_FINISH), writing what comes out. */
static int Encode(lzma_stream *stream, const unsigned char *input, size_t size, lzma_action action,
                  const PackSink *output, unsigned long long *packed)
{
    unsigned char out[kChunk];
    stream->next_in = input;
    stream->avail_in = size;
    for (;;) {
        stream->next_out = out;
        stream->avail_out = sizeof out;
        lzma_ret result = lzma_code(stream, action);
        size_t count = sizeof out - stream->avail_out;
        if (count && !output->write(output->context, out, count))
            return 0;
        *packed += count;
        if (result == LZMA_STREAM_END)
            return 1;
        if (result != LZMA_OK)
            return 0;
        if (action == LZMA_RUN && stream->avail_in == 0)
            return 1;
    }
}

/* The entry's file opened for reading: no link followed, no wait for a writer, and the
 * regular file that was found. Null after a message. */
static FILE *OpenEntry(const PackEntry *entry, char *message, unsigned messageSize)
{
#ifdef _WIN32
    /* The system's links are not followed by the walk, and the file has no inode to
     * compare here: the walk's check stands. */
    FILE *input = fopen(entry->sourcePath, "rb");
    if (!input)
        Say(message, messageSize, "cannot read '%s': %s", entry->sourcePath, strerror(errno));
    return input;
#else
    struct stat info;
    int descriptor = open(entry->sourcePath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    FILE *input = NULL;
    if (descriptor < 0) {
        Say(message, messageSize, "cannot read '%s': %s", entry->sourcePath,
            errno == ELOOP ? "it has become a symbolic link" : strerror(errno));
        return NULL;
    }
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) ||
        (entry->inode && ((unsigned long long)info.st_dev != entry->device ||
                          (unsigned long long)info.st_ino != entry->inode)))
        Say(message, messageSize, "'%s' is no longer the regular file found in the folder", entry->sourcePath);
    else if (!(input = fdopen(descriptor, "rb")))
        Say(message, messageSize, "cannot read '%s': %s", entry->sourcePath, strerror(errno));
    if (!input)
        close(descriptor);
    return input;
#endif
}

static unsigned TableSize(const PackEntry *entries, unsigned count)
{
    unsigned size = 0;
    for (unsigned i = 0; i < count; i++)
        size += ARCHIVE_ENTRY_FIXED + (unsigned)strlen(entries[i].name);
    return size;
}

static void FillTable(unsigned char *table, const PackEntry *entries, unsigned count)
{
    for (unsigned i = 0; i < count; i++) {
        const PackEntry *entry = &entries[i];
        unsigned length = (unsigned)strlen(entry->name);
        table[0] = (unsigned char)entry->kind;
        table[1] = (unsigned char)entry->attributes;
        table[2] = (unsigned char)length;
        table[3] = (unsigned char)(length >> 8);
        WriteLittleEndian32(table + 4, entry->size);
        WriteLittleEndian32(table + 8, (unsigned)entry->modified);
        WriteLittleEndian32(table + 12, (unsigned)(entry->modified >> 32));
        WriteLittleEndian32(table + 16, entry->crc);
        memcpy(table + ARCHIVE_ENTRY_FIXED, entry->name, length);
        table += ARCHIVE_ENTRY_FIXED + length;
    }
}

int PackArchiveTo(const PackSink *output, PackEntry *entries, unsigned count, const PackOptions *options,
                  ArchiveHeader *header, char *message, unsigned messageSize)
{
    Crc32Table crc;
    unsigned long long total = 0, done = 0, packed = 0;
    lzma_stream stream = LZMA_STREAM_INIT;
    unsigned char *chunk = (unsigned char *)malloc(kChunk);
    unsigned tableSize = TableSize(entries, count);
    unsigned char *table = (unsigned char *)calloc(1, tableSize + 1);
    unsigned char headerBytes[ARCHIVE_HEADER_SIZE];
    int ok = 0;

    Crc32BuildTable(&crc);
    for (unsigned i = 0; i < count; i++)
        total += entries[i].size;
    memset(header, 0, sizeof *header);
    header->version = ARCHIVE_VERSION;
    header->properties = PACK_DEFAULT_PROPERTIES;
    header->filter = options->x86 ? ARCHIVE_FILTER_X86 : ARCHIVE_FILTER_NONE;
    header->dictionarySize = options->dictionarySize ? options->dictionarySize : PackDefaultDictionary(total);
    header->entryCount = count;
    header->tableSize = tableSize;
    header->unpackedSize = total;
    header->codePage = options->codePage;

    if (!chunk || !table) {
        Say(message, messageSize, "out of memory");
        goto cleanup;
    }
    /* Header and table are written again at the end, when the CRCs are known. */
    memset(headerBytes, 0, sizeof headerBytes);
    if (!output->write(output->context, headerBytes, sizeof headerBytes) ||
        (tableSize && !output->write(output->context, table, tableSize))) {
        Say(message, messageSize, "cannot write: %s", strerror(errno));
        goto cleanup;
    }
    if (!StartEncoder(&stream, header->dictionarySize, options->x86, options->preset, header->properties)) {
        Say(message, messageSize, "the LZMA encoder cannot start (dictionary %u bytes)", header->dictionarySize);
        goto cleanup;
    }
    for (unsigned i = 0; i < count; i++) {
        PackEntry *entry = &entries[i];
        entry->crc = 0;
        if (entry->kind != ARCHIVE_KIND_FILE || (!entry->sourcePath && entry->size == 0))
            continue;
        FILE *input = entry->sourcePath ? OpenEntry(entry, message, messageSize) : NULL;
        unsigned long long read = 0;
        size_t n;
        if (!input) {
            if (!entry->sourcePath)
                Say(message, messageSize, "no file for '%s'", entry->name);
            goto cleanup;
        }
        entry->crc = 0;
        while ((n = fread(chunk, 1, kChunk, input)) > 0 && read + n <= entry->size) {
            entry->crc = Crc32Update(&crc, entry->crc, chunk, (unsigned)n);
            read += n;
            if (!Encode(&stream, chunk, n, LZMA_RUN, output, &packed)) {
                fclose(input);
                Say(message, messageSize, "cannot write the stream: %s", strerror(errno));
                goto cleanup;
            }
            done += n;
            if (options->progress)
                options->progress(options->progressContext, done, total);
        }
        int failed = ferror(input);
        fclose(input);
        if (failed || n || read != entry->size) {
            Say(message, messageSize, "'%s' changed while it was packed", entry->sourcePath);
            goto cleanup;
        }
    }
    if (!Encode(&stream, NULL, 0, LZMA_FINISH, output, &packed)) {
        Say(message, messageSize, "the LZMA encoder failed");
        goto cleanup;
    }
    if (packed > 0xFFFFFFFFull) {
        Say(message, messageSize, "the packed stream reaches 4 GiB");
        goto cleanup;
    }
    header->packedSize = (unsigned)packed;
    FillTable(table, entries, count);
    header->tableCrc = Crc32Update(&crc, 0, table, tableSize);
    ArchiveWriteHeader(headerBytes, &crc, header);
    if (!output->rewrite(output->context, 0, headerBytes, sizeof headerBytes) ||
        (tableSize && !output->rewrite(output->context, sizeof headerBytes, table, tableSize))) {
        Say(message, messageSize, "cannot write: %s", strerror(errno));
        goto cleanup;
    }
    ok = 1;
cleanup:
    lzma_end(&stream);
    free(chunk);
    free(table);
    return ok;
}

/* A file as the archive's output: the archive starts where the file stood. */
typedef struct FileSink {
    FILE *file;
    long start;
} FileSink;

static int FileWrite(void *context, const unsigned char *data, size_t size)
{
    return fwrite(data, 1, size, ((FileSink *)context)->file) == size;
}

static int FileRewrite(void *context, unsigned long long at, const unsigned char *data, size_t size)
{
    FileSink *sink = (FileSink *)context;
    return fseek(sink->file, sink->start + (long)at, SEEK_SET) == 0 &&
           fwrite(data, 1, size, sink->file) == size && fseek(sink->file, 0, SEEK_END) == 0;
}

int PackArchive(FILE *output, PackEntry *entries, unsigned count, const PackOptions *options,
                ArchiveHeader *header, char *message, unsigned messageSize)
{
    FileSink file = {output, ftell(output)};
    PackSink sink = {FileWrite, FileRewrite, &file};
    if (file.start < 0) {
        Say(message, messageSize, "cannot write: %s", strerror(errno));
        return 0;
    }
    return PackArchiveTo(&sink, entries, count, options, header, message, messageSize);
}

unsigned long PackBuffer(const unsigned char *data, unsigned long size, unsigned dictionarySize,
                         int x86, unsigned preset, unsigned properties, unsigned char **packed)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    size_t capacity = size + size / 2 + 65536;
    *packed = (unsigned char *)malloc(capacity);
    if (!*packed || !StartEncoder(&stream, dictionarySize, x86, preset, properties))
        return 0;
    stream.next_in = data;
    stream.avail_in = size;
    stream.next_out = *packed;
    stream.avail_out = capacity;
    lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    unsigned long length = (unsigned long)stream.total_out;
    lzma_end(&stream);
    return result == LZMA_STREAM_END ? length : 0;
}
