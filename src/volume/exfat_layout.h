// An exFAT volume's layout as its boot region gives it: what every reader
// of the volume places its areas and clusters by.
#pragma once

#include <cstdint>

#include "disk/disk_access.h"
#include "format/exfat.h"

namespace quarnel {

// One exFAT volume as its boot region gives it, checked so that every area
// lies inside the volume and every cluster number below lastCluster has a
// FAT entry.
struct ExfatVolume {
    format::ExfatBoot boot;
    format::ExfatRegionCheck check;
    uint32_t sectorsPerCluster = 0;
    uint32_t clusterCount = 0;  // bounded by the heap's sectors and the FAT's entries
    uint32_t lastCluster() const { return clusterCount + 1; }
    uint64_t clusterBytes() const { return uint64_t(sectorsPerCluster) * kSectorSize; }
    // The first sector of FAT copy i (0 or 1), counted from the volume's start.
    uint32_t fatStart(unsigned i) const { return boot.fatOffset + i * boot.fatLength; }
};

}  // namespace quarnel
