// Which file systems of a disk are mounted where: the mount table of
// /proc/self/mountinfo matched to the disk and its partitions by device
// number, the partitions found through sysfs.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace quarnel {

struct MountedPart {
    std::string device;      // "/dev/sda1": the mount's source
    std::string mountPoint;  // "/media/user/STICK"
};

// The mounts of the table at mountinfo whose device is one of devices.
// Each line is bounded and parsed field by field; a malformed line is
// skipped. A mount point's escapes (\040 for a space) are decoded.
std::vector<MountedPart> MountsOf(const std::vector<dev_t>& devices,
                                  const std::string& mountinfo = "/proc/self/mountinfo");

// The device numbers of a whole disk and its partitions: the disk's own
// and those of the subfolders of /sys/dev/block/MAJ:MIN that hold a
// "partition" file. Only the disk's own when sysfs has no entry for it.
std::vector<dev_t> DiskAndPartitions(dev_t disk, const std::string& sysDevBlock = "/sys/dev/block");

// "/dev/sda1 at /media/user/STICK, /dev/sda2 at /home"
std::string MountText(const std::vector<MountedPart>& mounts);

}  // namespace quarnel
