// The machine's disks as udev lists them, against what lsblk (util-linux)
// says of the same disks.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "disk/drive_table.h"

namespace quarnel {
namespace {

// Asks lsblk for the machine's disks, turns each line into an entry keyed by device path, and
// holds the table from DesktopDrives() to those entries. Output gives back the command's standard
// output, or empty text when the command cannot be started, so a machine without lsblk ends in a
// skipped test. Both lists are read from the live machine, one after the other.
std::string Output(const char* command)
{
    std::string text;
    if (FILE* p = ::popen(command, "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
        ::pclose(p);
    }
    return text;
}

TEST(DesktopDrives, EachWholeDiskWithItsSizeSectorSizeAndRemovableFlagAsLsblkSaysRemovableFirst)
{
    struct Lsblk {
        uint64_t size;
        uint32_t logical;
        bool removable;
    };
    std::map<std::string, Lsblk> want;
    std::istringstream lines(Output("lsblk -b -d -n -r -o PATH,SIZE,LOG-SEC,RM,TYPE 2>/dev/null"));
    std::string path, type;
    Lsblk l{};
    int rm = 0;
    while (lines >> path >> l.size >> l.logical >> rm >> type) {
        l.removable = rm == 1;
        std::string name = path.substr(path.rfind('/') + 1);
        bool ours = false;
        for (const char* prefix : {"sd", "vd", "hd", "nvme", "mmcblk"}) ours = ours || name.rfind(prefix, 0) == 0;
        // The prefix alone would let in an eMMC boot area: mmcblk0boot0 starts with mmcblk, so the
        // name is also searched for "boot".
        if (type == "disk" && ours && name.find("boot") == std::string::npos) want[path] = l;
    }
    DriveTable table = DesktopDrives();
    if (want.empty()) {
        EXPECT_TRUE(table.disks.empty() || !table.disks.front().found);
        GTEST_SKIP() << "lsblk lists no disk here";
    }
    ASSERT_EQ(table.disks.size(), want.size());
    bool fixedSeen = false;
    for (const DriveConfig& c : table.disks) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(want.count(c.path));
        const Lsblk& w = want[c.path];
        EXPECT_TRUE(c.found);
        EXPECT_FALSE(c.floppy);
        EXPECT_EQ(c.sizeBytes, w.size);
        EXPECT_EQ(c.logicalSectorSize, w.logical);
        // Removable by its flag (udev may count a USB disk removable too).
        if (w.removable) { EXPECT_TRUE(c.removable); }
        // The order is judged by the table's own flag, since that may differ from lsblk's: after
        // the first fixed disk, a removable one fails.
        if (!c.removable) fixedSeen = true;
        else EXPECT_FALSE(fixedSeen) << "a removable disk after a fixed one";
    }
}

}  // namespace
}  // namespace quarnel
