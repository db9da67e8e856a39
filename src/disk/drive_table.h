// The drive table: which images or devices stand for the floppy drives and
// hard disks of a run, read from the drive options shared by both front ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/device.h"
#include "item/failure.h"

namespace quarnel {

enum class Backend { Device, Bios };

struct DriveConfig {
    std::string path;
    bool floppy = false;
    bool readOnly = false;
    BadSectorSet badSectors;
    uint16_t heads = 0;            // --geometry override; 0 when not given
    uint16_t sectorsPerTrack = 0;
    // Opens the drive's device in place of path (tests put memory devices
    // here); either way the device is wrapped for badSectors. A null device
    // counts as one that cannot be opened.
    std::function<Result<std::unique_ptr<BlockDevice>>()> opener;
    // What udev tells of a disk found on the machine (DesktopDrives).
    std::string model;
    bool removable = false;
    uint32_t logicalSectorSize = 0;  // bytes; 0 when not known
    uint64_t sizeBytes = 0;
    // A drive found on the machine rather than named: when it cannot be
    // opened, it is still listed, with the reason, and the drives after it
    // keep their numbers.
    bool found = false;

    // The drive's device (never null), or why it cannot be opened.
    Result<std::unique_ptr<BlockDevice>> open() const;
};

struct DriveTable {
    std::vector<DriveConfig> floppies;  // floppy n is BIOS drive n
    std::vector<DriveConfig> disks;     // hard disk n is BIOS drive 0x80 + n
    Backend backend = Backend::Device;
    // --read-only: every drive of the run, one opened later too, is read-only.
    bool readOnly = false;
    // Absolute path of the BIOS disk-service library; empty means the one
    // beside the running program.
    std::string biosLibraryPath;
};

// "fd1", "hd2": the name of a drive as the tree numbers it.
std::string DriveName(bool floppy, std::size_t index);

struct DriveOptions {
    DriveTable table;
    bool readOnly = false;
    std::optional<std::string> demoDir;  // --demo or --demo=DIR ("" for the default)
    std::vector<std::string> rest;       // arguments that are not drive options
    // The values of --geometry and --bad-sectors not applied yet (with
    // --demo, until the demo set's drives are in the table).
    std::vector<std::string> geometries, badSectors;
};

// Parses the drive options out of args, leaving the others in rest in their
// order. A failure on a malformed option, or on a --geometry that names a
// floppy or no hard disk given. An option that
// takes a value and is followed by nothing, by another option or by one of
// `commands` (the front end's command names) lacks its value, and so does
// "--name=" with nothing after it. --geometry and --bad-sectors are applied
// to the table here, except with --demo: then the front end attaches the
// demo set and calls ApplyDriveSettings.
Result<DriveOptions> ParseDriveOptions(const std::vector<std::string>& args,
                                       const std::vector<std::string>& commands = {});
// Applies the --geometry and --bad-sectors values kept in options to its
// table; a failure when one names a drive the table does not have.
std::optional<Failure> ApplyDriveSettings(DriveOptions* options);

// The machine's own drives: /dev/fd0 and /dev/fd1 where they exist, then the
// whole disks of /sys/block (sd, vd, hd, nvme, mmcblk) in name order.
DriveTable MachineDrives(const std::string& sysBlock = "/sys/block",
                         const std::string& dev = "/dev");

// The machine's drives on a desktop: the floppy drives as MachineDrives
// finds them, then the whole disks udev lists (the same names as
// MachineDrives), removable ones first, each with its model, size,
// removable flag and logical sector size, and marked found. Falls back to
// MachineDrives where udev lists nothing.
DriveTable DesktopDrives();

// Tries to open every drive given by an option; a failure naming the drive,
// its path and the system's reason at the first that cannot be opened.
std::optional<Failure> CheckDrivesOpen(const DriveTable& table);

// What to tell a user who could open no drive: the two ways in.
const char* NoDriveAdvice();

// The help text of the drive options.
const char* DriveOptionsHelp();

}  // namespace quarnel
