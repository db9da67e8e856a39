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
// fields. Hard disks: the --geometry override, else the end address of the
// first partition entry that is not the 1023/254/63 placeholder, else 255/63.
DriveGeometry GuessGeometry(const DriveConfig& config, BlockDevice& device);

}  // namespace quarnel
