// Whether the areas a boot record lays out (its FatLayout, or an exFAT
// volume's boot region) fit the volume the boot record stands at. A writer
// that places a FAT copy, the root directory or a cluster by a boot
// record's numbers checks the layout with CheckBootLayout before its first
// write, then each run with CheckWrite (disk/write_extent.h) against the
// area it means to write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "disk/write_extent.h"
#include "format/bytes.h"
#include "tree/fat.h"
#include "volume/fat_layout.h"

namespace quarnel {

struct TreeCore;

// Why the layout's areas (its 64-bit runs) do not fit a volume of
// volumeSectors sectors on drive (a floppy's disk, or a hard-disk
// partition): the first fault found, in the order its areas lie, as "its
// FATs end past the partition's last sector!"; nullopt when it fits.
std::optional<std::string> LayoutFault(const FatLayout& layout, uint64_t volumeSectors, uint16_t drive);

// True when the layout fits; otherwise tells "Boot Record at sector 63 of
// Hard Disk 1 does not fit its partition: <reason>  Nothing written." (for
// a floppy "Boot Record of Floppy Disk 1 does not fit its disk: ...") and
// returns false.
bool CheckBootLayout(TreeCore& program, const FatLayout& layout, uint64_t volumeSectors, uint16_t drive,
                     uint64_t baseLba);

// The same decision for an exFAT volume, on the sectors of its boot regions
// as read (24, or fewer: the rest counts as zeros): first the checks the
// tree makes before it shows the volume (ExfatVolumeOf: an exFAT boot
// sector in the main region or a good backup, 512-byte sectors, the FATs
// after the boot regions and before the cluster heap, the heap inside the
// volume), then that the volume length ends inside the partition and the
// cluster heap inside the volume length. The first fault found, as a
// sentence; nullopt when the region fits.
std::optional<std::string> ExfatLayoutFault(format::Bytes regions, uint64_t volumeSectors, uint16_t drive);

// True when the exFAT boot region of item's volume fits; otherwise tells
// "Boot Region of the exFAT volume at sector 2048 of Hard Disk 1 is
// damaged: <reason>  Nothing written." and returns false. A region that
// cannot be read leaves the decision to the checks of the place written.
bool CheckExfatBootLayout(TreeCore& program, const DiskItem& item);

}  // namespace quarnel
