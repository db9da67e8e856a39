// The demo disk set: two floppies and a hard disk written by the image builders.
#pragma once

#include <string>

#include "disk/drive_table.h"

namespace quarnel::imaging {

// The per-user cache folder the demo set goes into by default.
std::string DefaultDemoDir();

// Writes the demo images into dir (creating it) unless they are there.
bool WriteDemoSet(const std::string& dir, std::string* error);

// Writes the set when missing and appends its drives to the table.
bool AttachDemoSet(const std::string& dir, DriveTable* table, std::string* error);

}  // namespace quarnel::imaging
