// An exFAT volume's allocation bitmap: one bit a cluster from cluster 2,
// read through its FAT chain (or as a run of clusters where the FAT holds
// none). Found and read with the program's messages by tree/exfat_bitmap.h.
#pragma once

#include <cstdint>
#include <vector>

#include "volume/exfat_layout.h"
#include "volume/fat_table.h"

namespace quarnel {

struct ExfatBitmapBits {
    uint32_t firstCluster = 0;
    uint64_t dataLength = 0;         // as its entry gives it
    std::vector<uint32_t> clusters;  // the clusters it lies in
    std::vector<uint8_t> bytes;      // whole clusters; at least (clusterCount + 7) / 8 bytes
    // Whether cluster c (2 .. lastCluster) is marked in use.
    bool inUse(uint32_t c) const
    {
        const uint64_t bit = uint64_t(c) - 2;
        return c >= 2 && bit / 8 < bytes.size() && ((bytes[bit / 8] >> (bit % 8)) & 1) != 0;
    }
};

// The bytes the bitmap of the volume's clusters needs: one bit a cluster.
inline uint64_t ExfatBitmapBytes(const ExfatVolume& v) { return (uint64_t(v.clusterCount) + 7) / 8; }

// The clusters of a table the root directory names (the bitmap, the
// up-case table) for `bytes` bytes: its FAT chain, or, where the FAT holds
// fewer, the run from its first cluster. Only clusters of the heap; fewer
// than the bytes need when the run reaches the heap's end.
std::vector<uint32_t> ExfatTableClusters(const FatTable& fat, uint32_t first, uint64_t bytes, const ExfatVolume& v);

}  // namespace quarnel
