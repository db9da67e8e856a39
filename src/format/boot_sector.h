// The boot sector of a FAT volume: the common BIOS parameter block, the
// extension of FAT12/16 volumes and that of FAT32 volumes, and the 0x55AA
// signature at its end (shared by every boot record and partition table).
#pragma once

#include "format/bytes.h"

namespace quarnel::format {

namespace boot {
// Common to FAT12, FAT16 and FAT32.
constexpr Field kJump{0x00, 3};
constexpr Field kOemName{0x03, 8};
constexpr Field kBytesPerSector{0x0B, 2};
constexpr Field kSectorsPerCluster{0x0D, 1};
constexpr Field kReservedSectors{0x0E, 2};
constexpr Field kNumberOfFats{0x10, 1};
constexpr Field kRootEntries{0x11, 2};
constexpr Field kTotalSectors16{0x13, 2};
constexpr Field kMedia{0x15, 1};
constexpr Field kSectorsPerFat16{0x16, 2};
constexpr Field kSectorsPerTrack{0x18, 2};
constexpr Field kHeads{0x1A, 2};
constexpr Field kHiddenSectors{0x1C, 4};
constexpr Field kTotalSectors32{0x20, 4};
// FAT12 and FAT16.
constexpr Field kDriveNumber16{0x24, 1};
constexpr Field kBootSignature16{0x26, 1};
constexpr Field kVolumeId16{0x27, 4};
constexpr Field kVolumeLabel16{0x2B, 11};
constexpr Field kFileSystemType16{0x36, 8};
// FAT32.
constexpr Field kSectorsPerFat32{0x24, 4};
constexpr Field kExtendedFlags32{0x28, 2};
constexpr Field kVersion32{0x2A, 2};
constexpr Field kRootCluster32{0x2C, 4};
constexpr Field kFsInfoSector32{0x30, 2};
constexpr Field kBackupBootSector32{0x32, 2};
constexpr Field kDriveNumber32{0x40, 1};
constexpr Field kBootSignature32{0x42, 1};
constexpr Field kVolumeId32{0x43, 4};
constexpr Field kVolumeLabel32{0x47, 11};
constexpr Field kFileSystemType32{0x52, 8};
// The end of every boot sector and partition table.
constexpr Field kSignature{0x1FE, 2};
constexpr uint16_t kSignatureValue = 0xAA55;  // bytes 55 AA
// The value of the extended boot signature byte when the fields after it hold.
constexpr uint8_t kExtendedBootSignature = 0x29;
// The bytes of a FAT boot sector from the jump to the end of the FAT32
// parameter block: what a volume's format (not its boot code) is made of.
constexpr Field kParameterBlock{0x00, 0x5A};
// The bytes from the OEM name to the end of the FAT12/16 volume label
// (0x03-0x35): the OEM name, the common parameter block and the FAT12/16
// extension up to its file-system type (on a FAT32 volume the same bytes
// cover the start of its extension). The restore compares these to know a
// boot record is still the one it saved.
constexpr Field kOemNameToVolumeLabel16{kOemName.offset, kVolumeLabel16.end() - kOemName.offset};
}  // namespace boot

// A read-only view of a 512-byte boot sector.
class BootSector : public View<kSectorSize> {
public:
    using View::View;
    std::string_view oemName() const { return Text(bytes(), boot::kOemName); }
    uint16_t bytesPerSector() const { return static_cast<uint16_t>(get(boot::kBytesPerSector)); }
    uint8_t sectorsPerCluster() const { return static_cast<uint8_t>(get(boot::kSectorsPerCluster)); }
    uint16_t reservedSectors() const { return static_cast<uint16_t>(get(boot::kReservedSectors)); }
    uint8_t numberOfFats() const { return static_cast<uint8_t>(get(boot::kNumberOfFats)); }
    uint16_t rootEntries() const { return static_cast<uint16_t>(get(boot::kRootEntries)); }
    uint16_t totalSectors16() const { return static_cast<uint16_t>(get(boot::kTotalSectors16)); }
    uint32_t totalSectors32() const { return static_cast<uint32_t>(get(boot::kTotalSectors32)); }
    // The 16-bit count, or the 32-bit one when the 16-bit count is 0.
    uint32_t totalSectors() const { return totalSectors16() ? totalSectors16() : totalSectors32(); }
    uint8_t media() const { return static_cast<uint8_t>(get(boot::kMedia)); }
    uint16_t sectorsPerFat16() const { return static_cast<uint16_t>(get(boot::kSectorsPerFat16)); }
    uint32_t sectorsPerFat32() const { return static_cast<uint32_t>(get(boot::kSectorsPerFat32)); }
    uint16_t sectorsPerTrack() const { return static_cast<uint16_t>(get(boot::kSectorsPerTrack)); }
    uint16_t heads() const { return static_cast<uint16_t>(get(boot::kHeads)); }
    uint32_t hiddenSectors() const { return static_cast<uint32_t>(get(boot::kHiddenSectors)); }
    uint32_t rootCluster32() const { return static_cast<uint32_t>(get(boot::kRootCluster32)); }
    uint16_t fsInfoSector32() const { return static_cast<uint16_t>(get(boot::kFsInfoSector32)); }
    uint16_t backupBootSector32() const { return static_cast<uint16_t>(get(boot::kBackupBootSector32)); }
    uint32_t volumeId32() const { return static_cast<uint32_t>(get(boot::kVolumeId32)); }
    std::string_view volumeLabel32() const { return Text(bytes(), boot::kVolumeLabel32); }
    std::string_view fileSystemType32() const { return Text(bytes(), boot::kFileSystemType32); }
    uint16_t signature() const { return static_cast<uint16_t>(get(boot::kSignature)); }
    bool hasSignature() const { return signature() == boot::kSignatureValue; }
};

}  // namespace quarnel::format
