// The floppy disk copy (CCopyFloppyDlg): the source floppy is read whole,
// track by track, on a worker thread, then written onto one or more target
// disks inserted in turn into the same drive, optionally read back and
// compared. Driven through the dialog's controls by their ids.
#pragma once

#include <string>

#include "tools/program.h"
#include "ui/tool_dialogs.h"

namespace quarnel {

namespace copy_ids {
constexpr int kDialog = 102;
constexpr int kDrive = 1000;     // drop-down list: "Floppy Disk %d"
constexpr int kVerify = 1004;    // "&Verify Write"
constexpr int kCopy = 1001;      // "&Copy"
constexpr int kStop = 1006;      // "&Stop Copy"
constexpr int kProgress = 1017;  // progress by cylinder
}  // namespace copy_ids

// Refusals of Copy: no drive chosen, and boot sectors whose geometry cannot
// describe a copy (no heads or sectors per track, less than one cylinder,
// more sectors than the disk, a geometry the BIOS drive does not have).
inline constexpr const char* kNoFloppyToCopy = "No Floppy drive to copy from!";
inline constexpr const char* kZeroGeometry =
    "Boot Record gives 0 heads or 0 sectors per track!  Copy not possible!";
inline constexpr const char* kNoWholeCylinder =
    "Boot Record gives fewer sectors than one cylinder!  Copy not possible!";
inline constexpr const char* kBootBeyondDisk =
    "Boot Record gives more sectors than the disk holds!  Copy not possible!";
inline constexpr const char* kGeometryMismatch =
    "Boot Record geometry does not match the drive!  Copy not possible!";
// Refusals of a target disk, after which the copy asks for another: on the
// BIOS back-end one whose size, heads or sectors per track differ from the
// source's, on the device back-end one smaller than the source.
inline constexpr const char* kTargetGeometryDiffers =
    "Target disk differs from the source in size or geometry!  Nothing written to it!";
inline constexpr const char* kTargetTooSmall = "Target disk is smaller than the source!  Nothing written to it!";
// A drive that holds an image file takes no other disk: the target must be
// an image, and another file than the source.
inline constexpr const char* kNoTargetImage = "No target disk image chosen!  Nothing written!";
inline constexpr const char* kTargetIsSource = "Target disk image is the source image!  Nothing written to it!";

// The dialog opens: the drive list, its first entry, Stop Copy disabled.
void CopyDialogOpen(Program& program, ui::ToolDialog& dialog);
// Copy: reads the source's boot sector and starts the worker.
void CopyClicked(Program& program, ui::ToolDialog& dialog);
// Stop Copy: asks the worker to stop at its next track step.
void CopyStopClicked(Program& program);
// The close box or Escape: true when the dialog may close; while a copy
// runs it warns, asks the copy to stop and returns false.
bool CopyCloseRequested(Program& program);
// Waits until the worker has ended (tests, quarnel-cli, closing).
void CopyWait(Program& program);

// Makes an image file of `bytes` bytes at path unless a file is there.
bool CreateImageIfMissing(const std::string& path, uint64_t bytes, std::string* error);

}  // namespace quarnel
