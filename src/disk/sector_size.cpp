/*
 * Builds the drive names and sector-size messages shown to the user, and looks up the sector size
 * a drive's device reports.
 */
#include "disk/sector_size.h"

#include "disk/disk_access.h"

namespace quarnel {

std::string DriveTitle(uint16_t drive)
{
    if (drive < 0x80) return "Floppy Disk " + std::to_string(drive + 1);
    // Titles count from 1, so 0x80 gives 0x80 - 0x7F = 1, "Hard Disk 1".
    return "Hard Disk " + std::to_string(drive - 0x7F);
}

uint32_t DriveSectorSize(DiskAccess& access, uint16_t drive)
{
    // With this flag set the device is not asked at all.
    if (access.Win9xBackEnd) return kSectorSize;
    BlockDevice* device = access.deviceOf(drive);
    return device ? device->logicalSectorSize() : kSectorSize;
}

namespace {
constexpr const char* kReadsOnly = "-byte sectors; Quarnel reads only 512-byte sectors.";
}

std::string DriveSectorSizeMessage(uint16_t drive, uint32_t bytes)
{
    return DriveTitle(drive) + " has " + std::to_string(bytes) + kReadsOnly;
}

std::string DeclaredSectorSizeMessage(uint16_t drive, uint32_t bytes)
{
    return "The boot record on " + DriveTitle(drive) + " declares " + std::to_string(bytes) + kReadsOnly;
}

}  // namespace quarnel
