// File menu's drive commands: Open Disk Image... and Close Drive, each
// rebuilding the tree as Refresh does.
#pragma once

#include <string>

#include "disk/drive_changes.h"
#include "pages/page_state.h"

namespace quarnel {

// Opens the image (or device) at path as a new drive, taken as kind says,
// rebuilds the tree and selects the new drive. Unwritten edits of the page
// shown are written or dropped first (MayLeavePage); Cancel opens nothing.
// False when nothing was opened (after telling why, but for Cancel).
bool OpenDiskImage(PageCore& program, const std::string& path, ImageKind kind);

// Closes the drive of the selected root item (a drive's own item, not one
// inside it), after MayLeavePage, and rebuilds the tree. False when the
// selection is no drive or Cancel was chosen.
bool CloseSelectedDrive(PageCore& program);

// The selected tree item's drive when it is a drive's root item.
std::optional<uint16_t> SelectedRootDrive(PageCore& program);

}  // namespace quarnel
