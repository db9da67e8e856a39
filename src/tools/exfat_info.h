// Disk Information's rows of an exFAT volume: its kind, cluster size, the
// clusters in use and free by the allocation bitmap (bad ones by the FAT),
// its label from the root directory and its serial number.
#pragma once

#include <cstdint>

#include "disk/device.h"
#include "tools/disk_info.h"

namespace quarnel {

// The exFAT volume at firstSector of device, whose boot sector is given.
VolumeInfo DescribeExfatVolume(BlockDevice& device, uint64_t firstSector, uint64_t sectors);

}  // namespace quarnel
