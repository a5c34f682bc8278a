/* bench/paths_bench.cpp: throughput of the reader's sums on each processor path this
 * machine has, as the reader calls them: once over each 64 KiB read (the launcher's read
 * size, warm in the cache), at an odd address. Built and run by bench/paths_bench.sh, which
 * compiles the plain sums without vector registers, as the 486 build has none. Prints
 * figures only.
 *
 *   paths_bench [MiB per figure, default 2048] [label for the plain rows]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "container/container.h"

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

enum { kBuffer = 65536 };

/* Best of three passes of `rounds` buffers; MiB/s. */
template <typename Work> static double Rate(unsigned rounds, Work work)
{
    double best = 0;
    for (int pass = 0; pass < 3; ++pass) {
        double start = Now();
        for (unsigned r = 0; r < rounds; ++r)
            work();
        double rate = (double)rounds * kBuffer / (1 << 20) / (Now() - start);
        if (rate > best)
            best = rate;
    }
    return best;
}

int main(int argc, char **argv)
{
    unsigned mib = argc > 1 ? (unsigned)atoi(argv[1]) : 2048;
    const char *plainLabel = argc > 2 ? argv[2] : "plain";
    unsigned rounds = mib * 16;   /* 64 KiB buffers */
    static unsigned char buffer[kBuffer + 64];
    unsigned char *data = buffer + 3;   /* as a buffer of any alignment */
    Crc32Table table;
    volatile unsigned sink = 0;

    for (unsigned i = 0; i < kBuffer; ++i)
        data[i] = (unsigned char)(i * 2654435761u >> 13);
    Crc32BuildTable(&table);
    unsigned available = DetectProcessorPaths();
    unsigned crcPlain = Crc32Update(&table, 0, data, kBuffer);

    struct Row {
        const char *name;
        unsigned paths;   /* needed on this machine */
        bool crc;
    } rows[] = {
        {"column checksum, plain", 0, false},
        {"column checksum, mmx", CPU_PATH_MMX, false},
        {"column checksum, sse2", CPU_PATH_SSE2, false},
        {"CRC-32, plain (slicing by 16)", 0, true},
        {"CRC-32, pclmul", CPU_PATH_PCLMUL, true},
        {"CRC-32, vpclmul", CPU_PATH_PCLMUL | CPU_PATH_VPCLMUL, true},
    };
    printf("paths this machine has:%s%s%s%s%s\n", available & CPU_PATH_MMX ? " mmx" : "",
           available & CPU_PATH_SSE2 ? " sse2" : "", available & CPU_PATH_PCLMUL ? " pclmul" : "",
           available & CPU_PATH_VPCLMUL ? " vpclmul" : "", available ? "" : " none");
    if (argc > 2)
        printf("plain rows: %s\n", plainLabel);
    for (const Row &row : rows) {
        bool plain = row.paths == 0;
        if (argc > 2 && !plain)
            continue;
        if ((available & row.paths) != row.paths) {
            printf("%-40s skipped: not on this machine\n", row.name);
            continue;
        }
        double rate;
        if (row.crc) {
            Crc32UpdateFunction update = Crc32UpdateFor(row.paths);
            unsigned crc = update(&table, 0, data, kBuffer);
            if (crc != crcPlain) {
                printf("%-40s gives %08x, not %08x\n", row.name, crc, crcPlain);
                return 1;
            }
            rate = Rate(rounds, [&] { sink = sink + update(&table, 0, data, kBuffer); });
        } else {
            ChecksumAddFunction add = ChecksumAddFor(row.paths);
            rate = Rate(rounds, [&] {
                PackageChecksum sum = {};
                add(&sum, data, kBuffer);
                sink = sink + sum.column[0];
            });
        }
        printf("%-40s %9.0f MiB/s\n", row.name, rate);
    }
    if (argc > 2)
        return 0;

    /* Both sums together, as the launcher takes them for a package with its record, and
     * for scale a copy of 64 MiB, beyond the caches: every read and write copies the
     * payload once besides. */
    struct Pair {
        const char *name;
        unsigned paths;
    } pairs[] = {
        {"both sums, plain", 0},
        {"both sums, mmx + plain CRC", CPU_PATH_MMX},
        {"both sums, sse2 + plain CRC", CPU_PATH_SSE2},
        {"both sums, sse2 + pclmul", CPU_PATH_SSE2 | CPU_PATH_PCLMUL},
    };
    for (const Pair &pair : pairs) {
        if ((available & pair.paths) != pair.paths) {
            printf("%-40s skipped: not on this machine\n", pair.name);
            continue;
        }
        ChecksumAddFunction add = ChecksumAddFor(pair.paths);
        Crc32UpdateFunction update = Crc32UpdateFor(pair.paths);
        double rate = Rate(rounds, [&] {
            PackageChecksum sum = {};
            add(&sum, data, kBuffer);
            sink = sink + update(&table, 0, data, kBuffer) + sum.column[0];
        });
        printf("%-40s %9.0f MiB/s\n", pair.name, rate);
    }
    const size_t large = 64u << 20;
    unsigned char *from = (unsigned char *)malloc(large), *to = (unsigned char *)malloc(large);
    if (!from || !to)
        return 1;
    memset(from, 1, large);
    memset(to, 2, large);
    double best = 0;
    for (int pass = 0; pass < 5; ++pass) {
        double start = Now();
        memcpy(to, from, large);
        __asm__ volatile("" : : "r"(to) : "memory");
        double rate = 64 / (Now() - start);
        best = rate > best ? rate : best;
    }
    printf("%-40s %9.0f MiB/s\n", "memcpy of 64 MiB (for scale)", best);
    free(from);
    free(to);
    return 0;
}
