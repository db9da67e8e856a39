// A hard disk's children: the volume written over the whole disk when its
// sector 0 is a FAT boot record and no partition table, or an exFAT boot
// sector, else the partitions
// of its master table; then, last, the Whole Disk item over every sector.
#include <algorithm>

#include "disk/sector_size.h"
#include "format/exfat.h"
#include "format/fat_probe.h"
#include "format/partitions.h"
#include "tree/exfat.h"
#include "tree/fat.h"
#include "tree/tree.h"
#include "tree/tree_internal.h"

namespace quarnel {

namespace {

// The BIOS geometry of the drive, where the BIOS back-end has one: the
// whole-disk item is read by cylinder, head and sector there.
void biosGeometry(const DiskAccess& access, DiskItem& item)
{
    for (const DodoDrive& d : access.biosDrives) {
        if (d.drive != item.drive) continue;
        item.heads = static_cast<uint16_t>(d.heads);
        item.sectorsPerTrack = static_cast<uint16_t>(d.sectorsPerTrack);
    }
}

// An item of the given kind whose sector 0 is the disk's sector 0: the
// boot record of a volume over the whole disk, or the Whole Disk item.
DiskItem sectorZeroItem(const DiskItem& disk, ItemKind kind)
{
    DiskItem item;
    item.drive = disk.drive;
    item.int13Ext = disk.int13Ext;
    item.sector = 1;
    item.sectorCount = 1;
    item.kind = kind;
    return item;
}

// The volume of a disk without a partition table: one boot record at
// sector 0, labelled by its FAT kind as a partition of that kind is.
// False when sector 0 is not such a volume (the master table is read
// then); true when the volume was handled, listed or refused.
bool expandWholeDiskVolume(TreeCore& program, ui::TreeItem item, const DiskItem& disk,
                           format::Bytes sector, uint64_t driveSectors)
{
    if (format::IsExfatBootSector(sector)) {
        // An exFAT card without a table: a master table never says "EXFAT   "
        // at byte 3, so the name alone decides.
        DiskItem volume = sectorZeroItem(disk, BootRecord);
        volume.fatType = FatKind::Exfat;
        const uint64_t length = format::ReadExfatBoot(sector).volumeLength;
        volume.volumeSectors = static_cast<uint32_t>(
            std::clamp<uint64_t>(std::min<uint64_t>(length, driveSectors), 1, kVolumeToDriveEnd - 1));
        tree::InsertChild(program, item, kExfatLabel, false, volume, true);
        return true;
    }
    if (!format::IsWholeDiskVolume(sector, driveSectors)) return false;
    const format::FatBootProbe probe = format::ProbeFatBoot(sector);
    if (probe.bytesPerSector != kSectorSize) {
        // Its numbers count in sectors of another size: nothing below it is
        // placed as if they were 512 bytes.
        Tell(program, DeclaredSectorSizeMessage(disk.drive, probe.bytesPerSector));
        return true;
    }
    DiskItem volume = sectorZeroItem(disk, BootRecord);
    volume.fatType = probe.fat32Layout ? kFat32 : kFatUnknown;
    volume.volumeSectors = static_cast<uint32_t>(
        std::clamp<uint64_t>(std::min<uint64_t>(probe.totalSectors, driveSectors), 1, kVolumeToDriveEnd));
    // Named by the kind its total sectors tell; its FAT copies are read by
    // the width its data clusters give (FatKindOf, in expandBootRecord).
    const FatKind kind = FatLabelKindOf(sector);
    uint8_t type = kind == kFat32 ? partition::kFat32LbaType : kind == kFat12 ? partition::kFat12Type
                                                                              : partition::kFat16Type;
    tree::InsertChild(program, item, PartitionTypeLabel(type), false, volume, true);
    return true;
}

}  // namespace

void ExpandHardDisk(TreeCore& program, ui::TreeItem item)
{
    const DiskItem* d = program.port.tree->itemData(item);
    if (!d) return;
    const DiskItem disk = *d;
    const uint32_t sectorSize = DriveSectorSize(program.disk, disk.drive);
    if (sectorSize != kSectorSize) {
        Tell(program, DriveSectorSizeMessage(disk.drive, sectorSize));
        return;
    }
    const uint64_t driveSectors = DriveSectors(program.disk, disk.drive);

    std::array<uint8_t, kSectorSize> sector{};
    DiskItem zero = disk;
    zero.sectorCount = 1;
    const bool read = ReadItemDirect(program.disk, zero, sector.data()) != 0;
    if (!read || !expandWholeDiskVolume(program, item, disk, sector, driveSectors))
        ExpandPartitionTable(program, item, false);

    DiskItem whole = sectorZeroItem(disk, WholeDisk);
    whole.totalSectors = static_cast<uint32_t>(std::min<uint64_t>(driveSectors, UINT32_MAX));
    biosGeometry(program.disk, whole);
    if (whole.totalSectors > 0) tree::InsertChild(program, item, "Whole Disk", false, whole, false);
}

FatKind BootRecordFatKind(format::Bytes bootSector, FatKind itemFatType)
{
    if (itemFatType == kFatUnknown) {
        const format::FatBootProbe probe = format::ProbeFatBoot(bootSector);
        if (probe.fat && probe.fat32Layout) return kFat32;
    }
    return FatKindOf(bootSector, itemFatType);
}

}  // namespace quarnel
