/*
 * Finds the first place where a byte pattern occurs in a buffer. FindPattern leaves single bytes
 * to memchr; for longer patterns chooseAnchors picks two offsets by kRank, and a vector scanner
 * tests both at many start positions at once. candidates compares the survivors whole, and
 * scanTail handles the starts too few to fill a block. Blocks and candidates are taken in
 * ascending order, so every scanner gives the same lowest offset.
 */
#include "tools/find_pattern.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUARNEL_X86 1
#endif

namespace quarnel {

std::ptrdiff_t FindPatternPlain(const uint8_t* data, std::size_t scanLength, const uint8_t* pattern,
                                std::size_t k)
{
    if (k == 0) return -1;
    for (std::size_t p = 0; p < scanLength; ++p) {
        // A common first byte sends nearly every position into the inner loop, which is the cost
        // the anchors of the other scanners avoid.
        if (data[p] != pattern[0]) continue;
        std::size_t i = 1;
        while (i < k && data[p + i] == pattern[i]) ++i;
        if (i == k) return static_cast<std::ptrdiff_t>(p);
    }
    return -1;
}

namespace {

// How common a byte is on disks, higher for more common: zeros of empty
// space, the 0xFF of erased or end-of-chain bytes, the 0xF6 of freshly
// formatted floppies and 0xE5 of deleted entries, then text.
constexpr std::array<uint8_t, 256> makeRanks()
{
    // Bytes not set below keep rank 0 and so count as the rarest.
    std::array<uint8_t, 256> r{};
    for (int c = 'a'; c <= 'z'; ++c) r[c] = 60;
    for (int c = 'A'; c <= 'Z'; ++c) r[c] = 40;
    for (int c = '0'; c <= '9'; ++c) r[c] = 50;
    // Must come after the letter ranges, whose values it overwrites: 'e' goes from 60 to 80 while
    // 'z' stays at 60.
    for (const char* p = "etaoinsrhldcu"; *p; ++p) r[static_cast<uint8_t>(*p)] = 80;
    for (const char* p = "ETAOINSRHLDCU"; *p; ++p) r[static_cast<uint8_t>(*p)] = 55;
    for (const char* p = ".,:;-_/()\"'="; *p; ++p) r[static_cast<uint8_t>(*p)] = 45;
    r[0x01] = 70;
    r[0x02] = 60;
    r[0x80] = 50;
    r['\r'] = 70;
    r['\n'] = 75;
    r['\t'] = 50;
    r[0xE5] = 90;
    r[0xF6] = 120;
    r[0x20] = 150;
    r[0xFF] = 200;
    r[0x00] = 255;
    return r;
}
constexpr std::array<uint8_t, 256> kRank = makeRanks();

// The two pattern positions to scan for: the rarest byte, then the rarest
// of the others (another value where the pattern has one), in offset order.
struct Anchors {
    std::size_t first, second;
};

// For the bytes 00 00 E5 41 the ranks are 255, 255, 90 and 55, so a is 3, b becomes 2 and the
// result is {2, 3}. Both offsets are below k, which keeps the scanners' reads within the buffer
// the caller promises.
Anchors chooseAnchors(const uint8_t* pattern, std::size_t k)
{
    std::size_t a = 0;
    for (std::size_t i = 1; i < k; ++i)
        if (kRank[pattern[i]] < kRank[pattern[a]]) a = i;
    // Starts b on a position other than a. With k = 1 both are 0, and the scanners then test the
    // same byte twice, which is harmless.
    std::size_t b = a == 0 ? k - 1 : 0;
    for (std::size_t i = 0; i < k; ++i) {
        if (i == a) continue;
        bool iOther = pattern[i] != pattern[a], bOther = pattern[b] != pattern[a];
        // Another value wins over a lower rank, since a repeated byte filters little in a run of
        // itself. In "ZZe" the second Z ranks 40 and e ranks 80, yet e is taken.
        if ((iOther && !bOther) || (iOther == bOther && kRank[pattern[i]] < kRank[pattern[b]])) b = i;
    }
    return a < b ? Anchors{a, b} : Anchors{b, a};
}

inline bool matchAt(const uint8_t* data, std::size_t p, const uint8_t* pattern, std::size_t k)
{
    return std::memcmp(data + p, pattern, k) == 0;
}

// Tries each start from `from` on, with the two anchor bytes as a cheap test before the full
// comparison. From 0 it is the whole scalar scanner.
std::ptrdiff_t scanTail(const uint8_t* data, std::size_t from, std::size_t scanLength, const uint8_t* pattern,
                        std::size_t k, Anchors an)
{
    for (std::size_t p = from; p < scanLength; ++p)
        if (data[p + an.first] == pattern[an.first] && data[p + an.second] == pattern[an.second] &&
            matchAt(data, p, pattern, k))
            return static_cast<std::ptrdiff_t>(p);
    return -1;
}

// Checks the candidates of one block in offset order.
inline std::ptrdiff_t candidates(uint64_t mask, const uint8_t* data, std::size_t base, const uint8_t* pattern,
                                 std::size_t k)
{
    while (mask) {
        std::size_t p = base + static_cast<std::size_t>(__builtin_ctzll(mask));
        if (matchAt(data, p, pattern, k)) return static_cast<std::ptrdiff_t>(p);
        // Clears the lowest set bit. With base 64 and mask 10100 in binary, offset 66 is compared
        // first, then 68.
        mask &= mask - 1;
    }
    return -1;
}

#ifdef QUARNEL_X86

// The target attribute allows AVX2 instructions in this function alone, so it may be called only
// after haveAvx2 says yes.
__attribute__((target("avx2"))) std::ptrdiff_t scanAvx2(const uint8_t* data, std::size_t scanLength,
                                                        const uint8_t* pattern, std::size_t k, Anchors an)
{
    const __m256i b1 = _mm256_set1_epi8(static_cast<char>(pattern[an.first]));
    const __m256i b2 = _mm256_set1_epi8(static_cast<char>(pattern[an.second]));
    const uint8_t* s1 = data + an.first;
    const uint8_t* s2 = data + an.second;
    std::size_t p = 0;
    // Each round covers 64 start positions, not 64 pattern bytes. With scanLength 100 one round
    // takes 0 to 63 and scanTail takes 64 to 99.
    for (; p + 64 <= scanLength; p += 64) {
        __m256i e0 = _mm256_and_si256(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + p)), b1),
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s2 + p)), b2));
        __m256i e1 = _mm256_and_si256(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + p + 32)), b1),
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s2 + p + 32)), b2));
        if (_mm256_testz_si256(_mm256_or_si256(e0, e1), _mm256_or_si256(e0, e1))) continue;
        // movemask returns an int, so the casts to uint32_t keep a set bit 31 from spreading into
        // the upper half. Bit n of the result stands for start p + n.
        uint64_t mask = uint32_t(_mm256_movemask_epi8(e0)) | (uint64_t(uint32_t(_mm256_movemask_epi8(e1))) << 32);
        std::ptrdiff_t hit = candidates(mask, data, p, pattern, k);
        if (hit >= 0) return hit;
    }
    return scanTail(data, p, scanLength, pattern, k, an);
}

#endif

// The same scheme with 16 starts a round; on other processors than x86 it is the scalar scan under
// this name.
std::ptrdiff_t scanSse2(const uint8_t* data, std::size_t scanLength, const uint8_t* pattern, std::size_t k,
                        Anchors an)
{
#ifdef QUARNEL_X86
    const __m128i b1 = _mm_set1_epi8(static_cast<char>(pattern[an.first]));
    const __m128i b2 = _mm_set1_epi8(static_cast<char>(pattern[an.second]));
    const uint8_t* s1 = data + an.first;
    const uint8_t* s2 = data + an.second;
    std::size_t p = 0;
    for (; p + 16 <= scanLength; p += 16) {
        __m128i e = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + p)), b1),
                                  _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s2 + p)), b2));
        uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(e));
        if (!mask) continue;
        std::ptrdiff_t hit = candidates(mask, data, p, pattern, k);
        if (hit >= 0) return hit;
    }
    return scanTail(data, p, scanLength, pattern, k, an);
#else
    return scanTail(data, 0, scanLength, pattern, k, an);
#endif
}

bool haveAvx2()
{
#ifdef QUARNEL_X86
    // The processor is asked once, at the first call; later calls reuse the answer.
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
#else
    return false;
#endif
}

}  // namespace

std::ptrdiff_t FindPattern(const uint8_t* data, std::size_t scanLength, const uint8_t* pattern, std::size_t k)
{
    if (k == 0 || scanLength == 0) return -1;
    if (k == 1) {
        // Reads no further than scanLength, as a match of one byte has nothing beyond its start.
        const void* hit = std::memchr(data, pattern[0], scanLength);
        return hit ? static_cast<const uint8_t*>(hit) - data : -1;
    }
    Anchors an = chooseAnchors(pattern, k);
#ifdef QUARNEL_X86
    if (haveAvx2()) return scanAvx2(data, scanLength, pattern, k, an);
#endif
    return scanSse2(data, scanLength, pattern, k, an);
}

bool PatternScannerAvailable(PatternScanner scanner)
{
    switch (scanner) {
    case PatternScanner::Avx2:
        return haveAvx2();
    case PatternScanner::Sse2:
#ifdef QUARNEL_X86
        return true;
#else
        return false;
#endif
    case PatternScanner::Scalar:
        return true;
    }
    return false;
}

std::ptrdiff_t FindPatternWith(PatternScanner scanner, const uint8_t* data, std::size_t scanLength,
                               const uint8_t* pattern, std::size_t k)
{
    // Availability is checked before any scanner runs, because AVX2 instructions would fault on a
    // processor without them.
    if (k == 0 || scanLength == 0 || !PatternScannerAvailable(scanner)) return -1;
    Anchors an = chooseAnchors(pattern, k);
    switch (scanner) {
    case PatternScanner::Avx2:
#ifdef QUARNEL_X86
        return scanAvx2(data, scanLength, pattern, k, an);
#else
        return -1;
#endif
    case PatternScanner::Sse2:
        return scanSse2(data, scanLength, pattern, k, an);
    case PatternScanner::Scalar:
        return scanTail(data, 0, scanLength, pattern, k, an);
    }
    return -1;
}

}  // namespace quarnel
