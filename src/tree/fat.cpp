// FAT arithmetic. All reads of boot-sector, FAT and directory bytes go
// through the bounded readers and views of format/: a value taken from a
// disk can end a walk early but never make it read outside the memory it
// was given.
#include "tree/fat.h"

#include <algorithm>
#include <optional>

#include "disk/disk_access.h"
#include "format/boot_sector.h"
#include "format/directory.h"
#include "format/fat_probe.h"
#include "volume/fat_table.h"

namespace quarnel {

FatKind FatLabelKindOf(format::Bytes bootSector)
{
    const format::FatBootProbe probe = format::ProbeFatBoot(bootSector);
    if (probe.fat && probe.fat32Layout) return kFat32;
    const format::BootSector s(bootSector);
    uint32_t total = s.totalSectors();
    uint64_t bytesPerSector = s.bytesPerSector();
    uint64_t perCluster = uint64_t(s.sectorsPerCluster()) * bytesPerSector;
    // The product is taken in 64 bits: in 32 bits a volume of 4 GiB or more
    // wraps and would be judged 12-bit. A zero divisor has no clusters.
    uint64_t clusters = perCluster ? uint64_t(total) * bytesPerSector / perCluster : 0;
    return clusters < 4096 ? kFat12 : kFat16;
}

uint32_t LastClusterOf(const DiskItem& item)
{
    uint32_t dataStart = item.relativeSector;
    if (item.kind == RootDirectory) dataStart = item.relativeSector + item.sectorCount;
    return FatLastCluster(item.totalSectors, dataStart, item.sectorsPerCluster, item.fatSectors, item.fatType);
}

int32_t GetFatEntry(uint32_t cluster, FatKind kind, FatBytes fat)
{
    return FatTable(kind, fat).entry(cluster);
}

std::optional<uint32_t> FatEntryValue(uint32_t cluster, FatKind kind, FatBytes fat)
{
    return FatTable(kind, fat).value(cluster);
}

void SetFatEntry(int32_t value, uint32_t cluster, FatKind kind, MutableFatBytes fat)
{
    uint32_t v = static_cast<uint32_t>(value);
    switch (kind) {
    case kFat16: {
        uint64_t at = uint64_t(cluster) * 2;
        if (at + 2 > fat.size()) return;
        format::PutLe(fat, at, 2, v);
        return;
    }
    case kFat12: {
        uint64_t at = uint64_t(cluster) * 3 / 2;
        if (at + 2 > fat.size()) return;
        uint16_t old = format::Le16(fat, at);
        uint16_t word = (cluster & 1) ? static_cast<uint16_t>((v << 4) | (old & 0x000F))
                                      : static_cast<uint16_t>((old & 0xF000) | (v & 0x0FFF));
        format::PutLe(fat, at, 2, word);
        return;
    }
    case kFat32: {
        uint64_t at = uint64_t(cluster) * 4;
        if (at + 4 > fat.size()) return;
        // -1 sets all 32 bits; any other value keeps the stored top nibble.
        uint32_t old = format::Le32(fat, at);
        format::PutLe(fat, at, 4, value == -1 ? 0xFFFFFFFFu : v | (old & 0xF0000000u));
        return;
    }
    default: return;
    }
}

uint32_t ChainLength(uint32_t start, FatKind kind, FatBytes fat)
{
    return FatTable(kind, fat).chainLength(start);
}

int32_t ChainClusters(uint32_t start, FatKind kind, uint32_t* list, uint32_t count, FatBytes fat)
{
    return FatTable(kind, fat).chainClusters(start, list, count);
}

unsigned ReadFatCopy(DiskAccess& access, const DiskItem& item, uint8_t* buffer)
{
    DiskItem copy = item;
    copy.sectorCount = item.fatSectors;
    for (unsigned n = 1; n <= 2; ++n) {
        copy.relativeSector = static_cast<uint32_t>(item.reservedSectors + uint64_t(n - 1) * item.fatSectors);
        if (ReadSectors(access, copy, buffer)) return n;
    }
    return 0;
}

FatBytes FatBytesUpTo(FatBytes fat, FatKind kind, uint32_t lastCluster)
{
    return fat.first(static_cast<std::size_t>(FatTable(kind, fat).upTo(lastCluster).bytes()));
}

void SkipBadClusters(FatBytes fat, uint32_t* cluster, FatKind kind)
{
    FatTable(kind, fat).skipBadClusters(cluster);
}

}  // namespace quarnel
