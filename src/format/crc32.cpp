/*
 * Computes CRC-32 one byte at a time through a 256-entry table built at compile time.
 */
#include "format/crc32.h"

#include <array>

namespace quarnel::format {

namespace {

constexpr std::array<uint32_t, 256> makeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

}  // namespace

uint32_t Crc32Update(uint32_t crc, Bytes bytes)
{
    // Undoes the previous call's final xor so the sum can continue; a crc of 0 becomes the
    // starting value 0xFFFFFFFF.
    uint32_t c = crc ^ 0xFFFFFFFFu;
    for (uint8_t b : bytes) c = kTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

}  // namespace quarnel::format
