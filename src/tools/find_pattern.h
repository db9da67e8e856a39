// The pattern scan of the raw search. Both functions return the first
// offset p below scanLength at which the k pattern bytes match the buffer
// bytes p .. p + k - 1, or -1. The bytes of a match may reach past
// scanLength: the buffer must be readable up to scanLength + k - 1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarnel {

// A scan for the first byte of the pattern followed by a comparison of the
// rest, one position after another.
std::ptrdiff_t FindPatternPlain(const uint8_t* data, std::size_t scanLength, const uint8_t* pattern,
                                std::size_t k);

// The same result, found fast: memchr for one byte; for longer patterns a
// vector scan for two pattern bytes at once (the two that are least common
// on disks), each candidate then compared whole. A pattern whose first byte
// is common on the disk (zeros on an empty volume) costs no more than a rare
// one.
std::ptrdiff_t FindPattern(const uint8_t* data, std::size_t scanLength, const uint8_t* pattern,
                           std::size_t k);

// The scanners FindPattern chooses from for patterns of two bytes or more:
// AVX2 where the processor has it, else SSE2 on x86, else the scalar scan
// of the same two bytes. Named so that each can be run on any machine that
// has it, not only the one FindPattern picks there (tests, measurements).
enum class PatternScanner { Avx2, Sse2, Scalar };
bool PatternScannerAvailable(PatternScanner scanner);
// FindPattern's result by that scanner, for any k (one byte too: without
// the memchr FindPattern takes for it); -1 when it is not available here.
std::ptrdiff_t FindPatternWith(PatternScanner scanner, const uint8_t* data, std::size_t scanLength,
                               const uint8_t* pattern, std::size_t k);

// FindPattern's result with ASCII letters matched in either case (the text
// search's Ignore case), for patterns of at most kMaxFoldedPattern bytes.
constexpr std::size_t kMaxFoldedPattern = 128;
std::ptrdiff_t FindPatternIgnoreCase(const uint8_t* data, std::size_t scanLength, const uint8_t* pattern,
                                     std::size_t k);

}  // namespace quarnel
