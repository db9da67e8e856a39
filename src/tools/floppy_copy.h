// The floppy disk copy, run as a job (tools/job.h): the source floppy is
// read whole, track by track, then written onto one or more target disks
// inserted in turn into the same drive, optionally read back and compared.
// It gets a request (the drive access, the source's geometry, where its
// questions go and how a target disk is asked for), reports its progress by
// cylinder, honours a stop at its next track step, and returns what it
// wrote; it knows no dialog and no program state. The dialog that drives it
// is tools/floppy_copy_dialog.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "disk/disk_access.h"
#include "item/failure.h"
#include "tools/job.h"
#include "ui/port.h"

namespace quarnel {

// Refusals of Copy: boot sectors whose geometry cannot describe a copy (no
// heads or sectors per track, less than one cylinder, more sectors than the
// disk, a geometry the BIOS drive does not have), and a boot sector that
// cannot be read.
inline constexpr const char* kZeroGeometry =
    "Boot Record gives 0 heads or 0 sectors per track!  Copy not possible!";
inline constexpr const char* kNoWholeCylinder =
    "Boot Record gives fewer sectors than one cylinder!  Copy not possible!";
inline constexpr const char* kBootBeyondDisk =
    "Boot Record gives more sectors than the disk holds!  Copy not possible!";
inline constexpr const char* kGeometryMismatch =
    "Boot Record geometry does not match the drive!  Copy not possible!";
inline constexpr const char* kBootNotAccessible = "Boot Record not accessible!!";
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

struct CopyRequest {
    DiskAccess* disk = nullptr;  // the drives: the copy puts its targets behind the floppy
    // The questions and refusals of the copy, asked from its thread (the
    // port's message box, which carries them to its own thread).
    ui::MessageBox* messages = nullptr;
    // "Insert the target disk in drive and press OK", as the front end asks
    // it (its dialog's insertTargetDisk): the path of the image that stands for the disk
    // inserted, or nullopt to keep the drive as it is. Unset: the message
    // alone, and the drive kept.
    std::function<std::optional<std::string>(std::string_view text, uint64_t sourceBytes, bool imageRequired)>
        insertTarget;
    int drive = 0;                 // the floppy, from 0
    uint16_t sectorsPerTrack = 0;  // T, from the source's boot sector
    uint16_t heads = 0;            // H
    uint16_t totalSectors = 0;     // Z
    uint32_t cylinders = 0;        // M = Z / (H x T): whole cylinders copied
    uint64_t sourceBytes = 0;      // the source disk's size (for new target images)
    bool verify = false;           // each written track read back and compared
};

struct CopyResult {
    unsigned targetsWritten = 0;  // target disks written in full
    bool failed = false;          // a track step failed
};

// Reads the boot sector of request->drive into boot (512 bytes) and fills
// the request's geometry and source size from it; nullptr when the copy can
// go on, else the refusal to tell.
const char* ReadCopySource(DiskAccess& access, uint8_t* boot, CopyRequest* request);

// The copy itself, on the job's thread. Progress: range(cylinders), then
// position(c) after each cylinder read, 0 after the read phase, and the
// same for each write phase. A stop fails the next track step, which asks
// "Stop Operation?"; No goes on, and a later stop asks again.
CopyResult RunFloppyCopy(const CopyRequest& request, std::stop_token stop, JobProgress& progress);

// Makes an image file of `bytes` bytes at path unless a file is there; the
// system's reason when it cannot.
std::optional<Failure> CreateImageIfMissing(const std::string& path, uint64_t bytes);

}  // namespace quarnel
