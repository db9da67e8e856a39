// UTF-16 text on disk (long names, exFAT names, GPT partition names) as
// UTF-8: surrogate pairs joined, a lone surrogate shown as U+FFFD.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quarnel::format {

std::string Utf16ToUtf8(std::span<const uint16_t> units);
inline std::string Utf16ToUtf8(const std::vector<uint16_t>& units)
{
    return Utf16ToUtf8(std::span<const uint16_t>(units));
}

}  // namespace quarnel::format
