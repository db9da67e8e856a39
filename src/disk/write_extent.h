// Where a write may land. Every writer decides with CheckWrite, before its
// first transfer, that each run it is about to write lies inside the volume
// it belongs to and inside the structure it means to write; the write
// primitives refuse, as a failed transfer, any run past the item's volume.
// Sector numbers count from the volume's sector 0 (an item's baseLba) and
// are 64 bits wide, so no value taken from a disk wraps a run back into the
// volume.
//
// On a disk with a GUID partition table the table's own sectors and the
// sectors two of its entries name are fenced off: the drive's table is read
// when the extent is made (VolumeExtent, and every write primitive), so the
// fence holds what the disk says at the time of the write, whichever item
// and record the writer came through.
#pragma once

#include <cstdint>
#include <vector>

#include "item/disk_item.h"
#include "format/gpt_table.h"

namespace quarnel {

struct DiskAccess;

// count sectors from first on.
struct SectorRun {
    uint64_t first = 0;
    uint64_t count = 0;
    uint64_t end() const { return first + count; }
    bool contains(const SectorRun& r) const { return r.first >= first && r.end() <= end(); }
};

// The sectors of a drive no write through a partition may reach, in
// absolute sectors, as partition::GptLayout gives them: the GPT's own
// sectors and those two of its entries name.
struct GptFence {
    std::vector<partition::LbaRun> tableSectors{}, overlapped{};
};

// What a write may cover: the volume's sectors and, inside them, the
// structure written (a FAT copy, the root directory, the data area, a
// backup record area). Sector 0 of the volume is written only when it is
// the structure itself: the boot record or partition table there.
struct WriteExtent {
    uint64_t volumeSectors = 0;
    SectorRun structure;
    bool sectorZeroIsTheStructure = false;
    // The fence of the drive's GUID partition table; the volume's sector 0
    // lies at baseLba on the drive. The table's own item writes its sectors
    // and no others.
    GptFence gpt{};
    uint64_t baseLba = 0;
    bool isGptTable = false;
};

enum class WriteFit {
    Inside,
    Empty,             // no sector to write
    PastVolume,        // the run ends past the volume's last sector
    OverSectorZero,    // the run covers the volume's boot record
    OutsideStructure,  // inside the volume, outside the structure written
    InGptTable,        // the run reaches the GUID partition table's own sectors
    InGptOverlap,      // the run reaches sectors two GPT entries name
};

// Whether run may be written under extent.
WriteFit CheckWrite(const WriteExtent& extent, SectorRun run);

// The sectors of item's volume that lie on its drive: the item's
// volumeSectors, cut at the drive's end (0 when the drive cannot be
// reached).
uint64_t VolumeSectorsOf(DiskAccess& access, const DiskItem& item);

// The fence of a drive's GUID partition table (a hard disk whose master
// table is protective), read now; empty on any other drive.
GptFence DriveGptFence(DiskAccess& access, uint16_t drive);

// The extent of item's volume with the structure given, and the fence of
// its drive's GUID partition table.
WriteExtent VolumeExtent(DiskAccess& access, const DiskItem& item, SectorRun structure,
                         bool sectorZeroIsTheStructure = false);

}  // namespace quarnel
