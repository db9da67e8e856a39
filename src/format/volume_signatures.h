// The marks by which file systems other than FAT and exFAT are known at the
// start of a disk or partition: the NTFS boot sector's OEM name and the
// ext2/3/4 superblock's magic number. Only enough to tell that a volume is
// there; the program reads neither further.
#pragma once

#include "format/bytes.h"

namespace quarnel::format {

namespace ntfs {
constexpr Field kOemName{0x03, 8};
constexpr std::string_view kOemNameText{"NTFS    ", 8};
}  // namespace ntfs

namespace ext {
// The superblock lies 1,024 bytes into the volume, whatever its block size.
constexpr std::size_t kSuperblockOffset = 1024;
constexpr Field kMagic{kSuperblockOffset + 0x38, 2};
constexpr uint16_t kMagicValue = 0xEF53;
// The bytes of the volume's start that hold the magic number.
constexpr std::size_t kBytesToMagic = kMagic.end();
}  // namespace ext

// True when the volume's first sector is an NTFS boot sector.
inline bool IsNtfsBootSector(Bytes sector) { return Text(sector, ntfs::kOemName) == ntfs::kOemNameText; }

// True when the volume's start (at least ext::kBytesToMagic bytes) holds an
// ext2/3/4 superblock.
inline bool HasExtSuperblock(Bytes start) { return Get(start, ext::kMagic) == ext::kMagicValue; }

}  // namespace quarnel::format
