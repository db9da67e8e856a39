// Drives for tests: devices over the images the builders make, in memory.
#pragma once

#include <memory>
#include <string>

#include "disk/device.h"
#include "disk/drive_table.h"
#include "imaging/imaging.h"

namespace quarnel::testkit {

using imaging::Bytes;
using imaging::SectorImage;

// A device over a shared image; writes go into the image.
std::unique_ptr<BlockDevice> OpenImage(std::shared_ptr<SectorImage> image, bool readOnly = false);

// A drive of the table whose opener hands out a device over the shared image
// (every open sees the writes made before). path is only shown.
DriveConfig ImageDrive(std::shared_ptr<SectorImage> image, bool floppy, std::string path = "",
                       bool readOnly = false);
// A drive whose opener hands out a fresh MemoryDevice of the bytes each time
// (writes are lost at a reopen; the device's log records every transfer).
DriveConfig MemoryDrive(Bytes bytes, bool floppy, std::string path = "");

}  // namespace quarnel::testkit
