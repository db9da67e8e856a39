// The record behind every tree item and every sector transfer.
#pragma once

#include <cstdint>

namespace quarnel {

constexpr unsigned kSectorSize = 512;

// Kind codes stored in DiskItem::kind. 7 and 8 are never made.
enum ItemKind : uint16_t {
    HardDisk = 0,
    BootRecord = 1,
    ExtendedPartition = 2,
    Fat16 = 3,
    Fat12 = 4,
    RootDirectory = 5,
    DirEntry = 6,
    Fat32 = 9,
};

// FAT kind codes stored in DiskItem::fatType (equal to the kind of a FAT item).
constexpr uint16_t kFatUnknown = 0;
constexpr uint16_t kFat16 = 3;
constexpr uint16_t kFat12 = 4;
constexpr uint16_t kFat32 = 9;

// One structure on a drive: where it lies, how many sectors it covers and,
// below a boot record, the geometry of its volume. Records are plain values;
// transfers work on copies and never change a stored record.
struct DiskItem {
    uint16_t drive = 0;        // BIOS drive number: 0.. floppies, 0x80.. hard disks
    uint16_t cylinder = 0;     // low 8 bits of the cylinder of the item's sector 0
    uint16_t head = 0;         // head of the item's sector 0
    uint16_t sector = 0;       // bits 0-5 sector (1-63), bits 6-7 cylinder bits 8-9
    uint32_t sectorCount = 0;  // sectors the item covers
    uint16_t kind = 0;         // ItemKind
    uint16_t fatType = 0;      // 0 unknown, 3 FAT16, 4 FAT12, 9 FAT32
    uint16_t reservedSectors = 0;
    uint32_t fatSectors = 0;
    const char* name = nullptr;  // DirEntry: the NUL-terminated name shown in the tree
    uint32_t relativeSector = 0; // first data sector, counted from baseLba
    uint16_t heads = 0;
    uint32_t startCluster = 0;
    uint16_t sectorsPerTrack = 0;
    uint16_t sectorsPerCluster = 0;
    uint16_t attributes = 0;
    uint32_t totalSectors = 0;
    uint32_t baseLba = 0;      // absolute sector of the item's sector 0
    uint32_t int13Ext = 0;     // 1 when the drive has the BIOS int13 extensions

    // Private to the partition chain: the two values of the chain an extended
    // partition belongs to, carried in its own items so that each chain keeps
    // its values whatever other chains are expanded in between.
    uint32_t chainExtendedStart = 0;
    uint32_t chainLinkOffset = 0;
};

// The int13 register form of a sector address.
struct ChsAddress {
    uint16_t cylinder = 0;  // low 8 bits (the full value when LbaToChs returns 1)
    uint16_t head = 0;
    uint16_t sector = 0;    // bits 0-5 sector, bits 6-7 cylinder bits 8-9
};

}  // namespace quarnel
