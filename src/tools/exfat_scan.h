// Scan Disks on an exFAT volume: the boot regions (checksums, backup), the
// FAT copies, every entry set of the directory tree (set checksum, name
// hash, a name longer than its set), every chain (loops, an end before the
// size, a value that is no cluster), cross-links, and the allocation
// bitmap against the clusters the files, directories, bitmap and up-case
// table take. Read-only; each cluster is claimed once, so nothing loops.
#pragma once

#include <optional>
#include <string>

#include "tools/scan_volume.h"

namespace quarnel {

// Checks the exFAT volume read through `read` (whose sector 0 says
// "EXFAT   "). The failure says why when its boot regions give no volume
// that fits in volumeSectors or its FAT cannot be read.
Result<ScanReport> ScanExfatVolume(const SectorReader& read, uint64_t volumeSectors, const ScanControl& control);

}  // namespace quarnel
