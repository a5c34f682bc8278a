/* tools/folderlikeness.cpp: the files of a folder chained by likeness of content, so that
 * near copies with unlike names (a library and its renamed builds, programs linked from
 * the same code) lie side by side and the solid stream finds each within its window.
 * Over 200 MiB of 64-bit libraries this made the stream 1.6 % smaller than the order by
 * kind alone. */
#include <stdint.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tools/folder.h"
#include "tools/folderfs.h"

namespace {

/* A file's samples: the 8 bytes at every offset, hashed, kept where the hash's top byte
 * is 0 (one in 256). The same content gives the same samples wherever it lies in a file. */
struct Sampler {
    uint64_t window = 0;
    unsigned long long seen = 0;
    std::vector<uint64_t> samples;
};

void Sample(void *context, const unsigned char *bytes, size_t size)
{
    Sampler *sampler = static_cast<Sampler *>(context);
    uint64_t window = sampler->window;
    for (size_t i = 0; i < size; i++) {
        window = window >> 8 | (uint64_t)bytes[i] << 56;
        uint64_t hash = window * 0x9E3779B97F4A7C15ull;
        if (++sampler->seen >= 8 && hash >> 56 == 0)
            sampler->samples.push_back(hash);
    }
    sampler->window = window;
}

/* The chain's work grows with the square of how many files share a sample: past this, the
 * files keep their order (a folder of thousands of files alike in all their parts). */
const unsigned long long kWorkLimit = 2000000000ull;

/* Likeness: the samples two files have in common, of all either has, in 2^-20ths; whole
 * numbers, so that the chain is the same on every system. */
const unsigned kLikenessBits = 20;

uint32_t Likeness(uint32_t common, size_t first, size_t second)
{
    unsigned long long either = first + second - common;
    return either ? (uint32_t)(((unsigned long long)common << kLikenessBits) / either) : 0;
}

/* Reversals are tried over every pair of links while the pairs' likeness fits in memory. */
const size_t kPairLimit = 2048;
const int kPasses = 64;

}  // namespace

std::vector<size_t> ChainByLikeness(const std::vector<std::string> &paths, std::vector<unsigned> *likeness)
{
    size_t n = paths.size();
    std::vector<size_t> chain;
    for (size_t i = 0; i < n; i++)
        chain.push_back(i);
    likeness->assign(n, 0);
    if (n < 2)
        return chain;
    /* Every sample with the file it came from, each file's once; then one group per sample. */
    std::vector<std::pair<uint64_t, uint32_t>> all;
    std::vector<size_t> count(n);
    for (size_t i = 0; i < n; i++) {
        Sampler sampler;
        if (!paths[i].empty())
            ReadFileThrough(paths[i].c_str(), Sample, &sampler);
        std::sort(sampler.samples.begin(), sampler.samples.end());
        sampler.samples.erase(std::unique(sampler.samples.begin(), sampler.samples.end()), sampler.samples.end());
        count[i] = sampler.samples.size();
        for (uint64_t sample : sampler.samples)
            all.push_back({sample, (uint32_t)i});
    }
    std::sort(all.begin(), all.end());
    std::vector<std::vector<uint32_t>> groupsOf(n);
    std::vector<std::vector<uint32_t>> members;
    unsigned long long work = 0;
    for (size_t at = 0; at < all.size();) {
        size_t end = at;
        while (end < all.size() && all[end].first == all[at].first)
            end++;
        /* A sample of one file alone links it to none. */
        if (end - at > 1) {
            members.emplace_back();
            for (size_t k = at; k < end; k++) {
                members.back().push_back(all[k].second);
                groupsOf[all[k].second].push_back((uint32_t)(members.size() - 1));
            }
            work += (unsigned long long)(end - at) * (end - at);
        }
        at = end;
    }
    all.clear();
    all.shrink_to_fit();
    if (work > kWorkLimit)
        return chain;
    /* From the first file, each next is the one not yet taken that is likest to the last
     * taken, the earliest on a tie; where none shares a sample, the earliest not yet taken. */
    std::vector<bool> taken(n);
    std::vector<uint32_t> shared(n);
    std::vector<uint32_t> touched;
    size_t current = 0, earliest = 1;
    taken[0] = true;
    chain.assign(1, 0);
    while (chain.size() < n) {
        for (uint32_t group : groupsOf[current])
            for (uint32_t file : members[group])
                if (!taken[file] && shared[file]++ == 0)
                    touched.push_back(file);
        size_t best = n;
        uint32_t closest = 0;
        for (uint32_t file : touched) {
            uint32_t share = Likeness(shared[file], count[current], count[file]);
            if (share > closest || (share == closest && file < best)) {
                closest = share;
                best = file;
            }
            shared[file] = 0;
        }
        touched.clear();
        if (best == n) {
            while (taken[earliest])
                earliest++;
            best = earliest;
        }
        taken[best] = true;
        (*likeness)[chain.size()] = closest >> (kLikenessBits - 8);
        chain.push_back(best);
        current = best;
    }
    /* The greedy chain leaves pairs of like files apart where an early choice took one
     * away: a segment is reversed wherever that makes the two links it changes likelier
     * together, until no reversal does (over 200 MiB of 64-bit libraries, 0.8 % smaller
     * than the greedy chain alone). It needs every pair's likeness, so a folder of very
     * many files keeps the greedy chain. */
    std::vector<uint32_t> pairs;
    if (n <= kPairLimit) {
        std::vector<uint32_t> common(n * n);
        for (const std::vector<uint32_t> &group : members)
            for (size_t a = 0; a < group.size(); a++)
                for (size_t b = a + 1; b < group.size(); b++) {
                    common[group[a] * n + group[b]]++;
                    common[group[b] * n + group[a]]++;
                }
        pairs.resize(n * n);
        for (size_t a = 0; a < n; a++)
            for (size_t b = 0; b < n; b++)
                pairs[a * n + b] = a == b ? 0 : Likeness(common[a * n + b], count[a], count[b]);
        auto like = [&](size_t a, size_t b) -> unsigned long long { return pairs[chain[a] * n + chain[b]]; };
        for (int pass = 0, better = 1; better && pass < kPasses; pass++) {
            better = 0;
            for (size_t i = 0; i + 2 < n; i++)
                for (size_t j = i + 2; j < n; j++) {
                    unsigned long long before = like(i, i + 1) + (j + 1 < n ? like(j, j + 1) : 0);
                    unsigned long long after = like(i, j) + (j + 1 < n ? like(i + 1, j + 1) : 0);
                    if (after > before) {
                        std::reverse(chain.begin() + (long)i + 1, chain.begin() + (long)j + 1);
                        better = 1;
                    }
                }
        }
    }
    /* The packer's hint: each file's likeness to the one before it, in 256ths. */
    if (!pairs.empty())
        for (size_t k = 1; k < n; k++)
            (*likeness)[k] = pairs[chain[k - 1] * n + chain[k]] >> (kLikenessBits - 8);
    return chain;
}
