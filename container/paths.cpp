/* container/paths.cpp: the processor paths of the reader's sums. The column checksum and
 * the CRC-32 are the launcher's bottleneck when built for a 486; where the processor has
 * MMX, SSE2, PCLMULQDQ or VPCLMULQDQ the same sums run on them. Each path function carries its own
 * target attribute, so the rest of the file, and of the program, stays plain 486 code,
 * and nothing runs unless the detection found the instructions. */
#include "container/container.h"
#include "platform/seam.h"

#if defined(__i386__) || defined(__x86_64__)
#define HAVE_X86_PATHS 1
#include <cpuid.h>
#include <emmintrin.h>
#include <immintrin.h>
#include <mmintrin.h>
#include <wmmintrin.h>
#endif

#ifdef HAVE_X86_PATHS

#ifdef __i386__
/* A 486 may lack CPUID: the instruction exists when the ID flag (EFLAGS bit 21) can be
 * changed. The flags are put back as they were. */
static int HasCpuid(void)
{
    unsigned changed, original;
    __asm__ volatile("pushfl\n\t"
                     "pushfl\n\t"
                     "popl %0\n\t"
                     "movl %0, %1\n\t"
                     "xorl $0x200000, %0\n\t"
                     "pushl %0\n\t"
                     "popfl\n\t"
                     "pushfl\n\t"
                     "popl %0\n\t"
                     "popfl"
                     : "=&r"(changed), "=&r"(original));
    return ((changed ^ original) & 0x200000) != 0;
}
#endif

unsigned DetectProcessorPaths(void)
{
    unsigned a, b, c, d;
    unsigned highestLeaf;
    unsigned paths = 0;

#ifdef __i386__
    if (!HasCpuid())
        return 0;
#endif
    __cpuid(0, highestLeaf, b, c, d);
    if (highestLeaf < 1)
        return 0;
    __cpuid(1, a, b, c, d);
    if (d & (1u << 23))
        paths |= CPU_PATH_MMX;
    /* SSE2 with FXSAVE, and a system that keeps XMM registers across task switches
     * (Windows 95 does not know them: another program's XMM code would change ours). */
    if ((d & (1u << 26)) && (d & (1u << 24)) && SeamSavesVectorRegisters()) {
        paths |= CPU_PATH_SSE2;
        if (c & (1u << 1))
            paths |= CPU_PATH_PCLMUL;
        /* YMM: AVX, and a system that saves their upper halves too (OSXSAVE, then XCR0's
         * XMM and YMM bits); then AVX2 and VPCLMULQDQ from leaf 7. */
        if ((paths & CPU_PATH_PCLMUL) && (c & (1u << 27)) && (c & (1u << 28)) && highestLeaf >= 7) {
            unsigned low, high;
            __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
            __cpuid_count(7, 0, a, b, c, d);
            if ((low & 6) == 6 && (b & (1u << 5)) && (c & (1u << 10)))
                paths |= CPU_PATH_VPCLMUL;
        }
    }
    return paths;
}

/* The path functions have the plain ones' signatures, so that the reader calls whichever
 * was chosen through one pointer. */
__attribute__((target("mmx"))) static void ChecksumAddMmx(PackageChecksum *sum,
                                                          const unsigned char *data,
                                                          unsigned count)
{
    __m64 low, high, part;

    __builtin_memcpy(&low, sum->column, 8);
    __builtin_memcpy(&high, sum->column + 8, 8);
    for (; count >= CHECKSUM_SIZE; count -= CHECKSUM_SIZE, data += CHECKSUM_SIZE) {
        __builtin_memcpy(&part, data, 8);
        low = _mm_add_pi8(low, part);
        __builtin_memcpy(&part, data + 8, 8);
        high = _mm_add_pi8(high, part);
    }
    __builtin_memcpy(sum->column, &low, 8);
    __builtin_memcpy(sum->column + 8, &high, 8);
    /* The MMX registers are the x87 ones: free them for floating point. */
    _mm_empty();
}

__attribute__((target("sse2"))) static void ChecksumAddSse2(PackageChecksum *sum,
                                                            const unsigned char *data,
                                                            unsigned count)
{
    __m128i column = _mm_loadu_si128((const __m128i *)sum->column);

    for (; count >= CHECKSUM_SIZE; count -= CHECKSUM_SIZE, data += CHECKSUM_SIZE)
        column = _mm_add_epi8(column, _mm_loadu_si128((const __m128i *)data));
    _mm_storeu_si128((__m128i *)sum->column, column);
}

/* x^n mod P in the CRC's reflected form (bit i holds the coefficient of x^(31-i)), worked
 * out by the compiler: multiplying by x shifts right, and x^32 is replaced by P's lower
 * terms. */
static constexpr unsigned PowerOfX(unsigned n)
{
    unsigned r = 0x80000000u;
    while (n--)
        r = (r >> 1) ^ (r & 1 ? 0xEDB88320u : 0u);
    return r;
}

/* Folding. A 16-byte block X read little-endian holds the message's bits in order from bit
 * 0, so its low half H carries the higher powers: X = H x^64 + L. Followed by n more
 * bits, X counts as X x^n = H x^(n+64) + L x^n, which modulo P is H (x^(n+64) mod P) +
 * L (x^n mod P): two carry-less products of under 96 bits, added to the block n bits on.
 * A reflected 64 x 32-bit product comes out as the block value of the product times
 * x^33, hence the constants for x^(n+64-33) and x^(n-33). */
static constexpr unsigned kFold1High = PowerOfX(128 + 64 - 33);   /* onto the next block */
static constexpr unsigned kFold1Low = PowerOfX(128 - 33);
static constexpr unsigned kFold4High = PowerOfX(512 + 64 - 33);   /* four blocks on */
static constexpr unsigned kFold4Low = PowerOfX(512 - 33);
static constexpr unsigned kFold8High = PowerOfX(1024 + 64 - 33);  /* eight blocks on */
static constexpr unsigned kFold8Low = PowerOfX(1024 - 33);

__attribute__((target("sse2,pclmul"), always_inline)) static inline __m128i Fold(__m128i x,
                                                                                 __m128i by,
                                                                                 __m128i onto)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, by, 0x00),
                                       _mm_clmulepi64_si128(x, by, 0x11)),
                         onto);
}

__attribute__((target("sse2"), always_inline)) static inline __m128i Load(const unsigned char *bytes)
{
    return _mm_loadu_si128((const __m128i *)bytes);
}

/* Folds blocks of 16 bytes (at least one) into one and stores it at last; reg is the CRC
 * register as it stood before them. From eight blocks on, four chains run side by side,
 * each folding onto the block four on: a product waits for the one before it, and one
 * chain ran at less than half the speed. */
__attribute__((target("sse2,pclmul"))) static void FoldBlocks(unsigned char *last,
                                                              unsigned reg,
                                                              const unsigned char *bytes,
                                                              unsigned blocks)
{
    const __m128i by1 = _mm_set_epi32(0, (int)kFold1Low, 0, (int)kFold1High);
    /* The register enters as if xored into the message's first four bytes. */
    __m128i x = _mm_xor_si128(Load(bytes), _mm_cvtsi32_si128((int)reg));

    if (blocks >= 8) {
        const __m128i by4 = _mm_set_epi32(0, (int)kFold4Low, 0, (int)kFold4High);
        __m128i x1 = Load(bytes + 16), x2 = Load(bytes + 32), x3 = Load(bytes + 48);
        for (blocks -= 3; blocks >= 5; blocks -= 4) {
            bytes += 64;
            x = Fold(x, by4, Load(bytes));
            x1 = Fold(x1, by4, Load(bytes + 16));
            x2 = Fold(x2, by4, Load(bytes + 32));
            x3 = Fold(x3, by4, Load(bytes + 48));
        }
        bytes += 48;
        x = Fold(Fold(Fold(x, by1, x1), by1, x2), by1, x3);
    }
    while (--blocks) {
        bytes += 16;
        x = Fold(x, by1, Load(bytes));
    }
    _mm_storeu_si128((__m128i *)last, x);
}

__attribute__((target("avx2,vpclmulqdq,pclmul"), always_inline)) static inline __m256i
FoldWide(__m256i x, __m256i by, __m256i onto)
{
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, by, 0x00),
                                             _mm256_clmulepi64_epi128(x, by, 0x11)),
                            onto);
}

__attribute__((target("avx2"), always_inline)) static inline __m256i LoadWide(const unsigned char *bytes)
{
    return _mm256_loadu_si256((const __m256i *)bytes);
}

/* FoldBlocks with two blocks to a YMM register: from sixteen blocks on, four registers
 * (eight chains) each fold onto the pair eight blocks on, twice the XMM chains' speed;
 * the eight are then folded into one as there, and the rest block by block. */
__attribute__((target("avx2,vpclmulqdq,pclmul"))) static void FoldBlocksWide(unsigned char *last,
                                                                            unsigned reg,
                                                                            const unsigned char *bytes,
                                                                            unsigned blocks)
{
    if (blocks < 16) {
        FoldBlocks(last, reg, bytes, blocks);
        return;
    }
    const __m256i by8 = _mm256_set_epi32(0, (int)kFold8Low, 0, (int)kFold8High, 0, (int)kFold8Low, 0,
                                         (int)kFold8High);
    const __m128i by1 = _mm_set_epi32(0, (int)kFold1Low, 0, (int)kFold1High);
    __m256i y0 = _mm256_xor_si256(LoadWide(bytes), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, (int)reg));
    __m256i y1 = LoadWide(bytes + 32), y2 = LoadWide(bytes + 64), y3 = LoadWide(bytes + 96);
    for (blocks -= 8; blocks >= 8; blocks -= 8) {
        bytes += 128;
        y0 = FoldWide(y0, by8, LoadWide(bytes));
        y1 = FoldWide(y1, by8, LoadWide(bytes + 32));
        y2 = FoldWide(y2, by8, LoadWide(bytes + 64));
        y3 = FoldWide(y3, by8, LoadWide(bytes + 96));
    }
    __m128i x = Fold(_mm256_castsi256_si128(y0), by1, _mm256_extracti128_si256(y0, 1));
    x = Fold(Fold(x, by1, _mm256_castsi256_si128(y1)), by1, _mm256_extracti128_si256(y1, 1));
    x = Fold(Fold(x, by1, _mm256_castsi256_si128(y2)), by1, _mm256_extracti128_si256(y2, 1));
    x = Fold(Fold(x, by1, _mm256_castsi256_si128(y3)), by1, _mm256_extracti128_si256(y3, 1));
    /* Upper halves cleared, so that the SSE code after this pays no transition (the
     * compiler, tuned for the 486, does not add this itself). */
    _mm256_zeroupper();
    for (bytes += 128; blocks; --blocks, bytes += 16)
        x = Fold(x, by1, Load(bytes));
    _mm_storeu_si128((__m128i *)last, x);
}

typedef void (*FoldFunction)(unsigned char *last, unsigned reg, const unsigned char *bytes,
                             unsigned blocks);

/* Kept apart from the folding: a frame that holds the block beside XMM values would be
 * realigned to 16 bytes on i386, which costs code at every such function. */
static unsigned Crc32UpdateFolded(const Crc32Table *table, unsigned crc, const void *data,
                                  unsigned count, FoldFunction fold)
{
    const unsigned char *bytes = (const unsigned char *)data;
    unsigned char last[16];
    unsigned whole = count & ~15u;

    if (count < 32)
        return Crc32Update(table, crc, data, count);
    fold(last, ~crc, bytes, whole / 16);
    /* What is left is the CRC of the folded block from a register of zero (~0 as zlib
     * counts it), then the tail. */
    crc = Crc32Update(table, 0xFFFFFFFFu, last, 16);
    return Crc32Update(table, crc, bytes + whole, count - whole);
}

static unsigned Crc32UpdatePclmul(const Crc32Table *table, unsigned crc, const void *data,
                                  unsigned count)
{
    return Crc32UpdateFolded(table, crc, data, count, FoldBlocks);
}

static unsigned Crc32UpdateVpclmul(const Crc32Table *table, unsigned crc, const void *data,
                                   unsigned count)
{
    return Crc32UpdateFolded(table, crc, data, count, FoldBlocksWide);
}

ChecksumAddFunction ChecksumAddFor(unsigned paths)
{
    if (paths & CPU_PATH_SSE2)
        return ChecksumAddSse2;
    if (paths & CPU_PATH_MMX)
        return ChecksumAddMmx;
    return ChecksumAdd;
}

Crc32UpdateFunction Crc32UpdateFor(unsigned paths)
{
    if (!(paths & CPU_PATH_PCLMUL))
        return Crc32Update;
    return paths & CPU_PATH_VPCLMUL ? Crc32UpdateVpclmul : Crc32UpdatePclmul;
}

#else

unsigned DetectProcessorPaths(void)
{
    return 0;
}

ChecksumAddFunction ChecksumAddFor(unsigned)
{
    return ChecksumAdd;
}

Crc32UpdateFunction Crc32UpdateFor(unsigned)
{
    return Crc32Update;
}

#endif
