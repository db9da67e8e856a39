// Scan Disks on a volume of a GPT partition: what the GUID partition table
// says wrong of the partition itself, as findings before the volume's own.
#pragma once

#include <vector>

#include "tools/scan_volume.h"

namespace quarnel {

// The findings of the GPT entry whose first sector is the volume's boot
// record (none on a disk without a GUID partition table): "gpt-overlap" for
// each other entry that names some of its sectors, at the first of them
// (nothing is written there), and "gpt-outside-usable" at sector 0 when it
// reaches outside the header's usable sectors. It reads only.
// Scan Disks lists them before the volume's own findings.
std::vector<ScanFinding> GptEntryFindings(Program& program, const VolumePlace& place);

}  // namespace quarnel
