// Directory walks for the tools that read files off a volume (Copy, Search
// Files): the volume of a directory item opened on the program's thread,
// with its messages, for a VolumeReader (volume/directory_walk.h) that any
// thread may walk it with; and the texts a walk's entries are shown and
// written by on the host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "item/disk_item.h"
#include "volume/directory_walk.h"

namespace quarnel {

struct Program;

// The name text of a host file for a name taken from a disk: '/', NUL and
// control characters become '_', and ".", ".." and the empty name become
// "_", "__" and "_", so no name can climb out of or point at a folder.
std::string HostSafeName(std::string_view name);

// "YYYY-MM-DD HH:MM:SS" of a DOS date and time ("-" for date 0).
std::string DosDateTimeText(uint16_t date, uint16_t time);

// Opens the volume of the directory item dir (the tree's kept one, opened
// and kept when it is not yet). nullopt after the message when the volume
// has no FAT kind or its FAT cannot be read. On the program's own thread.
std::optional<WalkVolume> OpenWalkVolume(Program& program, const DiskItem& dir);

// Makes reader a reader of the volume of the directory item dir
// (OpenWalkVolume), reading through the program's disk access. False after
// the message (reader left empty) when the volume has no FAT kind or its
// FAT cannot be read.
bool OpenVolumeReader(VolumeReader& reader, Program& program, const DiskItem& dir);

}  // namespace quarnel
