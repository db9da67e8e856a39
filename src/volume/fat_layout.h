// A FAT volume's geometry: the fields of its boot record that place its
// areas, read once, and the positions they give: the FAT copies, the fixed
// root directory, the data area, the clusters. Every reader and writer of
// a FAT volume (the tree's items, the pages, the map, Disk Information,
// Scan Disks, the writers' checks, the backup floppy) places its areas by
// one FatLayout.
#pragma once

#include <cstdint>

#include "disk/write_extent.h"
#include "format/bytes.h"
#include "item/disk_item.h"
#include "item/failure.h"

namespace quarnel {

// The fields of a boot record that the program uses, as format::BootSector
// reads them.
struct BootRecordFields {
    uint16_t bytesPerSector = 0;
    uint8_t sectorsPerCluster = 0;
    uint16_t reservedSectors = 0;
    uint8_t numberOfFats = 0;
    uint16_t rootEntries = 0;
    uint32_t totalSectors = 0;     // the 16-bit count, or the 32-bit one when it is 0
    uint32_t sectorsPerFat = 0;    // the 16-bit field, or the FAT32 one on a 32-bit FAT
    uint16_t sectorsPerTrack = 0;
    uint16_t heads = 0;
    uint32_t rootCluster = 0;      // 32-bit FAT only
};

// Reads the fields of a 512-byte boot sector; fatKind picks where the
// sectors per FAT come from (FAT32: its own field, else the 16-bit one). A span shorter than
// a sector reads as all 0.
BootRecordFields ReadBootRecordFields(format::Bytes sector, FatKind fatKind);

// The width of the volume's FAT entries: 32-bit when the item's fatType
// says so (its partition type or its boot record's FAT32 layout decided
// that), else by the count of data clusters, as other systems read it: the
// sectors after the reserved ones, the FAT copies and the root directory,
// divided by the sectors per cluster; below 4085 12-bit, else 16-bit. Every
// reader of FAT entries takes its width from here.
FatKind FatKindOf(format::Bytes bootSector, FatKind itemFatType);

// The highest cluster number of a FAT volume whose data area runs from
// dataStart to totalSectors (sectors from the boot record) and whose FAT
// copies hold sectorsPerFat sectors of `kind`'s entries: the clusters both
// hold, below the bad-cluster value. 0 without sectors per cluster or a
// FAT kind (exFAT's clusters its boot region bounds); 1 when no cluster
// fits.
uint32_t FatLastCluster(uint32_t totalSectors, uint32_t dataStart, uint32_t sectorsPerCluster,
                        uint32_t sectorsPerFat, FatKind kind);

// Where a FAT volume's areas lie, in sectors from its boot record. The
// 32-bit positions are the sector numbers a DiskItem carries (a sum past 32
// bits wraps there, as the items hold it); the areas (fatCopy, fatArea,
// rootArea, dataArea) are 64 bits wide, so no sum wraps: what a writer
// checks its writes against.
struct FatLayout {
    FatKind kind = kFatUnknown;
    BootRecordFields fields;
    uint32_t fatStart = 0;      // the first FAT copy
    uint32_t rootStart = 0;     // FAT12/16: the root directory area
    uint32_t rootSectors = 0;   // FAT12/16
    uint32_t dataStart = 0;     // cluster 2's first sector
    uint32_t lastCluster = 0;   // the highest cluster number
    uint32_t clusterBytes = 0;
    // The sectors of a FAT copy that hold entries 0 to lastCluster: all a
    // check reads, whatever larger count the boot record gives.
    uint32_t fatSectorsInUse = 0;

    FatLayout() = default;
    // The layout the fields give, unchecked, as the tree places a volume's
    // items: the root directory's whole sectors (its entries / 16, counted
    // whatever the kind: a 32-bit FAT's boot record should give 0 entries),
    // the data area after it (on a 32-bit FAT right after the FATs), the
    // last cluster by FatLastCluster over the boot record's total sectors.
    FatLayout(const BootRecordFields& fields, FatKind kind);

    uint64_t sectorOfCluster(uint32_t c) const { return dataStart + uint64_t(c - 2) * fields.sectorsPerCluster; }
    bool isCluster(uint32_t c) const { return c >= 2 && c <= lastCluster; }

    SectorRun fatCopy(uint64_t copy) const
    {
        return {fields.reservedSectors + copy * fields.sectorsPerFat, fields.sectorsPerFat};
    }
    SectorRun fatArea() const { return {fields.reservedSectors, uint64_t(fields.numberOfFats) * fields.sectorsPerFat}; }
    SectorRun rootArea() const { return {fatArea().end(), rootSectors}; }
    // From the end of the root directory to the volume's last sector.
    SectorRun dataArea() const
    {
        const uint64_t start = rootArea().end();
        return {start, fields.totalSectors > start ? fields.totalSectors - start : 0};
    }
};

// The layout of the volume whose boot sector is given (512 bytes), or the
// failure that says why its fields describe no FAT volume that fits in
// volumeSectors. The kind goes by the count of data clusters
// (below 4085 12-bit, below 65525 16-bit), a boot record whose 16-bit
// sectors-per-FAT field is 0 being 32-bit. Checked, the layout differs from
// the unchecked one where a check must: the root directory's last sector
// counts when its entries fill part of it (none on a 32-bit FAT), the
// clusters end at the volume's last sector when the boot record counts
// more, and below the reserved values (0xFF0, 0xFFF0, 0x0FFFFFF0).
Result<FatLayout> ReadFatLayout(format::Bytes bootSector, uint64_t volumeSectors);

}  // namespace quarnel
