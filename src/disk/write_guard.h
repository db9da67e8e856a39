// The one check every writer makes before it asks its question or writes
// its first sector: whether the drive takes writes at all.
#pragma once

#include <cstdint>
#include <string>

#include "disk/disk_access.h"

namespace quarnel {

// "Hard Disk 1 (/dev/sdb)", "Floppy Disk 2 (a.img)": a drive as a message
// names it.
std::string DriveLabel(const DiskAccess& access, uint16_t drive);

// True when the drive may be written. A drive that is read-only only
// because its file systems are mounted is offered to have them unmounted
// through UDisks2 (where it answers), and is opened again for writing once
// they are. Otherwise, and when that fails, tells once that nothing was
// written, naming the drive and why, and returns false. A drive without a
// device passes: the writer's own failure message tells of it.
bool MayWriteDrive(DiskAccess& access, uint16_t drive);

}  // namespace quarnel
