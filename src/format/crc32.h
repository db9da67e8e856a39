// The CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value
// and final xor 0xFFFFFFFF), as the GUID partition table stores it for its
// header and its entry array.
#pragma once

#include <cstdint>

#include "format/bytes.h"

namespace quarnel::format {

// Continues a CRC over more bytes: Crc32(b) == Crc32Update(Crc32Update(0, x), y)
// for b = x then y.
uint32_t Crc32Update(uint32_t crc, Bytes bytes);
inline uint32_t Crc32(Bytes bytes) { return Crc32Update(0, bytes); }

}  // namespace quarnel::format
