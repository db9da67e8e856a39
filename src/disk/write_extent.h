// Where a write may land. Every writer decides with CheckWrite, before its
// first transfer, that each run it is about to write lies inside the volume
// it belongs to and inside the structure it means to write; the write
// primitives refuse, as a failed transfer, any run past the item's volume.
// Sector numbers count from the volume's sector 0 (an item's baseLba) and
// are 64 bits wide, so no value taken from a disk wraps a run back into the
// volume.
#pragma once

#include <cstdint>

#include "disk/disk_item.h"

namespace quarnel {

struct DiskAccess;

// count sectors from first on.
struct SectorRun {
    uint64_t first = 0;
    uint64_t count = 0;
    uint64_t end() const { return first + count; }
    bool contains(const SectorRun& r) const { return r.first >= first && r.end() <= end(); }
};

// What a write may cover: the volume's sectors and, inside them, the
// structure written (a FAT copy, the root directory, the data area, a
// backup record area). Sector 0 of the volume is written only when it is
// the structure itself: the boot record or partition table there.
struct WriteExtent {
    uint64_t volumeSectors = 0;
    SectorRun structure;
    bool sectorZeroIsTheStructure = false;
};

enum class WriteFit {
    Inside,
    Empty,             // no sector to write
    PastVolume,        // the run ends past the volume's last sector
    OverSectorZero,    // the run covers the volume's boot record
    OutsideStructure,  // inside the volume, outside the structure written
};

// Whether run may be written under extent.
WriteFit CheckWrite(const WriteExtent& extent, SectorRun run);

// The sectors of item's volume that lie on its drive: the item's
// volumeSectors, cut at the drive's end (0 when the drive cannot be
// reached).
uint64_t VolumeSectorsOf(DiskAccess& access, const DiskItem& item);

// The extent of item's volume with the structure given.
WriteExtent VolumeExtent(DiskAccess& access, const DiskItem& item, SectorRun structure,
                         bool sectorZeroIsTheStructure = false);

}  // namespace quarnel
