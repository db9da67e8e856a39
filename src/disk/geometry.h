// The BIOS geometry of a drive: what the BIOS disk service addresses by.
#pragma once

#include <cstdint>

#include "disk/device.h"
#include "disk/drive_table.h"

namespace quarnel {

struct DriveGeometry {
    uint16_t heads = 0;
    uint16_t sectorsPerTrack = 0;
};

// Floppies: the standard format of their size, else their boot sector's
// fields. Hard disks: the --geometry override; else, for a FAT volume over
// the whole disk without a partition table, its boot sector's fields; else
// from the master table:
// the end address of its first entry that is not the 1023/254/63
// placeholder when every address of the table agrees with it, or else the
// geometry under which they all agree with their LBA fields; else 255/63.
DriveGeometry GuessGeometry(const DriveConfig& config, BlockDevice& device);

}  // namespace quarnel
