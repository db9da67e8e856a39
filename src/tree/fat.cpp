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

int ReadChain(DiskAccess& access, const uint32_t* list, const DiskItem& item, uint32_t count,
              uint8_t* buffer)
{
    const uint64_t clusterBytes = uint64_t(item.sectorsPerCluster) * 512;
    // The sector of cluster c from the volume's start, or nothing when c is
    // no cluster or its sector number does not fit 32 bits.
    auto sectorOf = [&](uint32_t c) -> std::optional<uint32_t> {
        if (c < 2 || item.sectorsPerCluster == 0) return std::nullopt;
        uint64_t relative = item.relativeSector + uint64_t(c - 2) * item.sectorsPerCluster;
        if (relative > 0xFFFFFFFFu) return std::nullopt;
        return static_cast<uint32_t>(relative);
    };
    auto readRun = [&](uint32_t first, uint32_t clusters) {
        DiskItem copy = item;
        copy.sectorCount = clusters * item.sectorsPerCluster;
        copy.relativeSector = *sectorOf(list[first]);
        return ReadSectors(access, copy, buffer + first * clusterBytes) != 0;
    };
    // Clusters that follow each other on the disk are read in one transfer,
    // up to 1 MiB; a run that fails is read again cluster by cluster, so the
    // read stops at the same cluster as one cluster at a time.
    const uint32_t maxRun = static_cast<uint32_t>(std::max<uint64_t>(1, (1u << 20) / std::max<uint64_t>(clusterBytes, 1)));
    for (uint32_t i = 0; i < count;) {
        std::optional<uint32_t> at = sectorOf(list[i]);
        if (!at) return 0;
        uint32_t n = 1;
        while (i + n < count && n < maxRun && list[i + n] == list[i + n - 1] + 1 && sectorOf(list[i + n])) ++n;
        if (!readRun(i, n)) {
            if (n == 1) return 0;
            for (uint32_t k = i; k < i + n; ++k)
                if (!readRun(k, 1)) return 0;
        }
        i += n;
    }
    return 1;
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

std::size_t JoinLongName(format::Bytes directory, std::size_t entry, char* text, std::size_t capacity)
{
    using format::DirectoryEntry;
    if (capacity == 0) return 0;
    text[0] = '\0';
    auto isLongNamePart = [&](std::size_t k) { return DirectoryEntry::At(directory, k).isLongNamePart(); };
    if (entry == 0 || !isLongNamePart(entry - 1)) return 0;
    std::size_t i = 0;
    std::size_t p = entry - 1;
    for (;;) {
        const DirectoryEntry part = DirectoryEntry::At(directory, p);
        for (std::size_t offset : format::dir::kNameCharacterOffsets) {
            if (i + 1 >= capacity) break;
            uint8_t ch = format::Le8(part.bytes(), offset);
            text[i++] = static_cast<char>(ch);
            if (ch == 0) break;  // the 0 is copied and counted; it ends the part
        }
        // The part marked last ends the name; so does the first entry of the
        // buffer, and an entry that is no long-name part (a name whose last
        // part lost its mark takes in no bytes of ordinary entries).
        if (part.isLastLongNamePart() || p == 0 || !isLongNamePart(p - 1)) break;
        --p;
    }
    text[i] = '\0';
    return i;
}

}  // namespace quarnel
