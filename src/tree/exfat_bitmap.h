// An exFAT volume's allocation bitmap: found through the root directory's
// bitmap entry, read through its FAT chain (or as a run of clusters where
// the FAT holds none), one bit a cluster from cluster 2.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tree/exfat.h"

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

// The bitmap of the FAT in use (the second bitmap entry when the volume
// flags make FAT 2 the active one and the root names two). nullopt after
// the message when the root names none or it cannot be read whole.
std::optional<ExfatBitmapBits> ReadExfatBitmap(TreeCore& program, const DiskItem& item, const ExfatVolume& v,
                                           format::Bytes fat);

}  // namespace quarnel
