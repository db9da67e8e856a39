// exFAT on disk: the boot sector and its boot region (main sectors 0-11 with
// the checksum sector, backup 12-23), FAT entries, the directory entries
// (file, stream extension, file name, allocation bitmap, up-case table,
// volume label), the entry-set checksum, the name hash and the up-case
// table, at the offsets and by the rules Microsoft publishes for exFAT.
// Every reader stays inside the span it is given.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/utf16.h"

namespace quarnel::format {

namespace exfat {

// ---- boot sector -----------------------------------------------------------
constexpr Field kJumpBoot{0, 3};
constexpr Field kFileSystemName{3, 8};
constexpr Field kMustBeZero{11, 53};
constexpr Field kPartitionOffset{64, 8};
constexpr Field kVolumeLength{72, 8};
constexpr Field kFatOffset{80, 4};
constexpr Field kFatLength{84, 4};
constexpr Field kClusterHeapOffset{88, 4};
constexpr Field kClusterCount{92, 4};
constexpr Field kRootCluster{96, 4};
constexpr Field kSerialNumber{100, 4};
constexpr Field kRevision{104, 2};
constexpr Field kVolumeFlags{106, 2};
constexpr Field kBytesPerSectorShift{108, 1};
constexpr Field kSectorsPerClusterShift{109, 1};
constexpr Field kNumberOfFats{110, 1};
constexpr Field kDriveSelect{111, 1};
constexpr Field kPercentInUse{112, 1};
constexpr Field kBootSignature{510, 2};
constexpr std::string_view kName = "EXFAT   ";

// VolumeFlags bits.
constexpr uint16_t kActiveFat = 0x0001;
constexpr uint16_t kVolumeDirty = 0x0002;
constexpr uint16_t kMediaFailure = 0x0004;

// The boot region: 11 sectors checked by the checksum in the 12th; the
// backup region follows it.
constexpr unsigned kChecksummedSectors = 11;
constexpr unsigned kRegionSectors = 12;
constexpr unsigned kBackupRegionStart = 12;

// ---- FAT -------------------------------------------------------------------
constexpr uint32_t kFirstCluster = 2;
constexpr uint32_t kBadCluster = 0xFFFFFFF7;
constexpr uint32_t kEndOfChain = 0xFFFFFFFF;
// The largest cluster count the format allows.
constexpr uint32_t kMaxClusterCount = 0xFFFFFFF5;

// ---- directory entries -----------------------------------------------------
constexpr std::size_t kEntrySize = 32;
constexpr Field kEntryType{0, 1};
constexpr uint8_t kInUse = 0x80;         // EntryType bit 7
constexpr uint8_t kSecondary = 0x40;     // TypeCategory
constexpr uint8_t kBenign = 0x20;        // TypeImportance
constexpr uint8_t kEndOfDirectory = 0x00;

// Entry types with their InUse bit set.
constexpr uint8_t kBitmapEntry = 0x81;
constexpr uint8_t kUpcaseEntry = 0x82;
constexpr uint8_t kLabelEntry = 0x83;
constexpr uint8_t kFileEntry = 0x85;
constexpr uint8_t kGuidEntry = 0xA0;
constexpr uint8_t kStreamEntry = 0xC0;
constexpr uint8_t kNameEntry = 0xC1;

// Fields every primary and secondary entry shares.
constexpr Field kSecondaryCount{1, 1};    // primary
constexpr Field kSetChecksum{2, 2};       // primary
constexpr Field kSecondaryFlags{1, 1};    // secondary: bit 0 AllocationPossible, bit 1 NoFatChain
constexpr Field kFirstClusterField{20, 4};
constexpr Field kDataLength{24, 8};
constexpr uint8_t kAllocationPossible = 0x01;
constexpr uint8_t kNoFatChain = 0x02;

// File entry.
constexpr Field kFileAttributes{4, 2};
constexpr Field kCreateTimestamp{8, 4};
constexpr Field kModifiedTimestamp{12, 4};
constexpr Field kAccessedTimestamp{16, 4};
constexpr Field kCreate10ms{20, 1};
constexpr Field kModified10ms{21, 1};
constexpr Field kCreateUtcOffset{22, 1};
constexpr Field kModifiedUtcOffset{23, 1};
constexpr Field kAccessedUtcOffset{24, 1};
// A file entry's secondary count: a stream extension and 1 to 17 names.
constexpr unsigned kMinSecondaries = 2;
constexpr unsigned kMaxSecondaries = 18;

// Stream extension entry.
constexpr Field kNameLength{3, 1};
constexpr Field kNameHash{4, 2};
constexpr Field kValidDataLength{8, 8};

// File name entry: 15 UTF-16 characters.
constexpr Field kFileName{2, 30};
constexpr unsigned kNameCharsPerEntry = 15;
constexpr unsigned kMaxNameLength = 255;

// Volume label entry.
constexpr Field kLabelLength{1, 1};
constexpr Field kLabel{2, 22};

// Up-case table entry.
constexpr Field kTableChecksum{4, 4};

// The file attribute bits (the low byte matches FAT's).
constexpr uint16_t kReadOnly = 0x01;
constexpr uint16_t kHidden = 0x02;
constexpr uint16_t kSystem = 0x04;
constexpr uint16_t kDirectory = 0x10;
constexpr uint16_t kArchive = 0x20;

}  // namespace exfat

// True when the 512 bytes start an exFAT boot sector: its file system name
// is "EXFAT   ". What every probe of a boot record asks before it takes the
// sector for a FAT boot sector.
bool IsExfatBootSector(Bytes sector);

// The fields of an exFAT boot sector.
struct ExfatBoot {
    uint64_t partitionOffset = 0;
    uint64_t volumeLength = 0;
    uint32_t fatOffset = 0;
    uint32_t fatLength = 0;
    uint32_t clusterHeapOffset = 0;
    uint32_t clusterCount = 0;
    uint32_t rootCluster = 0;
    uint32_t serialNumber = 0;
    uint16_t revision = 0;
    uint16_t volumeFlags = 0;
    uint8_t bytesPerSectorShift = 0;
    uint8_t sectorsPerClusterShift = 0;
    uint8_t numberOfFats = 0;
    uint8_t driveSelect = 0;
    uint8_t percentInUse = 0;
    uint16_t signature = 0;
};
ExfatBoot ReadExfatBoot(Bytes sector);

// The boot checksum over the first 11 sectors of a boot region of
// `bytesPerSector`-byte sectors, VolumeFlags and PercentInUse left out.
// 0 when the span holds fewer bytes.
uint32_t ExfatBootChecksum(Bytes region, std::size_t bytesPerSector);
// True when every 32-bit value of the 12th sector equals the checksum.
bool ExfatChecksumSectorMatches(Bytes region, std::size_t bytesPerSector);

// What ReadExfatRegion made of the 24 sectors of both boot regions.
struct ExfatRegionCheck {
    bool mainIsExfat = false;
    bool mainChecksumOk = false;
    bool backupIsExfat = false;
    bool backupChecksumOk = false;
    bool backupEqualsMain = false;  // sectors 12-23 equal sectors 0-11
    bool usedBackup = false;        // the main region is damaged, the backup good
};
// Checks both regions (24 sectors of 512 bytes; fewer read as damaged).
ExfatRegionCheck CheckExfatRegions(Bytes sectors);

// The up-case table, expanded: the upper case of each of the 65,536 UTF-16
// code units. A compressed run (0xFFFF, then a count) maps its code units
// to themselves; characters past the table's end are their own upper case.
class ExfatUpcase {
public:
    ExfatUpcase() = default;  // the identity
    static ExfatUpcase FromTable(Bytes table);
    uint16_t upper(uint16_t c) const { return c < map_.size() ? map_[c] : c; }
    // The table's checksum as the up-case entry stores it.
    static uint32_t TableChecksum(Bytes table);

private:
    // The upper case of the code units up to the last one the table sets;
    // every unit past it is its own.
    std::vector<uint16_t> map_;
};

// The checksum of an entry set (1 + secondary count entries), bytes 2-3 of
// the first entry left out.
uint16_t ExfatSetChecksum(Bytes entries);
// The name hash of a file name of UTF-16 code units after up-casing.
uint16_t ExfatNameHash(const std::vector<uint16_t>& name, const ExfatUpcase& upcase);

// An exFAT timestamp: the 32-bit DOS-like date and time, its 10-ms part and
// UTC offset byte.
struct ExfatTime {
    uint32_t stamp = 0;
    uint8_t tenMs = 0;
    uint8_t utcOffset = 0;
};
// "2024-03-05 14:07:09.37 UTC+01:00" (without the offset when it is not
// valid); empty for a zero stamp.
std::string ExfatTimeText(const ExfatTime& t);

// One entry set of a directory (or one lone primary entry: the allocation
// bitmap, the up-case table, the volume label, a GUID).
struct ExfatEntrySet {
    enum class Kind : uint8_t { File, Bitmap, Upcase, Label, Other };
    Kind kind = Kind::Other;
    uint32_t index = 0;       // its first entry in the directory
    uint32_t entries = 1;     // the entries it takes in the directory
    uint8_t type = 0;         // the primary entry's type byte
    bool deleted = false;     // the primary entry's InUse bit is clear
    uint8_t secondaryCount = 0;
    std::string name;         // UTF-8; the label's text for a label
    std::string diskName;     // what the panes show: the name (UTF-8) for a file or label
    std::vector<uint16_t> nameUnits;
    uint16_t attributes = 0;
    ExfatTime created, modified, accessed;
    uint8_t secondaryFlags = 0;
    uint8_t nameLength = 0;
    uint16_t nameHash = 0;
    uint64_t validDataLength = 0;
    uint64_t dataLength = 0;
    uint32_t firstCluster = 0;
    uint16_t storedChecksum = 0;
    bool checksumOk = false;  // the set is whole and its checksum matches
    bool complete = false;    // a stream extension and the name entries it needs are there
    bool nameCut = false;     // the name length claims more characters than the set holds

    bool noFatChain() const { return (secondaryFlags & exfat::kNoFatChain) != 0; }
    bool isDirectory() const { return kind == Kind::File && (attributes & exfat::kDirectory) != 0; }
};

// The entry sets of a directory of whole 32-byte entries, up to the end
// mark: files (deleted ones included) and the lone primary entries. Entries
// that belong to no set are left out. Bounded by the entries given.
std::vector<ExfatEntrySet> DecodeExfatDirectory(Bytes directory);

}  // namespace quarnel::format
