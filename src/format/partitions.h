// The partition model: what the master partition table and the chain of
// extended tables of a disk hold, independent of how it is shown or used.
//
// The tree expands one table at a time, the backup and restore walk the
// chain in step with a floppy, and the geometry rule reads the master table
// alone; they all decode slots with DecodeTable, place what a slot describes
// with ChainTable, and end a chain that comes back to a table with
// ChainGuard. WalkPartitions puts the three together for a caller that wants
// the whole layout at once; a master table that holds the protective slot
// alone leads to a GUID partition table, which WalkGpt (format/gpt_table.h)
// walks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "format/partition_table.h"

namespace quarnel::partition {

// The partition types that link the chain of extended tables.
constexpr uint8_t kExtendedType = 0x05;
constexpr uint8_t kExtendedLbaType = 0x0F;
constexpr bool IsExtendedType(uint8_t type) { return type == kExtendedType || type == kExtendedLbaType; }

// The partition types of FAT volumes.
constexpr uint8_t kFat12Type = 0x01;
constexpr uint8_t kFat16SmallType = 0x04;  // below 32 MiB
constexpr uint8_t kFat16Type = 0x06;
constexpr uint8_t kFat32Type = 0x0B;
constexpr uint8_t kFat32LbaType = 0x0C;
constexpr uint8_t kFat16LbaType = 0x0E;
// NTFS, exFAT and other installable file systems: the boot record decides.
constexpr uint8_t kInstallableType = 0x07;
constexpr bool IsFat32Type(uint8_t type) { return type == kFat32Type || type == kFat32LbaType; }

// One slot of a table, decoded.
struct Slot {
    unsigned index = 0;  // 0-3
    uint8_t status = 0;
    uint8_t type = 0;    // 0: the slot is unused
    format::ChsField start, end;
    uint32_t firstLba = 0;     // as stored: relative to the rule of its table
    uint32_t sectorCount = 0;
    bool used() const { return type != 0; }
};
using Table = std::array<Slot, format::mbr::kSlotCount>;

// The four slots of a table sector; a slot that does not lie whole inside
// the bytes given is unused.
Table DecodeTable(format::Bytes sector);

// Where one table of the chain lies and where the slots it holds point.
// In the master table (at sector 0) every first-LBA field is absolute. In
// an extended table a link to the next table counts from the start of the
// extended partition (the first extended table); any other slot counts from
// its own table.
struct ChainTable {
    uint64_t lba = 0;            // the table's sector
    uint64_t extendedStart = 0;  // the first extended table's sector
    bool master = true;

    static ChainTable Master() { return {}; }
    static ChainTable Extended(uint64_t lba, uint64_t extendedStart) { return {lba, extendedStart, false}; }

    // The first sector of the partition a slot describes.
    uint64_t partitionStart(const Slot& s) const { return master ? s.firstLba : lba + s.firstLba; }
    // The table that a link slot leads to.
    ChainTable linkTarget(const Slot& link) const
    {
        if (master) return Extended(link.firstLba, link.firstLba);
        return Extended(extendedStart + link.firstLba, extendedStart);
    }
};

// The tables a chain has passed: entering one again means the chain loops.
// A chain longer than kMaxTables also ends: no disk has that many logical
// drives, and a damaged chain must not be followed round a huge disk.
class ChainGuard {
public:
    static constexpr std::size_t kMaxTables = 1024;
    // False when the chain has been at lba already or has passed the limit.
    bool enter(uint64_t lba)
    {
        if (seen_.size() >= kMaxTables) return false;
        return seen_.insert(lba).second;
    }
    // Whether enter(lba) would succeed, without entering.
    bool admits(uint64_t lba) const { return seen_.size() < kMaxTables && !contains(lba); }
    bool contains(uint64_t lba) const { return seen_.count(lba) != 0; }

private:
    std::unordered_set<uint64_t> seen_;
};

// What a whole walk found.
struct FoundTable {
    ChainTable at;
    Table table;  // its four slots (not "slots": a Qt macro in files that include Qt first)
};
struct FoundPartition {
    unsigned table = 0;  // index into Layout::tables
    Slot slot;
    uint64_t firstLba = 0;  // absolute
    bool extended = false;  // a link of the chain
};
enum class WalkEnd { Complete, Unreadable, Loop };
struct Layout {
    std::vector<FoundTable> tables;
    std::vector<FoundPartition> partitions;
    WalkEnd end = WalkEnd::Complete;
};

// Reads one sector (512 bytes) at an absolute LBA; false when it cannot.
using SectorReader = std::function<bool(uint64_t lba, format::MutableBytes sector)>;

// Walks the master table and every extended chain it links to: each link
// of a table is followed, each table is read once.
Layout WalkPartitions(const SectorReader& read);

}  // namespace quarnel::partition
