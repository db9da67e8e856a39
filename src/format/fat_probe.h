// Whether a sector holds the boot record of a FAT volume, and whether a
// master boot record's four slots describe partitions that could be there.
// The tests are those blkid's vfat probe and the Linux kernel's msdos
// partition reader use to tell a volume written over a whole disk (a
// "superfloppy": USB sticks, SD cards, floppies) from a partitioned disk:
// a jump instruction, a power-of-two sector size and cluster size, reserved
// sectors, FAT copies, a valid media byte and a FAT size in the field its
// layout uses.
#pragma once

#include <cstdint>

#include "format/boot_sector.h"
#include "format/partition_table.h"

namespace quarnel::format {

// What the probe found in a boot sector.
struct FatBootProbe {
    bool fat = false;             // the sector passes every test below
    bool fat32Layout = false;     // 16-bit FAT size 0, 32-bit one set, no fixed root
    uint16_t bytesPerSector = 0;  // as declared (512 up to 4096, a power of two)
    uint32_t totalSectors = 0;    // in declared sectors
};

constexpr bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A media descriptor byte a FAT volume may carry: 0xF0 or 0xF8 to 0xFF.
constexpr bool IsFatMediaByte(uint8_t media) { return media == 0xF0 || media >= 0xF8; }

inline FatBootProbe ProbeFatBoot(Bytes sector)
{
    FatBootProbe probe;
    const BootSector s(sector);
    if (!s.valid()) return probe;
    const uint8_t jump = static_cast<uint8_t>(s.get(Field{boot::kJump.offset, 1}));
    // A short jump (EB xx) or a near jump (E9 xx xx) over the parameter block.
    if (jump != 0xEB && jump != 0xE9) return probe;
    const uint16_t bytes = s.bytesPerSector();
    if (!IsPowerOfTwo(bytes) || bytes < 512 || bytes > 4096) return probe;
    if (!IsPowerOfTwo(s.sectorsPerCluster())) return probe;
    if (s.reservedSectors() == 0 || s.numberOfFats() == 0) return probe;
    if (!IsFatMediaByte(s.media())) return probe;
    if (s.totalSectors() == 0) return probe;
    const bool fat32 = s.sectorsPerFat16() == 0;
    if (fat32 && (s.sectorsPerFat32() == 0 || s.rootEntries() != 0)) return probe;
    if (!fat32 && s.rootEntries() == 0) return probe;
    probe.fat = true;
    probe.fat32Layout = fat32;
    probe.bytesPerSector = bytes;
    probe.totalSectors = s.totalSectors();
    return probe;
}

// True when the four slots of a master boot record could describe
// partitions of a drive of driveSectors sectors: every boot indicator is 0
// or 0x80, at least one slot is used, and every used slot starts after
// sector 0 (sector 0 is the table itself), has sectors and begins inside the
// drive. A FAT boot record's code and data in those bytes seldom pass; a
// slot that starts at sector 0 is the fake entry some formatters put into a
// whole-disk volume's boot record and names no partition of its own.
inline bool PlausiblePartitionTable(Bytes sector, uint64_t driveSectors)
{
    unsigned used = 0;
    for (unsigned k = 0; k < mbr::kSlotCount; ++k) {
        const PartitionSlot slot = PartitionSlot::Of(sector, k);
        if (!slot.valid()) return false;
        if (slot.status() != 0 && slot.status() != mbr::kBootable) return false;
        if (slot.type() == 0) continue;
        if (slot.firstLba() == 0 || slot.sectorCount() == 0 || slot.firstLba() >= driveSectors) return false;
        ++used;
    }
    return used > 0;
}

// True when sector 0 of a drive of driveSectors sectors is the boot record
// of a volume written over the whole disk: it passes the FAT probe and its
// slot bytes describe no partitions. The tree, Disk Information and Scan
// Disks all decide by this.
inline bool IsWholeDiskVolume(Bytes sector, uint64_t driveSectors)
{
    return ProbeFatBoot(sector).fat && !PlausiblePartitionTable(sector, driveSectors);
}

}  // namespace quarnel::format
