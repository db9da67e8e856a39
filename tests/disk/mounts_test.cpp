// The mount table read for a disk's partitions: lines of
// /proc/self/mountinfo, made up here, and a made-up /sys/dev/block.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "disk/mounts.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;

// A temporary folder that lives as long as the object. Its name depends on the process id alone,
// so two of these must not exist at once in one process: they would share the folder, and the
// first to go would delete it for both.
struct Folder {
    Folder() { fs::create_directories(root); }
    ~Folder() { fs::remove_all(root); }
    void write(const std::string& name, const std::string& text)
    {
        fs::create_directories((root / name).parent_path());
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement and can be read straight away.
        std::ofstream((root / name).string()) << text;
    }
    fs::path root = fs::temp_directory_path() / ("quarnel-mounts-" + std::to_string(::getpid()));
};

TEST(Mounts, TheMountsOfTheGivenDevicesWithTheirEscapesDecoded)
{
    Folder f;
    // Devices 8:16 and 0:5 are well formed but not asked for. Device 8:3 is asked for, but its
    // line stops before the "-" separator and the fields after it, so it must be skipped like the
    // garbage line and the bad number 8:x.
    f.write("mountinfo",
            "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
            "23 22 8:2 / /media/user/MY\\040STICK rw,nosuid shared:2 master:3 - vfat /dev/sda2 rw\n"
            "24 22 8:16 / /mnt/other rw - ext4 /dev/sdb rw\n"
            "25 22 0:5 / /dev rw - devtmpfs udev rw\n"
            "garbage line\n"
            "26 22 8:x / /bad rw - ext4 /dev/sda3 rw\n"
            "27 22 8:3 / /short\n"
            "28 22 8:1 /sub /srv/bind rw - ext4 /dev/sda1 rw\n");
    // The whole disk, 8:0, is asked for but has no line, which adds nothing. The results keep the
    // order of the lines, and 8:1 appears twice because it is mounted in two places.
    auto mounts = MountsOf({makedev(8, 0), makedev(8, 1), makedev(8, 2), makedev(8, 3)}, (f.root / "mountinfo").string());
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[0].device, "/dev/sda1");
    EXPECT_EQ(mounts[0].mountPoint, "/");
    EXPECT_EQ(mounts[1].device, "/dev/sda2");
    // The source doubles the backslash, so the file holds \040, the octal escape for a space.
    EXPECT_EQ(mounts[1].mountPoint, "/media/user/MY STICK");
    EXPECT_EQ(mounts[2].mountPoint, "/srv/bind");
    EXPECT_EQ(MountText(mounts), "/dev/sda1 at /, /dev/sda2 at /media/user/MY STICK, /dev/sda1 at /srv/bind");
    // A device that is not mounted and a table that cannot be read both give an empty list.
    EXPECT_TRUE(MountsOf({makedev(8, 32)}, (f.root / "mountinfo").string()).empty());
    EXPECT_TRUE(MountsOf({makedev(8, 1)}, (f.root / "none").string()).empty());
}

TEST(Mounts, ADiskAndThePartitionsSysfsListsBelowIt)
{
    Folder f;
    f.write("8:0/sda1/partition", "1\n");
    f.write("8:0/sda1/dev", "8:1\n");
    f.write("8:0/sda2/partition", "2\n");
    f.write("8:0/sda2/dev", "8:2\n");
    f.write("8:0/queue/dev", "9:9\n");  // no partition file: not a partition
    f.write("8:0/sda3/partition", "3\n");
    f.write("8:0/sda3/dev", "nonsense\n");
    auto devices = DiskAndPartitions(makedev(8, 0), f.root.string());
    // Directory order is not fixed, so the partitions are sorted before comparing. The first
    // element stays out of the sort because the disk itself must come first.
    std::sort(devices.begin() + 1, devices.end());
    EXPECT_EQ(devices, (std::vector<dev_t>{makedev(8, 0), makedev(8, 1), makedev(8, 2)}));
    // With no directory for the disk, the list still holds the disk itself.
    EXPECT_EQ(DiskAndPartitions(makedev(8, 16), f.root.string()), std::vector<dev_t>{makedev(8, 16)});
}

}  // namespace
}  // namespace quarnel
