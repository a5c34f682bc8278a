/* tools/folderloop.cpp: where the chain of a folder's files is opened. The chain packs as
 * well read from any of its weak links on, the last file then followed by the first, but
 * the blocks cut from it differ: the packer evens them by the work of packing, and near
 * copies, which unpack several times faster than new content, can all fall in one. Opened
 * where the threads, each taking the next block once free, share both the packing and the
 * unpacking evenly, every thread ends at about the same time. Over 200 MiB of 64-bit
 * libraries in two blocks this took the larger block's share of the unpacking from 0.61
 * to about 0.5. */
#include <algorithm>
#include <vector>

#include "archive/pack.h"
#include "tools/folder.h"

namespace {

/* A link weaker than this, in 256ths, may be opened: near copies stay together. */
const unsigned kWeakLink = 32;

/* The openings tried, times the files, at most: each trial plans every block. */
const unsigned long long kTrialLimit = 4000000ull;

/* The entries with the files' stretch read from at on, round to the one before, into
 * opened. Neither the file that then comes first nor the one after the last was chained
 * to the file before it. */
void Open(std::vector<PackEntry> *opened, const std::vector<PackEntry> &entries, size_t first, size_t end, size_t at)
{
    std::copy(entries.begin(), entries.end(), opened->begin());
    std::rotate(opened->begin() + (long)first, opened->begin() + (long)at, opened->begin() + (long)end);
    (*opened)[first].likeness = 0;
    if (at > first)
        (*opened)[first + (end - at)].likeness = 0;
}

/* How unevenly the threads share the work of the trial's blocks, as opened: the largest
 * share any thread has of the unpacking or of the packing, in 2^-20ths; ~0 when the blocks
 * are evened out for more threads than wanted. */
unsigned long long Unevenness(const std::vector<PackEntry> &trial, const PackOptions *options, unsigned wanted,
                              std::vector<unsigned> *counts)
{
    unsigned threads = 0;
    unsigned blocks = PackPlanBlocks(trial.data(), (unsigned)trial.size(), options, counts->data(), &threads);
    if (threads > wanted)
        return ~0ull;
    std::vector<unsigned long long> unpack(blocks), pack(blocks);
    unsigned long long unpackAll = 1, packAll = 1;
    size_t index = 0;
    for (unsigned b = 0; b < blocks; b++)
        for (unsigned taken = 0; taken < (*counts)[b] && index < trial.size(); index++) {
            if (trial[index].kind != ARCHIVE_KIND_FILE)
                continue;
            unpack[b] += PackUnpackWork(&trial[index]);
            pack[b] += PackPackWork(&trial[index]);
            taken++;
        }
    for (unsigned b = 0; b < blocks; b++) {
        unpackAll += unpack[b];
        packAll += pack[b];
    }
    return std::max((PackBusiestThread(unpack.data(), blocks, threads) << 20) / unpackAll,
                    (PackBusiestThread(pack.data(), blocks, threads) << 20) / packAll);
}

}  // namespace

std::vector<size_t> OpenChain(std::vector<PackEntry> *entries, size_t first, size_t end, const PackOptions *options)
{
    std::vector<size_t> order(entries->size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::vector<unsigned> counts(entries->size() + 1);
    unsigned wanted = 0;
    PackPlanBlocks(entries->data(), (unsigned)entries->size(), options, nullptr, &wanted);
    if (end - first < 2 || wanted < 2)
        return order;
    std::vector<size_t> openings;
    for (size_t at = first; at < end; at++)
        if (at == first || (*entries)[at].likeness < kWeakLink)
            openings.push_back(at);
    /* A folder of very many files tries openings spread evenly over the chain. */
    size_t tries = std::min<size_t>(openings.size(), std::max<unsigned long long>(1, kTrialLimit / entries->size()));
    std::vector<PackEntry> trial(*entries);
    size_t best = first;
    unsigned long long least = ~0ull, closed = 0;
    for (size_t k = 0; k < tries; k++) {
        size_t at = openings[k * openings.size() / tries];
        Open(&trial, *entries, first, end, at);
        unsigned long long uneven = Unevenness(trial, options, wanted, &counts);
        if (at == first)
            closed = uneven;
        if (uneven < least) {
            least = uneven;
            best = at;
        }
    }
    /* Opening elsewhere costs a link: not for less than a thirty-second of the largest share. */
    if (least + closed / 32 >= closed)
        return order;
    Open(&trial, *entries, first, end, best);
    entries->swap(trial);
    std::rotate(order.begin() + (long)first, order.begin() + (long)best, order.begin() + (long)end);
    return order;
}
