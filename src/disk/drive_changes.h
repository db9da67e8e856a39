// Drives added to and taken out of the drive table while the program runs:
// a disk image opened from the window, a drive closed. And the short
// account of a drive that its tooltip and the status bar show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "disk/disk_access.h"

namespace quarnel {

// How an image opened from the window is taken.
enum class ImageKind {
    BySize,    // a floppy when its size is one of the standard floppy formats
    Floppy,
    HardDisk,
};

// Whether an image of this many bytes is a floppy by its size: exactly one
// of the standard formats from 160 K to 2.88 M.
bool FloppyImageSize(uint64_t bytes);

// Adds the image or device at path to the drive table, after the drives of
// its kind, and gives the back-end its new drive list. The drive is opened
// once first: when it cannot be, or the table has no number left for it,
// tells why (naming the path) and returns nothing, the table unchanged.
// Read-only when the table's drives all are (--read-only) or the file
// takes no writes. The tree is not rebuilt here.
std::optional<uint16_t> AddImageDrive(DiskAccess& access, const std::string& path, ImageKind kind);

// Takes the drive out of the table and closes its handle; the drives after
// it move up by one number. False when the table has no such drive. The
// tree is not rebuilt here.
bool RemoveDrive(DiskAccess& access, uint16_t drive);

// The drive a root item of the tree stands for (one with a record, or one
// listed as unopened); nothing for any other item.
std::optional<uint16_t> DriveOfRootItem(DiskAccess& access, ui::TreeItem item);

// "Hard Disk 1: /dev/sdb, 2097152 sectors (1.0 GiB), 512-byte sectors,
// read-only: mounted at /media/u/STICK", one line; for a drive that could
// not be opened, its path and the reason.
std::string DriveSummary(DiskAccess& access, uint16_t drive);

}  // namespace quarnel
