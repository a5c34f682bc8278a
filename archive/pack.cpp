/* archive/pack.cpp: the archive writer on liblzma: raw LZMA1 with the x86 filter in
 * front, the same stream the portable decoder reads. */
#include <errno.h>
#include <fcntl.h>
#include <lzma.h>
#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/pack.h"
#include "platform/seam.h"

static const unsigned kChunk = 1u << 16;

unsigned PackDefaultDictionary(unsigned long long size)
{
    if (size < LZMA_MIN_DICTIONARY)
        return LZMA_MIN_DICTIONARY;
    return size < PACK_DEFAULT_DICTIONARY ? (unsigned)size : PACK_DEFAULT_DICTIONARY;
}

unsigned long long PackDefaultBlockSize(unsigned long long size, unsigned dictionarySize)
{
    /* Every block starts with an empty window: on libraries that share much code a restart
     * costs 60 to 110 KB, so blocks are few and large. */
    unsigned long long unit = 16ull * dictionarySize;
    unsigned long long count = size / unit;
    if (size < unit / 2)
        return ~0ull;
    count = count < 2 ? 2 : count < 8 ? (count + 1) & ~1ull : (count + 3) & ~3ull;
    return (size + count - 1) / count;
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

/* One block: its files (indices into the entries), and once packed its stream. */
struct PackedBlock {
    std::vector<unsigned> files;
    unsigned properties = PACK_DEFAULT_PROPERTIES;
    unsigned filter = ARCHIVE_FILTER_NONE;
    std::vector<unsigned char> stream;
    bool done = false;
    std::string failure;
};

/* What the packing threads share with the writer. */
struct PackWork {
    PackEntry *entries;
    const PackOptions *options;
    unsigned dictionarySize;
    std::vector<PackedBlock> blocks;
    /* The seam's counters, as the Windows tool has no standard threads: lock guards what
     * follows; changed is raised whenever a packer has moved on, for the writer to look. */
    SeamHandle lock;
    SeamHandle changed;
    unsigned next = 0;
    unsigned long long done = 0;
    bool stop = false;
};

/* Runs the encoder over input (null with action LZMA_FINISH), appending what comes out. */
static int EncodeInto(lzma_stream *stream, const unsigned char *input, size_t size, lzma_action action,
                      std::vector<unsigned char> *output)
{
    stream->next_in = input;
    stream->avail_in = size;
    for (;;) {
        size_t used = output->size();
        output->resize(used + kChunk);
        stream->next_out = output->data() + used;
        stream->avail_out = kChunk;
        lzma_ret result = lzma_code(stream, action);
        output->resize(used + kChunk - stream->avail_out);
        if (result == LZMA_STREAM_END)
            return 1;
        if (result != LZMA_OK)
            return 0;
        if (action == LZMA_RUN && stream->avail_in == 0)
            return 1;
    }
}

/* Packs one block's files into its stream; a message in block->failure otherwise. */
static void PackBlock(PackWork *work, PackedBlock *block, const Crc32Table *crc, unsigned char *chunk)
{
    const PackOptions *options = work->options;
    lzma_stream stream = LZMA_STREAM_INIT;
    char message[512];
    message[0] = 0;
    if (!StartEncoder(&stream, work->dictionarySize, block->filter == ARCHIVE_FILTER_X86, options->preset,
                      block->properties)) {
        snprintf(message, sizeof message, "the LZMA encoder cannot start (dictionary %u bytes)", work->dictionarySize);
        block->failure = message;
        return;
    }
    for (unsigned index : block->files) {
        PackEntry *entry = &work->entries[index];
        entry->crc = 0;
        if (!entry->sourcePath && entry->size == 0)
            continue;
        FILE *input = entry->sourcePath ? OpenEntry(entry, message, sizeof message) : NULL;
        unsigned long long read = 0;
        size_t n = 0;
        if (!input) {
            if (!entry->sourcePath)
                snprintf(message, sizeof message, "no file for '%s'", entry->name);
            break;
        }
        while ((n = fread(chunk, 1, kChunk, input)) > 0 && read + n <= entry->size) {
            entry->crc = Crc32Update(crc, entry->crc, chunk, (unsigned)n);
            read += n;
            if (!EncodeInto(&stream, chunk, n, LZMA_RUN, &block->stream)) {
                snprintf(message, sizeof message, "the LZMA encoder failed");
                break;
            }
            SeamLowerCounter(work->lock);
            work->done += n;
            if (work->stop)
                snprintf(message, sizeof message, "stopped");
            SeamRaiseCounter(work->lock);
            SeamRaiseCounter(work->changed);
            if (message[0])
                break;
        }
        int failed = ferror(input);
        fclose(input);
        if (!message[0] && (failed || n || read != entry->size))
            snprintf(message, sizeof message, "'%s' changed while it was packed", entry->sourcePath);
        if (message[0])
            break;
    }
    if (!message[0] && !EncodeInto(&stream, NULL, 0, LZMA_FINISH, &block->stream))
        snprintf(message, sizeof message, "the LZMA encoder failed");
    if (!message[0] && block->stream.size() > 0xFFFFFFFFull)
        snprintf(message, sizeof message, "a block's packed stream reaches 4 GiB");
    lzma_end(&stream);
    block->failure = message;
}

/* A packing thread: takes the next block until none is left or the writer stopped. */
static unsigned long SEAM_THREAD_CALL PackBlocks(void *context)
{
    PackWork *work = (PackWork *)context;
    Crc32Table crc;
    std::vector<unsigned char> chunk(kChunk);
    Crc32BuildTable(&crc);
    for (;;) {
        SeamLowerCounter(work->lock);
        PackedBlock *block = work->stop || work->next == work->blocks.size() ? NULL : &work->blocks[work->next++];
        SeamRaiseCounter(work->lock);
        if (!block)
            return 0;
        PackBlock(work, block, &crc, chunk.data());
        SeamLowerCounter(work->lock);
        block->done = true;
        SeamRaiseCounter(work->lock);
        SeamRaiseCounter(work->changed);
    }
}

/* The family a file belongs to: its name's last part without digits, ASCII letters
 * folded ("d3dx9_31.dll" and "d3dx9_32.dll" alike). Such files are often near copies of
 * one another, which one stream packs almost for free and two streams each pay for. */
static std::string Family(const char *name)
{
    const char *last = strrchr(name, '\\');
    std::string family;
    for (const char *c = last ? last + 1 : name; *c; c++)
        if (*c < '0' || *c > '9')
            family += (char)(*c >= 'A' && *c <= 'Z' ? *c + ('a' - 'A') : *c);
    return family;
}

/* Near copies of the file before pack a little faster than new content: measured file
 * by file over 200 MiB of 64-bit libraries in one stream, 0.45 s/MB with nothing in
 * common, 0.35 at half alike, 0.2 to 0.3 for the few files alike in nine tenths; by least
 * squares, 0.450 - 0.143 times the likeness. So a file counts its size less 0.32 times its
 * likeness. */
unsigned long long PackPackWork(const PackEntry *entry)
{
    unsigned long long share = 256 - std::min(256u, entry->likeness) * 8 / 25;
    return entry->size * share / 256;
}

/* A file that continues the one before it: a family by name, or half alike in content. */
static bool NearCopy(const PackEntry *entry, const PackEntry *before)
{
    return entry->likeness >= 128 || (before && Family(before->name) == Family(entry->name));
}

/* Unpacking time follows the packed bytes more than the written ones: measured over 64-bit
 * libraries, 55 ns per packed byte and 2.2 per byte written, and such a file packs to about
 * a fifth of its size times (1 - likeness)^1.5. So a file counts its size times
 * 0.2 + (1 - likeness)^1.5: near copies a tenth or less of new content. */
unsigned long long PackUnpackWork(const PackEntry *entry)
{
    unsigned unlike = 256 - std::min(256u, entry->likeness);
    /* Exact for whole squares, and no other root lies near a whole number: the same
     * everywhere. */
    unsigned root = (unsigned)sqrt((double)(unlike * 256));
    return (unsigned long long)entry->size * (51 + unlike * root / 256) / 256;
}

unsigned long long PackBusiestThread(const unsigned long long *work, unsigned count, unsigned threads)
{
    std::vector<unsigned long long> busy(std::max(1u, threads));
    for (unsigned b = 0; b < count; b++)
        *std::min_element(busy.begin(), busy.end()) += work[b];
    return *std::max_element(busy.begin(), busy.end());
}

/* A family is never cut, so a block evened out can still hold well past its share of the
 * packing, and its thread end long after the others. Its files past the share, from the
 * first that continues no near copy, then become a block of their own right after it,
 * which the first thread to be free packs. It costs that block a restart (15 to 90 KB per
 * cut over 64-bit libraries), so only where the busiest thread is spared a sixteenth of a
 * share or more. */
static void SplitHeaviest(const PackEntry *entries, const std::vector<unsigned> &files,
                          const std::vector<unsigned long long> &weight, unsigned threads,
                          unsigned long long share, std::vector<std::vector<unsigned>> *blocks)
{
    std::vector<unsigned long long> work;
    size_t heaviest = 0, from = 0, at = 0;
    for (size_t b = 0; b < blocks->size(); b++) {
        work.push_back(0);
        for (size_t k = 0; k < (*blocks)[b].size(); k++)
            work.back() += weight[at + k];
        if (work.back() > work[heaviest]) {
            heaviest = b;
            from = at;
        }
        at += (*blocks)[b].size();
    }
    size_t end = from + (*blocks)[heaviest].size(), cut = from;
    unsigned long long head = 0;
    while (cut < end && head + weight[cut] / 2 < share)
        head += weight[cut++];
    while (cut > from && cut < end && NearCopy(&entries[files[cut]], &entries[files[cut - 1]]))
        head += weight[cut++];
    if (cut == from || cut == end)
        return;
    unsigned long long before = PackBusiestThread(work.data(), (unsigned)work.size(), threads);
    work.insert(work.begin() + (long)heaviest + 1, work[heaviest] - head);
    work[heaviest] = head;
    if (PackBusiestThread(work.data(), (unsigned)work.size(), threads) + share / 16 > before)
        return;
    std::vector<unsigned> &block = (*blocks)[heaviest];
    std::vector<unsigned> tail(block.begin() + (long)(cut - from), block.end());
    block.resize(cut - from);
    blocks->insert(blocks->begin() + (long)heaviest + 1, tail);
}

/* The files in blocks of whole files, in table order, each block's files into blocks: a
 * block is closed once it holds blockSize bytes, but not inside a family of files: the
 * family starts the next block when what comes before it holds half a block or more, and
 * otherwise stays whole in this one up to twice the size. With even, the blocks the size
 * gives are evened out by the work they make, each ended where that is nearest. */
static unsigned PlanBlocks(const PackEntry *entries, unsigned count, unsigned long long blockSize, bool even,
                           std::vector<std::vector<unsigned>> *blocks)
{
    std::vector<unsigned> files;
    std::vector<std::string> families;
    std::vector<unsigned long long> weight;
    unsigned long long total = 0, effort = 0;
    for (unsigned i = 0; i < count; i++)
        if (entries[i].kind == ARCHIVE_KIND_FILE) {
            unsigned long long size = entries[i].size;
            files.push_back(i);
            families.push_back(Family(entries[i].name));
            weight.push_back(even ? PackPackWork(&entries[i]) : size);
            total += size;
            effort += weight.back();
        }
    unsigned long long parts = 0, reached = 0;
    if (even && blockSize != ~0ull && total) {
        parts = (total + blockSize - 1) / blockSize;
        blockSize = (effort + parts - 1) / parts;
    }
    size_t start = 0, n = files.size();
    while (start < n) {
        size_t end = start;
        unsigned long long held = 0, goal = blockSize;
        /* Evened out, a block ends at the file boundary nearest to where the blocks so far
         * reach their share of the whole, a large file that would take it further past
         * than it falls short beginning the next; the last takes what is left. */
        if (parts) {
            unsigned long long share = effort * (blocks->size() + 1) / parts;
            goal = blocks->size() + 1 >= parts ? ~0ull : share > reached ? share - reached : 0;
        }
        while (end < n && (end == start || held < goal))
            held += weight[end++];
        if (parts && end < n && end - start > 1 && held - goal > goal - (held - weight[end - 1]))
            held -= weight[--end];
        if (end < n && families[end] == families[end - 1]) {
            size_t first = end - 1;
            unsigned long long before = held - weight[first];
            while (first > start && families[first - 1] == families[end]) {
                first--;
                before -= weight[first];
            }
            if (first > start && before >= blockSize / 2) {
                end = first;
            } else {
                while (end < n && families[end] == families[end - 1] && held < 2 * blockSize)
                    held += weight[end++];
            }
        }
        blocks->emplace_back(files.begin() + (long)start, files.begin() + (long)end);
        for (; start < end; start++)
            reached += weight[start];
    }
    if (parts >= 2)
        SplitHeaviest(entries, files, weight, (unsigned)parts, effort / parts, blocks);
    return parts ? (unsigned)parts : (unsigned)blocks->size();
}

/* The dictionary and the block size the options give for content of total bytes. */
static void Sizes(unsigned long long total, const PackOptions *options, unsigned *dictionarySize,
                  unsigned long long *blockSize)
{
    *dictionarySize = options->dictionarySize ? options->dictionarySize : PackDefaultDictionary(total);
    *blockSize = options->blockSize ? options->blockSize : PackDefaultBlockSize(total, *dictionarySize);
}

unsigned PackPlanBlocks(const PackEntry *entries, unsigned count, const PackOptions *options, unsigned *fileCounts,
                        unsigned *threads)
{
    unsigned dictionarySize;
    unsigned long long blockSize;
    unsigned long long total = 0;
    std::vector<std::vector<unsigned>> blocks;
    for (unsigned i = 0; i < count; i++)
        total += entries[i].size;
    Sizes(total, options, &dictionarySize, &blockSize);
    unsigned parts = PlanBlocks(entries, count, blockSize, !options->blockSize, &blocks);
    if (threads)
        *threads = parts;
    for (size_t b = 0; fileCounts && b < blocks.size(); b++)
        fileCounts[b] = (unsigned)blocks[b].size();
    return (unsigned)blocks.size();
}

/* The blocks planned for the work's entries, each coded for what it holds. */
static void SplitBlocks(PackWork *work, unsigned count, unsigned long long blockSize, bool even)
{
    std::vector<std::vector<unsigned>> planned;
    PlanBlocks(work->entries, count, blockSize, even, &planned);
    for (std::vector<unsigned> &files : planned) {
        work->blocks.emplace_back();
        work->blocks.back().files.swap(files);
    }
    /* A block mostly of 64-bit programs is coded as suits their code. The x86 filter
     * turns calls into absolute addresses, which differ wherever the same code sits at
     * another place in the stream: it gains 0.1 to 0.3 % on 32-bit code, loses as much on
     * 64-bit code, and makes near copies 7 to 15 % dearer. So only a block of other
     * content less than a quarter near copies gets it, where the folder holds programs. */
    for (PackedBlock &block : work->blocks) {
        unsigned long long all = 0, amd64 = 0, kin = 0;
        const PackEntry *previous = NULL;
        for (unsigned index : block.files) {
            const PackEntry *entry = &work->entries[index];
            all += entry->size;
            amd64 += entry->machine == PACK_MACHINE_AMD64 ? entry->size : 0;
            kin += NearCopy(entry, previous) ? entry->size : 0;
            previous = entry;
        }
        if (2 * amd64 > all)
            block.properties = PACK_AMD64_PROPERTIES;
        else if (work->options->x86 && 4 * kin < all)
            block.filter = ARCHIVE_FILTER_X86;
    }
}

int PackArchiveTo(const PackSink *output, PackEntry *entries, unsigned count, const PackOptions *options,
                  ArchiveHeader *header, char *message, unsigned messageSize)
{
    Crc32Table crc;
    unsigned long long total = 0, packed = 0;
    PackWork work;
    std::vector<SeamHandle> threads;
    unsigned char headerBytes[ARCHIVE_HEADER_SIZE];
    bool ok = true;

    Crc32BuildTable(&crc);
    for (unsigned i = 0; i < count; i++)
        total += entries[i].size;
    memset(header, 0, sizeof *header);
    header->version = ARCHIVE_VERSION;
    header->flags = options->flags;
    header->filter = options->x86 ? ARCHIVE_FILTER_X86 : ARCHIVE_FILTER_NONE;   /* each block's; not stored here */
    unsigned long long blockSize;
    Sizes(total, options, &header->dictionarySize, &blockSize);
    header->entryCount = count;
    header->unpackedSize = total;
    header->codePage = options->codePage;
    work.entries = entries;
    work.options = options;
    work.dictionarySize = header->dictionarySize;
    SplitBlocks(&work, count, blockSize, !options->blockSize);
    unsigned blockCount = (unsigned)work.blocks.size();
    header->tableSize = TableSize(entries, count) + blockCount * ARCHIVE_BLOCK_RECORD + 4;
    std::vector<unsigned char> table(header->tableSize);

    /* Header and table are written again at the end, when the CRCs and sizes are known. */
    memset(headerBytes, 0, sizeof headerBytes);
    if (!output->write(output->context, headerBytes, sizeof headerBytes) ||
        !output->write(output->context, table.data(), table.size())) {
        Say(message, messageSize, "cannot write: %s", strerror(errno));
        return 0;
    }
    work.lock = SeamCreateCounter(1, 1);
    work.changed = SeamCreateCounter(0, 0x7FFFFFFF);
    if (!work.lock || !work.changed) {
        SeamCloseCounter(work.lock);
        SeamCloseCounter(work.changed);
        Say(message, messageSize, "cannot start the packing threads");
        return 0;
    }
    unsigned threadCount = options->threads ? options->threads : std::max(1u, SeamProcessorCount());
    threadCount = std::min(threadCount, std::max(1u, blockCount));
    for (unsigned i = 0; i < threadCount; i++) {
        SeamHandle thread = SeamStartThread(PackBlocks, &work);
        if (thread == SEAM_INVALID)
            break;
        threads.push_back(thread);
    }
    /* No thread to be had: the caller's packs every block before any is written. */
    if (threads.empty())
        PackBlocks(&work);
    /* Each block is written as soon as it and those before it are packed, and let go. */
    for (unsigned b = 0; b < blockCount && ok; b++) {
        PackedBlock *block = &work.blocks[b];
        for (;;) {
            SeamLowerCounter(work.lock);
            bool done = block->done;
            unsigned long long bytes = work.done;
            SeamRaiseCounter(work.lock);
            if (options->progress)
                options->progress(options->progressContext, bytes, total);
            if (done)
                break;
            SeamLowerCounter(work.changed);
        }
        unsigned char *record = table.data() + TableSize(entries, count) + b * ARCHIVE_BLOCK_RECORD;
        ArchiveBlock told = {(unsigned)block->stream.size(), (unsigned)block->files.size(),
                             block->properties, block->filter};
        unsigned long long unpacked = 0;
        for (unsigned index : block->files)
            unpacked += entries[index].size;
        if (!block->failure.empty()) {
            Say(message, messageSize, "%s", block->failure.c_str());
            ok = false;
        } else {
            if (output->block)
                output->block(output->context, &told, unpacked);
            if (!output->write(output->context, block->stream.data(), block->stream.size())) {
                Say(message, messageSize, "cannot write the stream: %s", strerror(errno));
                ok = false;
            }
        }
        packed += block->stream.size();
        WriteLittleEndian32(record, told.packedSize);
        WriteLittleEndian32(record + 4, told.fileCount);
        record[8] = (unsigned char)told.properties;
        record[9] = (unsigned char)told.filter;
        std::vector<unsigned char>().swap(block->stream);
    }
    SeamLowerCounter(work.lock);
    work.stop = true;
    SeamRaiseCounter(work.lock);
    for (SeamHandle thread : threads)
        SeamJoinThread(thread);
    SeamCloseCounter(work.lock);
    SeamCloseCounter(work.changed);
    if (!ok)
        return 0;
    if (packed > 0xFFFFFFFFull) {
        Say(message, messageSize, "the packed streams reach 4 GiB");
        return 0;
    }
    header->packedSize = (unsigned)packed;
    FillTable(table.data(), entries, count);
    WriteLittleEndian32(table.data() + header->tableSize - 4, blockCount);
    header->tableCrc = Crc32Update(&crc, 0, table.data(), header->tableSize);
    ArchiveWriteHeader(headerBytes, &crc, header);
    if (!output->rewrite(output->context, 0, headerBytes, sizeof headerBytes) ||
        !output->rewrite(output->context, sizeof headerBytes, table.data(), table.size())) {
        Say(message, messageSize, "cannot write: %s", strerror(errno));
        return 0;
    }
    return 1;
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
    PackSink sink = {FileWrite, FileRewrite, &file, NULL};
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
