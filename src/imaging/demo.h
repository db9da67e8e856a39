// The demo disk set: two floppies and a hard disk written by the image builders.
#pragma once

#include <optional>
#include <string>

#include "disk/drive_table.h"
#include "item/failure.h"

namespace quarnel::imaging {

// The per-user cache folder the demo set goes into by default.
std::string DefaultDemoDir();

// Writes the demo images into dir (creating it) unless they are there; the
// reason when one cannot be written.
std::optional<Failure> WriteDemoSet(const std::string& dir);

// Writes the set when missing and appends its drives to the table.
std::optional<Failure> AttachDemoSet(const std::string& dir, DriveTable* table);

}  // namespace quarnel::imaging
