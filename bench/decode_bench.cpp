/* bench/decode_bench.cpp: our decoder alone, natively, over the archive in a payload:
 * decodes the whole stream (LZMA, then the x86 filter) and sums its CRC-32, without
 * writing anything; prints the time. Built with -O2 by bench/folder_bench.py.
 *
 *   decode_bench PAYLOAD [RUNS] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "archive/archive.h"

static std::vector<unsigned char> stream;
static int given;

static int FillAll(void *, const unsigned char **next, const unsigned char **end)
{
    if (given)
        return 0;
    given = 1;
    *next = stream.data();
    *end = stream.data() + stream.size();
    return 1;
}

int main(int argc, char **argv)
{
    FILE *file = argc > 1 ? fopen(argv[1], "rb") : 0;
    if (!file) {
        fprintf(stderr, "usage: decode_bench PAYLOAD [RUNS]\n");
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
    while (at + ARCHIVE_HEADER_SIZE <= data.size() && !ArchiveParseHeader(data.data() + at, &crc, &header))
        at += ARCHIVE_ALIGNMENT;
    if (at + ARCHIVE_HEADER_SIZE > data.size()) {
        fprintf(stderr, "no archive\n");
        return 1;
    }
    size_t begin = at + ARCHIVE_HEADER_SIZE + header.tableSize;
    if (begin > data.size() || header.packedSize > data.size() - begin) {
        fprintf(stderr, "the stream runs past the file's end\n");
        return 1;
    }
    stream.assign(data.begin() + begin, data.begin() + begin + header.packedSize);
    int runs = argc > 2 ? atoi(argv[2]) : 3;
    double best = 1e9;
    unsigned sum = 0;
    std::vector<unsigned char> dictionary(header.dictionarySize);
    UnpackStream *unpack = new UnpackStream;
    for (int r = 0; r < runs; r++) {
        timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        given = 0;
        UnpackInit(unpack, &header, dictionary.data(), FillAll, 0);
        unsigned long long left = header.unpackedSize;
        sum = 0;
        while (left) {
            unsigned count = left < sizeof chunk ? (unsigned)left : sizeof chunk;
            if (!UnpackRead(unpack, chunk, count)) {
                fprintf(stderr, "damaged\n");
                delete unpack;
                return 1;
            }
            sum = Crc32Update(&crc, sum, chunk, count);
            left -= count;
        }
        clock_gettime(CLOCK_MONOTONIC, &end);
        double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
        if (seconds < best)
            best = seconds;
    }
    printf("%.3f %llu %08x\n", best, header.unpackedSize, sum);
    delete unpack;
    return 0;
}
