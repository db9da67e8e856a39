// The case-insensitive pattern scan of the raw search's text search: ASCII
// letters match in either case, every other byte only itself.
#include "tools/find_pattern.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarnel {

namespace {

constexpr uint8_t fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c | 0x20) : c; }
constexpr bool isLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the k bytes at data match the folded pattern.
bool matchesFolded(const uint8_t* data, const uint8_t* folded, std::size_t k)
{
    for (std::size_t i = 0; i < k; ++i)
        if (fold(data[i]) != folded[i]) return false;
    return true;
}

}  // namespace

std::ptrdiff_t FindPatternIgnoreCase(const uint8_t* data, std::size_t scanLength, const uint8_t* pattern,
                                     std::size_t k)
{
    if (k == 0 || k > kMaxFoldedPattern) return -1;
    uint8_t folded[kMaxFoldedPattern];
    for (std::size_t i = 0; i < k; ++i) folded[i] = fold(pattern[i]);
    const uint8_t first = folded[0];
    const bool letter = isLetter(first);
    std::size_t p = 0;
#if defined(__SSE2__)
    // Sixteen candidates for the first byte at a time: a letter compared with
    // its lower-case bit set (which also lets through a few non-letters, such
    // as '@' for '`'; the whole comparison sorts them out).
    const __m128i want = _mm_set1_epi8(static_cast<char>(first));
    const __m128i lowerBit = _mm_set1_epi8(letter ? 0x20 : 0);
    for (; p + 16 <= scanLength; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, lowerBit), want)));
        while (mask) {
            unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            mask &= mask - 1;
            if (matchesFolded(data + p + bit, folded, k)) return static_cast<std::ptrdiff_t>(p + bit);
        }
    }
#endif
    for (; p < scanLength; ++p)
        if (fold(data[p]) == first && matchesFolded(data + p, folded, k)) return static_cast<std::ptrdiff_t>(p);
    return -1;
}

}  // namespace quarnel
