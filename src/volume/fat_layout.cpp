#include "volume/fat_layout.h"

#include <algorithm>
#include <string>

#include "format/boot_sector.h"
#include "volume/fat_table.h"

namespace quarnel {

BootRecordFields ReadBootRecordFields(format::Bytes sector, FatKind fatKind)
{
    const format::BootSector s(sector);
    BootRecordFields b;
    b.bytesPerSector = s.bytesPerSector();
    b.sectorsPerCluster = s.sectorsPerCluster();
    b.reservedSectors = s.reservedSectors();
    b.numberOfFats = s.numberOfFats();
    b.rootEntries = s.rootEntries();
    b.totalSectors = s.totalSectors();
    b.sectorsPerFat = fatKind == kFat32 ? s.sectorsPerFat32() : s.sectorsPerFat16();
    b.sectorsPerTrack = s.sectorsPerTrack();
    b.heads = s.heads();
    b.rootCluster = fatKind == kFat32 ? s.rootCluster32() : 0;
    return b;
}

namespace {

// The count of data clusters of a FAT12/16 layout: 0 when the boot record
// gives no sectors per cluster or its FATs and root directory fill it.
uint64_t dataClusterCount(format::Bytes bootSector)
{
    const format::BootSector s(bootSector);
    const uint64_t bytesPerSector = s.bytesPerSector();
    if (s.sectorsPerCluster() == 0 || bytesPerSector == 0) return 0;
    // The root directory's sectors are rounded up, as the entries fill them.
    const uint64_t rootSectors = (uint64_t(s.rootEntries()) * 32 + bytesPerSector - 1) / bytesPerSector;
    const uint64_t dataStart =
        s.reservedSectors() + uint64_t(s.numberOfFats()) * s.sectorsPerFat16() + rootSectors;
    const uint64_t total = s.totalSectors();
    return total > dataStart ? (total - dataStart) / s.sectorsPerCluster() : 0;
}

// The bits of a FAT volume's entries; none for an exFAT one, whose clusters
// its boot region bounds (volume/exfat_layout.h).
unsigned entryBits(FatKind kind) { return kind == FatKind::Exfat ? 0 : FatTable::EntryBits(kind); }

// The first of the values a FAT entry holds that name no cluster.
uint32_t firstReservedValue(FatKind kind)
{
    switch (kind) {
    case kFat12: return 0xFF0;
    case kFat16: return 0xFFF0;
    default: return 0x0FFFFFF0;
    }
}

// The sectors of a FAT copy of sectorsPerFat sectors that hold entries 0
// to last.
uint32_t sectorsInUse(FatKind kind, uint32_t last, uint32_t sectorsPerFat)
{
    const unsigned bits = entryBits(kind);
    const uint64_t usedBytes = kind == kFat12 ? (uint64_t(last) * 3) / 2 + 2 : (uint64_t(last) + 1) * (bits / 8);
    return static_cast<uint32_t>(std::min<uint64_t>(sectorsPerFat, (usedBytes + kSectorSize - 1) / kSectorSize));
}

bool powerOfTwo(unsigned v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

FatKind FatKindOf(format::Bytes bootSector, FatKind itemFatType)
{
    if (itemFatType == kFat32) return kFat32;
    return dataClusterCount(bootSector) < 4085 ? kFat12 : kFat16;
}

uint32_t FatLastCluster(uint32_t totalSectors, uint32_t dataStart, uint32_t sectorsPerCluster,
                        uint32_t sectorsPerFat, FatKind kind)
{
    const unsigned bits = entryBits(kind);
    if (sectorsPerCluster == 0 || bits == 0) return 0;
    const uint64_t fromData = totalSectors > dataStart ? 1 + (totalSectors - dataStart) / sectorsPerCluster : 1;
    const uint64_t entries = uint64_t(sectorsPerFat) * kSectorSize * 8 / bits;
    const uint64_t fromFat = entries ? entries - 1 : 0;
    const uint64_t last = std::min(fromData, fromFat);
    // Cluster numbers stop below the bad-cluster value.
    return static_cast<uint32_t>(std::min<uint64_t>(last, FatTable::BadValue(kind) - 1));
}

FatLayout::FatLayout(const BootRecordFields& b, FatKind k) : kind(k), fields(b)
{
    fatStart = b.reservedSectors;
    rootStart = static_cast<uint32_t>(fatArea().end());
    rootSectors = uint32_t(b.rootEntries) * 32 / kSectorSize;
    dataStart = kind == kFat32 ? rootStart : rootStart + rootSectors;
    lastCluster = FatLastCluster(b.totalSectors, dataStart, b.sectorsPerCluster, b.sectorsPerFat, kind);
    clusterBytes = uint32_t(b.sectorsPerCluster) * kSectorSize;
    fatSectorsInUse = sectorsInUse(kind, lastCluster, b.sectorsPerFat);
}

Result<FatLayout> ReadFatLayout(format::Bytes bootSector, uint64_t volumeSectors)
{
    auto fail = [](std::string text) -> Result<FatLayout> { return Failure{std::move(text)}; };
    const format::BootSector s(bootSector);
    if (!s.valid()) return fail("the boot record could not be read");
    if (s.bytesPerSector() != kSectorSize)
        return fail("the boot record gives " + std::to_string(s.bytesPerSector()) +
                    " bytes per sector, not 512: no FAT volume");
    if (!powerOfTwo(s.sectorsPerCluster()) || s.reservedSectors() == 0 || s.numberOfFats() == 0)
        return fail("the boot record's cluster size, reserved sectors or FAT count describe no FAT volume");
    const bool fat32 = s.sectorsPerFat16() == 0;
    const BootRecordFields b = ReadBootRecordFields(bootSector, fat32 ? kFat32 : kFat16);
    if (b.sectorsPerFat == 0 || b.totalSectors == 0) return fail("the boot record gives no FAT or no sectors");
    if (fat32 && b.rootEntries != 0) return fail("the boot record mixes FAT32 and FAT12/16 fields");
    FatLayout l(b, FatKindOf(bootSector, fat32 ? kFat32 : kFatUnknown));
    // The root directory's last sector counts when its entries fill part of it.
    l.rootSectors = fat32 ? 0 : (uint32_t(b.rootEntries) * 32 + kSectorSize - 1) / kSectorSize;
    const uint64_t dataStart = l.rootArea().end();
    const uint64_t total = std::min<uint64_t>(b.totalSectors, volumeSectors);
    if (dataStart + b.sectorsPerCluster > total)
        return fail("the boot record's FATs and root directory fill the whole volume");
    // Both below 32 bits now: total is at most the boot record's count.
    l.dataStart = static_cast<uint32_t>(dataStart);
    // The last cluster both the volume's data area and one FAT copy hold.
    l.lastCluster = std::min(FatLastCluster(static_cast<uint32_t>(total), l.dataStart, b.sectorsPerCluster,
                                            b.sectorsPerFat, l.kind),
                             firstReservedValue(l.kind) - 1);
    if (l.lastCluster < 2) return fail("the volume holds no cluster");
    l.fatSectorsInUse = sectorsInUse(l.kind, l.lastCluster, b.sectorsPerFat);
    return l;
}

}  // namespace quarnel
