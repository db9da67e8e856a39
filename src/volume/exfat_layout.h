// An exFAT volume's layout as its boot region gives it: what every reader
// of the volume places its areas and clusters by.
#pragma once

#include <cstdint>

#include "disk/disk_access.h"
#include "format/exfat.h"
#include "item/failure.h"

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
    // The FAT copies (2 for TexFAT) and the one in use, which the volume
    // flags name when there are two: 0 or 1.
    unsigned fatCopies() const { return boot.numberOfFats == 2 ? 2 : 1; }
    unsigned activeFat() const { return fatCopies() == 2 && (boot.volumeFlags & format::exfat::kActiveFat) ? 1 : 0; }
};

// The volume of the sectors of its boot regions as read (24, or fewer: the
// rest counts as zeros) for a volume of at most `volumeLimit` sectors: the
// backup region stands in for a main region that is no exFAT boot sector or
// fails its checksum. The failure says why there is none: neither region
// is exFAT's, its sectors are not 512 bytes, its clusters too large, or
// its areas do not fit the volume.
Result<ExfatVolume> ExfatVolumeOf(format::Bytes sectors, uint64_t volumeLimit);

}  // namespace quarnel
