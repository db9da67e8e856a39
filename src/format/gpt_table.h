// The GUID partition table in the partition model: a master table that
// holds the protective slot alone leads to a GPT header in the disk's
// second sector and its entry array, or, when either of them is damaged, to
// the copy whose header lies in the disk's last sector. WalkGpt reads and
// checks both, picks the one to use and lists its used entries; the tree,
// the pages and whatever shows a disk's layout read the result.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/gpt.h"
#include "format/partitions.h"

namespace quarnel::partition {

// The type of the one master slot of a GPT disk, which covers the disk so
// that a program that knows no GPT leaves it alone.
constexpr uint8_t kGptProtectiveType = 0xEE;

// True when the only used slot of a master table is the protective one.
bool IsProtectiveMaster(const Table& master);

// The limits a header must keep to be used: an entry of at least 128 bytes
// (the fields every entry has), a multiple of 8 and at most a sector, and an
// array of at most kMaxGptArrayBytes (128 entries of 128 bytes take 16 KiB;
// a damaged count must not make the walk read a disk's worth of sectors).
constexpr uint32_t kMaxGptEntrySize = 512;
constexpr uint64_t kMaxGptArrayBytes = uint64_t(1) << 20;

// One header as it was read, with what the checks found.
struct GptHeaderRead {
    uint64_t lba = 0;         // where it was read
    bool read = false;        // the sector could be read
    bool signature = false;   // "EFI PART"
    uint32_t revision = 0;
    uint32_t headerSize = 0;
    uint32_t headerCrc = 0;       // as stored
    uint32_t headerCrcFound = 0;  // computed over headerSize bytes with the field as 0
    uint64_t myLba = 0, alternateLba = 0;
    uint64_t firstUsableLba = 0, lastUsableLba = 0;
    format::Guid diskGuid{};
    uint64_t entriesLba = 0;
    uint32_t entryCount = 0, entrySize = 0;
    uint32_t entriesCrc = 0;       // as stored
    uint32_t entriesCrcFound = 0;  // computed over count x size bytes of the array
    bool arrayRead = false;        // the array's sectors were read whole

    bool headerCrcMatches() const { return read && signature && headerCrc == headerCrcFound; }
    bool entriesCrcMatches() const { return arrayRead && entriesCrc == entriesCrcFound; }
    // The sectors the entry array takes (0 when its size is out of bounds).
    uint64_t arraySectors() const;
};

// Why a header cannot be used, first failure first.
enum class GptFault {
    None,
    Unreadable,      // its sector could not be read
    NoSignature,     // no "EFI PART"
    HeaderSize,      // below 92 bytes or beyond a sector
    HeaderCrc,       // the CRC over the header does not match
    WrongLba,        // it does not name its own sector
    UsableRange,     // first usable 0 or after last usable, or last usable past the disk
    EntrySize,       // below 128, not a multiple of 8, or beyond a sector
    ArraySize,       // count x size beyond kMaxGptArrayBytes
    ArrayPlace,      // the array does not lie inside the disk
    ArrayUnreadable, // the array's sectors could not be read
    ArrayCrc,        // the CRC over the array does not match
};
// "header CRC mismatch" and the like: the reason a message gives.
const char* GptFaultText(GptFault fault);

// count absolute sectors from first on.
struct LbaRun {
    uint64_t first = 0;
    uint64_t count = 0;
    uint64_t end() const { return first + count; }
    uint64_t last() const { return first + count - 1; }
};

// Whether a run of a sorted list of runs that do not meet each other meets
// count sectors from first on.
bool RunsMeet(const std::vector<LbaRun>& runs, uint64_t first, uint64_t count);
// Whether one run of such a list holds all count sectors from first on
// (true for none).
bool RunsCover(const std::vector<LbaRun>& runs, uint64_t first, uint64_t count);

// One used entry of the array (its type GUID is not all zero).
struct GptPartition {
    uint32_t index = 0;  // 0-based slot in the array
    format::Guid type{}, unique{};
    uint64_t firstLba = 0, lastLba = 0;
    uint64_t attributes = 0;
    std::array<uint16_t, 36> name{};  // UTF-16LE units as stored
    // The entry describes sectors that exist: first <= last, inside the
    // header's usable range and inside the disk.
    bool sound = false;
    uint64_t sectors() const { return sound ? lastLba - firstLba + 1 : 0; }
    // The sectors the entry names that lie on the disk: first to last, or
    // the first sector alone when last is below it (what the tree shows of
    // it); empty when its first sector is not on the disk.
    LbaRun named;
    // It names sectors in order (first <= last), but not all of them lie in
    // the usable range and on the disk.
    bool outsideUsable = false;
    // Its sectors a write may reach: those it names inside the header's
    // usable range that no other entry names, in order.
    std::vector<LbaRun> writable;
    // The entries (0-based slots) that name some of its sectors too.
    std::vector<uint32_t> overlaps;
};

// Sectors two used entries both name: a write there would change both
// partitions. `entry` comes after `other` in the order of first sectors;
// more entries may share some of the sectors.
struct GptOverlap {
    uint32_t entry = 0, other = 0;  // 0-based slots
    uint64_t firstLba = 0, lastLba = 0;
};

enum class GptSource { None, Primary, Backup };

struct GptLayout {
    GptHeaderRead primary, backup;  // as read (backup: at the disk's last sector)
    GptFault primaryFault = GptFault::None, backupFault = GptFault::None;
    GptSource source = GptSource::None;  // the header whose entries are listed
    std::vector<GptPartition> partitions;
    // The GPT's own sectors, sorted and merged: the protective master table
    // (sector 0), the primary header (sector 1), the backup header (the
    // disk's last sector), each array a header that passes its own checks
    // places, and every sector outside the usable range of the header in
    // use. No partition's write may reach them.
    std::vector<LbaRun> tableSectors;
    // Where entries overlap, one record per entry that starts inside sectors
    // an earlier one names; and the sectors two or more entries name,
    // sorted and merged.
    std::vector<GptOverlap> overlaps;
    std::vector<LbaRun> overlapped;
    const GptHeaderRead& used() const { return source == GptSource::Backup ? backup : primary; }
};

// Reads the primary header (sector 1) and the backup header (the disk's
// last sector, diskSectors - 1), each with its entry array, and lists the
// used entries of the primary when it passes every check, else of the
// backup when it does. Every count and place is checked against the limits
// above and the disk's size before a sector is read.
// The walk also places the GPT's own sectors, the overlaps and each
// entry's writable sectors (above).
GptLayout WalkGpt(const SectorReader& read, uint64_t diskSectors);

// The GUID partition table of a disk whose master table (sector 0) holds
// the protective slot alone, as the tree finds one; nothing for any other
// disk, or when sector 0 cannot be read.
std::optional<GptLayout> WalkGptDisk(const SectorReader& read, uint64_t diskSectors);

// The whole layout of a disk for whatever shows it (a layout bar, Disk
// Information): the master table and its chains as WalkPartitions finds
// them, and when the master table holds the protective slot alone, the
// GUID partition table.
struct DiskLayout {
    Layout master;
    bool gpt = false;  // the master table is protective: `guid` was walked
    GptLayout guid;
};
DiskLayout WalkDisk(const SectorReader& read, uint64_t diskSectors);

// The common name of a partition type ("EFI System", "Microsoft basic
// data", ...), empty for a type it does not know.
std::string GptTypeName(const format::Guid& type);
// "C12A7328-F81F-11D2-BA4B-00A0C93EC93B": the first three groups are
// stored little-endian, the last two as they are.
std::string GuidText(const format::Guid& guid);
// The name's UTF-16 units up to the first 0, in UTF-8 (a unit that is half
// of a pair without its other half becomes U+FFFD).
std::string GptNameText(const std::array<uint16_t, 36>& name);

}  // namespace quarnel::partition
