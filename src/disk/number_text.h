// Numbers in the program's messages: a count of sectors or bytes with its
// thousands marked ("2,880"), as the messages about sizes write them.
#pragma once

#include <cstdint>
#include <string>

namespace quarnel {

inline std::string GroupedNumber(uint64_t n)
{
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace quarnel
