/* tools/folderfigures.cpp: what a folder archive's header and blocks tell: the blocks
 * and their unpacked sizes, the method, and the memory the extractor needs. */
#include <algorithm>
#include <string>
#include <vector>

#include "tools/folder.h"

// Derives a folder archive's per-block sizes, method text and memory needs from its header and
// table. ReadBlocks appends to two parallel vectors, which LargestWindow reads by the same index;
// the window it returns is what WorkerMemory and DecoderMemory build their sums on.
void ReadBlocks(const unsigned char *table, const ArchiveHeader &header, std::vector<ArchiveBlock> *blocks,
                std::vector<unsigned long long> *sizes)
{
    // Kept across blocks, so each block resumes at the entry after the previous block's last file.
    unsigned offset = 0, index = 0;
    ArchiveEntry entry;
    for (unsigned b = 0; b < ArchiveBlockCount(table, &header); b++) {
        ArchiveBlock block;
        unsigned long long size = 0;
        ArchiveReadBlock(table, &header, b, &block);
        // Only files count towards fileCount: with a count of 2, the entries folder, file, folder,
        // file are all consumed.
        for (unsigned taken = 0; taken < block.fileCount && index < header.entryCount; index++) {
            ArchiveNextEntry(table, header.tableSize, &offset, &entry);
            if (entry.kind == ARCHIVE_KIND_FILE) {
                taken++;
                size += entry.size;
            }
        }
        blocks->push_back(block);
        sizes->push_back(size);
    }
}

std::string ArchiveMethod(const ArchiveHeader &header, const ArchiveBlock *first)
{
    char text[96];
    unsigned lc = 0, lp = 0, pb = 0;
    ArchiveBlock block = {0, 0, header.properties, header.filter};
    if (first)
        block = *first;
    LzmaSplitProperties((unsigned char)block.properties, &lc, &lp, &pb);
    // The shift turns bytes into KiB: 8388608 gives 8192.
    snprintf(text, sizeof text, "%sLZMA:%u KiB lc%u lp%u pb%u", block.filter == ARCHIVE_FILTER_X86 ? "x86+" : "",
             header.dictionarySize >> 10, lc, lp, pb);
    return text;
}

unsigned LargestWindow(const ArchiveHeader &header, const std::vector<ArchiveBlock> &blocks,
                       const std::vector<unsigned long long> &sizes)
{
    // Also the result when there are no blocks.
    unsigned largest = LZMA_MIN_DICTIONARY;
    for (size_t b = 0; b < blocks.size(); b++) {
        // A fresh copy each time, so no block's values carry into the next.
        ArchiveHeader blockHeader = header;
        ArchiveBlockHeader(&blocks[b], sizes[b], header.dictionarySize, &blockHeader);
        largest = std::max(largest, UnpackWindowSize(&blockHeader));
    }
    return largest;
}

unsigned long long WorkerMemory(unsigned window)
{
    // Widened before adding, so a large window cannot wrap the sum in 32 bits.
    return (unsigned long long)window + sizeof(UnpackStream) + UNPACK_INPUT_SIZE + 16384 + 1024;
}

unsigned long long DecoderMemory(const ArchiveHeader &header, unsigned window)
{
    return header.tableSize + WorkerMemory(window) + UNPACK_SLOT_COUNT * UNPACK_PIECE_SIZE;
}
