// The record behind every tree item and every sector transfer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/bytes.h"

namespace quarnel {

// What a tree item is. The values are those the records have always stored
// (7 and 8 are never made); a scoped type, so an item kind can never be
// passed where a FAT kind belongs.
enum class ItemKind : uint16_t {
    HardDisk = 0,
    BootRecord = 1,
    ExtendedPartition = 2,
    Fat16 = 3,
    Fat12 = 4,
    RootDirectory = 5,
    DirEntry = 6,
    Fat32 = 9,
    // A hard disk's last child: every sector of the drive, from sector 0 on,
    // whatever its tables say (baseLba and relativeSector 0, totalSectors
    // the drive's sectors).
    WholeDisk = 20,
    GptTable = 21,      // the GUID partition table of a disk with a protective master table
    GptPartition = 22,  // a GPT partition that holds no FAT volume: listed and dumped raw
    // An exFAT volume's items (tree/exfat.h).
    ExfatBootRegion = 30,
    ExfatFat = 31,
    ExfatBitmap = 32,
    ExfatUpcase = 33,
    ExfatDirectory = 34,
    ExfatFile = 35,
};
using enum ItemKind;

constexpr bool IsExfatKind(ItemKind k) { return k >= ExfatBootRegion && k <= ExfatFile; }

// The width of a volume's FAT entries, stored in DiskItem::fatType; each
// value equals the kind of that FAT's tree item.
enum class FatKind : uint16_t {
    Unknown = 0,
    Fat16 = 3,
    Fat12 = 4,
    Fat32 = 9,
    Exfat = 31,
};
constexpr FatKind kFatUnknown = FatKind::Unknown;
constexpr FatKind kFat16 = FatKind::Fat16;
constexpr FatKind kFat12 = FatKind::Fat12;
constexpr FatKind kFat32 = FatKind::Fat32;

// The tree item that shows a FAT of this kind (and the FAT kind an item of
// a FAT kind shows).
constexpr ItemKind FatItemKind(FatKind k) { return static_cast<ItemKind>(k); }

// The longest text a cell or an entry name shows: the program-wide text
// buffer holds 260 characters with its terminating NUL.
constexpr std::size_t kItemTextSize = 260;

// DiskItem::volumeSectors of an item that carries no extent of its own (a
// drive, a floppy's boot record, a record made outside the tree): its volume
// reaches to the drive's end. As a count it bounds nothing a 32-bit sector
// number can name, so it needs no special case wherever it is used.
constexpr uint32_t kVolumeToDriveEnd = 0xFFFFFFFF;

// One structure on a drive: where it lies, how many sectors it covers and,
// below a boot record, the geometry of its volume. Records are plain values;
// transfers work on copies and never change a stored record.
struct DiskItem {
    uint16_t drive = 0;        // BIOS drive number: 0.. floppies, 0x80.. hard disks
    uint16_t cylinder = 0;     // low 8 bits of the cylinder of the item's sector 0
    uint16_t head = 0;         // head of the item's sector 0
    uint16_t sector = 0;       // bits 0-5 sector (1-63), bits 6-7 cylinder bits 8-9
    uint32_t sectorCount = 0;  // sectors the item covers
    ItemKind kind = HardDisk;
    FatKind fatType = kFatUnknown;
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

    // Private to the partition chain: the start of the extended partition
    // (its first extended table) that an extended table belongs to, carried
    // in its own item so that each chain keeps its value whatever other
    // chains are expanded in between.
    uint32_t chainExtendedStart = 0;

    // The sectors of the volume the item belongs to, from baseLba on: the
    // sector count of the partition-table slot that made the partition's
    // item, carried to every item below it. No write through the item lands
    // past it (disk/write_extent.h).
    uint32_t volumeSectors = kVolumeToDriveEnd;

    // exFAT files and directories stored as one contiguous run (NoFatChain):
    // the clusters of the run from startCluster; 0 when the FAT chains them.
    uint32_t runClusters = 0;
};

// Whether the sectors of an item's page are counted from a first sector of
// its own, so that Go to and Raw Search can move over them: every item below
// a boot record, and the whole-disk item, which starts at the drive's
// sector 0.
constexpr bool HasSectorLevel(const DiskItem& item) { return item.relativeSector != 0 || item.kind == WholeDisk; }

// The int13 register form of a sector address.
struct ChsAddress {
    uint16_t cylinder = 0;  // low 8 bits (the full value when LbaToChs returns 1)
    uint16_t head = 0;
    uint16_t sector = 0;    // bits 0-5 sector, bits 6-7 cylinder bits 8-9
};

}  // namespace quarnel
