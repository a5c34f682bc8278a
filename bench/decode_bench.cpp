/* bench/decode_bench.cpp: our decoder alone, natively, over the archive in a payload:
 * decodes every block's stream (LZMA, then the x86 filter) and sums each block's CRC-32,
 * without writing anything; prints the best time, the unpacked size, the blocks' sums
 * joined, the block count and each block's best time. With THREADS, that many threads take
 * the blocks in turn, as the extractor's workers do. Built with -O2 by bench/folder_bench.py.
 *
 *   decode_bench PAYLOAD [RUNS [THREADS]] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "archive/archive.h"

namespace {

// One block's place in the payload and its results. The stream pointer borrows from the vector
// main reads the file into, so that vector must stay unchanged while blocks are decoded.
struct Block {
    ArchiveBlock block;
    unsigned long long unpacked;
    const unsigned char *stream;
    unsigned sum;
    double best;   /* seconds, the fastest of the runs */
};

struct Input {
    const unsigned char *data;
    unsigned size;
    int given;
};

// Hands the decoder the whole packed stream on the first call; a second call returns 0, since
// nothing is left to give.
int FillOnce(void *context, const unsigned char **next, const unsigned char **end)
{
    Input *input = (Input *)context;
    if (input->given)
        return 0;
    input->given = 1;
    *next = input->data;
    *end = input->data + input->size;
    return 1;
}

/* Decodes one block into nothing but its CRC-32; false when it is damaged. */
bool DecodeBlock(Block *block, unsigned dictionarySize, const Crc32Table *crc)
{
    // Each thread keeps its own window and stream state, so blocks decode side by side and a
    // thread's next block reuses the memory.
    static thread_local std::vector<unsigned char> dictionary;
    static thread_local UnpackStream *unpack = new UnpackStream;
    // Matches cannot reach back before the block's start, so a 1 MiB block under an 8 MiB
    // dictionary needs only a 1 MiB window.
    unsigned size = dictionarySize;
    if (block->unpacked < size)
        size = block->unpacked < LZMA_MIN_DICTIONARY ? LZMA_MIN_DICTIONARY : (unsigned)block->unpacked;
    dictionary.resize(size);
    ArchiveHeader header;
    ArchiveBlockHeader(&block->block, block->unpacked, size, &header);
    Input input = {block->stream, block->block.packedSize, 0};
    // Without a call to UnpackStartAhead, LZMA and the filter both run on this thread, so THREADS
    // alone sets how many decode.
    if (!UnpackInit(unpack, &header, dictionary.data(), FillOnce, &input))
        return false;
    unsigned char chunk[65536];
    unsigned long long left = block->unpacked;
    block->sum = 0;
    while (left) {
        // UnpackRead succeeds only if it delivers the full count, so the last request must shrink:
        // 150000 bytes are read as 65536, 65536 and 18928.
        unsigned count = left < sizeof chunk ? (unsigned)left : sizeof chunk;
        if (!UnpackRead(unpack, chunk, count))
            return false;
        block->sum = Crc32Update(crc, block->sum, chunk, count);
        left -= count;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    FILE *file = argc > 1 ? fopen(argv[1], "rb") : 0;
    if (!file) {
        fprintf(stderr, "usage: decode_bench PAYLOAD [RUNS [THREADS]]\n");
        return 2;
    }
    std::vector<unsigned char> data;
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    fclose(file);
    Crc32Table crc;
    Crc32BuildTable(&crc);
    ArchiveHeader header;
    size_t at = 0;
    // Tries each aligned offset until a header parses. If none does, the first test below fails
    // before the unfilled header is read.
    while (at + ARCHIVE_HEADER_SIZE <= data.size() && !ArchiveParseHeader(data.data() + at, &crc, &header))
        at += ARCHIVE_ALIGNMENT;
    if (at + ARCHIVE_HEADER_SIZE > data.size() || data.size() - at - ARCHIVE_HEADER_SIZE < header.tableSize ||
        !ArchiveCheckTable(data.data() + at + ARCHIVE_HEADER_SIZE, &header, &crc)) {
        fprintf(stderr, "no sound archive\n");
        return 1;
    }
    const unsigned char *table = data.data() + at + ARCHIVE_HEADER_SIZE;
    size_t begin = at + ARCHIVE_HEADER_SIZE + header.tableSize;
    // The check above ensures begin is at most the data's size, so this unsigned subtraction
    // cannot wrap.
    if (header.packedSize > data.size() - begin) {
        fprintf(stderr, "the streams run past the file's end\n");
        return 1;
    }
    /* Each block's stream and unpacked size, its files taken in table order. */
    std::vector<Block> blocks(ArchiveBlockCount(table, &header));
    // Both carry over from block to block: each block resumes the table walk where the previous
    // one stopped.
    unsigned offset = 0, index = 0;
    const unsigned char *stream = data.data() + begin;
    for (Block &block : blocks) {
        ArchiveReadBlock(table, &header, (unsigned)(&block - blocks.data()), &block.block);
        block.stream = stream;
        block.unpacked = 0;
        stream += block.block.packedSize;
        ArchiveEntry entry;
        // Folders are stepped over without counting: a block of two files listed as file, folder,
        // file uses up three entries.
        for (unsigned taken = 0; taken < block.block.fileCount && index < header.entryCount; index++) {
            ArchiveNextEntry(table, header.tableSize, &offset, &entry);
            if (entry.kind == ARCHIVE_KIND_FILE) {
                taken++;
                block.unpacked += entry.size;
            }
        }
    }
    for (Block &block : blocks)
        block.best = 1e9;
    int runs = argc > 2 ? atoi(argv[2]) : 3;
    unsigned threads = argc > 3 ? (unsigned)atoi(argv[3]) : 1;
    double best = 1e9;
    for (int r = 0; r < runs; r++) {
        timespec start, end;
        std::atomic<unsigned> next(0);
        std::atomic<bool> damaged(false);
        clock_gettime(CLOCK_MONOTONIC, &start);
        std::vector<std::thread> running;
        for (unsigned t = 0; t < threads; t++)
            running.emplace_back([&] {
                // The atomic increment gives each index to one thread per run, so the block's sum
                // and best time need no lock.
                for (unsigned b; (b = next++) < blocks.size();) {
                    timespec begun, ended;
                    clock_gettime(CLOCK_MONOTONIC, &begun);
                    if (!DecodeBlock(&blocks[b], header.dictionarySize, &crc))
                        damaged = true;
                    clock_gettime(CLOCK_MONOTONIC, &ended);
                    double took = (ended.tv_sec - begun.tv_sec) + (ended.tv_nsec - begun.tv_nsec) / 1e9;
                    if (took < blocks[b].best)
                        blocks[b].best = took;
                }
            });
        // Joining comes before the clock is read, so the run's time covers the slowest thread, and
        // all results are in place.
        for (std::thread &thread : running)
            thread.join();
        clock_gettime(CLOCK_MONOTONIC, &end);
        if (damaged) {
            fprintf(stderr, "damaged\n");
            return 1;
        }
        double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
        if (seconds < best)
            best = seconds;
    }
    // The multiplier makes block order matter: sums 2 and 3 join to 65, but 3 and 2 to 95.
    // Overflow wraps at 32 bits.
    unsigned joined = 0;
    for (const Block &block : blocks)
        joined = joined * 31 + block.sum;
    // Block times may come from different runs, so they need not add up to the best total, even
    // with one thread.
    printf("%.3f %llu %08x %zu", best, header.unpackedSize, joined, blocks.size());
    for (const Block &block : blocks)
        printf(" %.3f", block.best);
    printf("\n");
    return 0;
}
