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

}  // namespace quarnel
