// The exFAT side of opening a volume for the tools' walks
// (tools/fat_walk.h): its checked boot region, the volume the tree keeps and
// its allocation bitmap, read with the program's messages.
#pragma once

#include <optional>

#include "item/disk_item.h"
#include "volume/exfat_directory.h"

namespace quarnel {

struct Program;

// Reads the volume of item dir. nullopt after the message.
std::optional<ExfatWalkVolume> OpenExfatWalk(Program& program, const DiskItem& dir);

}  // namespace quarnel
