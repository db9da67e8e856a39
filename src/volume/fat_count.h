// Counts over many FAT entries and allocation-bitmap bits at once: the free,
// bad and used clusters of a range, read a piece of the FAT at a time
// (FatTable::contiguous), so that no count holds a FAT whole. What Disk
// Information and the cluster map count with.
#pragma once

#include <cstdint>

#include "format/bytes.h"
#include "volume/fat_table.h"

namespace quarnel {

struct FatCounts {
    uint64_t free = 0;    // value 0
    uint64_t bad = 0;     // the kind's bad-cluster value
    uint64_t used = 0;    // any other value
    uint64_t unreadable = 0;  // entries in a run of the FAT that could not be read
    uint64_t outside = 0;     // entries past the table's bytes
};

// The entries of clusters first..last of fat, told as FatTable::entry tells
// them (0 free, -9 bad, else used; a cluster number that names no entry is
// free), the entries that could not be read and those past the table
// counted apart. 16- and 32-bit
// entries (exFAT's too) are counted a piece of memory at a time, without a
// branch; 12-bit ones entry by entry.
FatCounts CountFatEntries(const FatTable& fat, uint32_t first, uint32_t last);

// The set bits of bits firstBit .. firstBit + bitCount - 1 of bytes (bit 0
// the lowest of byte 0); bits past the bytes count as clear.
uint64_t CountSetBits(format::Bytes bytes, uint64_t firstBit, uint64_t bitCount);

}  // namespace quarnel
