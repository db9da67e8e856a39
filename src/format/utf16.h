// UTF-16 text on disk (long names, exFAT names, GPT partition names) as
// UTF-8: surrogate pairs joined, a lone surrogate shown as U+FFFD.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::format {

std::string Utf16ToUtf8(std::span<const uint16_t> units);
inline std::string Utf16ToUtf8(const std::vector<uint16_t>& units)
{
    return Utf16ToUtf8(std::span<const uint16_t>(units));
}

// The length of the valid UTF-8 sequence at text[i] (shortest form, no
// surrogate, at most U+10FFFF; an ASCII byte is one of 1), 0 when none
// starts there; *code is its value.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i, uint32_t* code);

// The longest prefix of text of at most limit bytes that ends at a
// character boundary: a valid UTF-8 sequence is kept whole or left out,
// any other byte counts as one character.
std::size_t Utf8CutLength(std::string_view text, std::size_t limit);

}  // namespace quarnel::format
