// Drives and boot records whose sectors are not 512 bytes: the program reads
// 512-byte sectors only, so such a drive or volume is named, with the size it
// has, and never read as if its sectors were 512 bytes.
#pragma once

#include <cstdint>
#include <string>

namespace quarnel {

struct DiskAccess;

// "Floppy Disk 1", "Hard Disk 2": the drive's label in the tree.
std::string DriveTitle(uint16_t drive);

// The logical sector size of the drive's device; 512 when it has none (the
// BIOS back-end addresses 512-byte sectors only).
uint32_t DriveSectorSize(DiskAccess& access, uint16_t drive);

// "Hard Disk 2 has 4096-byte sectors; Quarnel reads only 512-byte sectors."
std::string DriveSectorSizeMessage(uint16_t drive, uint32_t bytes);
// "The boot record on Hard Disk 1 declares 4096-byte sectors; Quarnel reads
// only 512-byte sectors."
std::string DeclaredSectorSizeMessage(uint16_t drive, uint32_t bytes);

}  // namespace quarnel
