// The machine's own drives, taken when no drive option is given: over a
// made-up /sys/block and /dev whose entries are named like a machine's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "disk/disk_access.h"
#include "disk/drive_table.h"
#include "support/disk_fixture.h"
#include "ui/memory_port.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;

// A /sys/block and a /dev side by side in a temporary folder. A block
// device's directory holds its partitions, as in sysfs; the device nodes
// are image files of a few sectors.
struct FakeMachine {
    FakeMachine()
    {
        static int counter = 0;
        root = fs::temp_directory_path() /
               ("quarnel-machine-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(sys());
        fs::create_directories(dev());
    }
    ~FakeMachine() { fs::remove_all(root); }
    std::string sys() const { return (root / "sys" / "block").string(); }
    std::string dev() const { return (root / "dev").string(); }
    // A /sys/block entry with the partitions below it.
    void block(const std::string& name, std::vector<std::string> partitions = {})
    {
        fs::create_directories(fs::path(sys()) / name);
        for (const auto& p : partitions) fs::create_directories(fs::path(sys()) / name / p);
    }
    // A /dev node: an image file of `sectors` sectors.
    void node(const std::string& name, std::size_t sectors = 8)
    {
        fs::path p = fs::path(dev()) / name;
        std::ofstream(p, std::ios::binary | std::ios::trunc).close();
        fs::resize_file(p, sectors * 512);
    }
    fs::path root;
};

std::vector<std::string> Paths(const std::vector<DriveConfig>& list, const std::string& dev)
{
    std::vector<std::string> out;
    for (const auto& c : list) {
        EXPECT_EQ(c.path.rfind(dev + "/", 0), 0u) << c.path;
        out.push_back(c.path.substr(dev.size() + 1));
    }
    return out;
}

TEST(MachineDrives, FloppiesThenWholeDisksInNameOrderAndNothingElse)
{
    FakeMachine m;
    // sysfs lists the floppy drives too; they are taken from /dev once.
    for (const char* name : {"fd0", "fd1", "loop0", "loop7", "sr0", "dm-0", "zram0", "md127", "ram0", "nbd0",
                             "mmcblk0boot0", "mmcblk0boot1", "mmcblk0rpmb"})
        m.block(name);
    m.block("sdb");
    m.block("sda", {"sda1", "sda2", "sda5"});
    m.block("vda", {"vda1"});
    m.block("hdc");
    m.block("nvme0n1", {"nvme0n1p1", "nvme0n1p2"});
    m.block("mmcblk0", {"mmcblk0p1"});
    for (const char* name : {"fd0", "fd1", "sda", "sda1", "sda2", "sda5", "sdb", "vda", "vda1", "hdc", "nvme0n1",
                             "nvme0n1p1", "nvme0n1p2", "mmcblk0", "mmcblk0p1", "mmcblk0boot0", "loop0", "sr0", "zero"})
        m.node(name);

    DriveTable t = MachineDrives(m.sys(), m.dev());
    EXPECT_EQ(Paths(t.floppies, m.dev()), (std::vector<std::string>{"fd0", "fd1"}));
    EXPECT_EQ(Paths(t.disks, m.dev()),
              (std::vector<std::string>{"hdc", "mmcblk0", "nvme0n1", "sda", "sdb", "vda"}));
    for (const auto& c : t.floppies) EXPECT_TRUE(c.floppy) << c.path;
    for (const auto& c : t.disks) EXPECT_FALSE(c.floppy) << c.path;
    EXPECT_EQ(t.backend, Backend::Device);
}

TEST(MachineDrives, OnlyTheFloppyDrivesThatExistAndNoDisksWithoutSysBlock)
{
    FakeMachine m;
    m.node("fd1");
    DriveTable t = MachineDrives(m.sys() + "-missing", m.dev());
    EXPECT_EQ(Paths(t.floppies, m.dev()), std::vector<std::string>{"fd1"});
    EXPECT_TRUE(t.disks.empty());

    FakeMachine none;
    DriveTable empty = MachineDrives(none.sys(), none.dev());
    EXPECT_TRUE(empty.floppies.empty());
    EXPECT_TRUE(empty.disks.empty());
}

// Nothing is opened while the list is made. At start-up a hard disk that
// cannot be opened ends the hard disks silently, the ones after it
// included. On the device back-end a floppy drive is listed whether or not
// its device opens; the BIOS back-end hands the library the floppies up to
// the first that does not open.
TEST(MachineDrives, ADriveThatCannotBeOpenedIsDroppedSilentlyWithTheDisksAfterIt)
{
    FakeMachine m;
    for (const char* name : {"fd0", "fd1", "sda", "sdb", "sdc"}) m.block(name);
    fs::create_directories(fs::path(m.dev()) / "fd0");  // no image or device
    m.node("fd1", 2880);
    m.node("sda", 4096);
    // sdb has no device node
    m.node("sdc", 4096);
    DriveTable t = MachineDrives(m.sys(), m.dev());
    ASSERT_EQ(t.floppies.size(), 2u);
    ASSERT_EQ(t.disks.size(), 3u);

    struct Want {
        Backend backend;
        std::vector<std::string> roots;
    } wants[] = {{Backend::Device, {"Floppy Disk 1", "Floppy Disk 2", "Hard Disk 1"}},
                 {Backend::Bios, {"Hard Disk 1"}}};
    for (const Want& w : wants) {
        SCOPED_TRACE(w.backend == Backend::Bios ? "bios" : "device");
        DriveTable table = t;
        table.backend = w.backend;
        table.biosLibraryPath = test::BiosLibrary();
        ui::MemoryPort port;
        DiskAccess access(port.port(), table);
        InitialiseDiskAccess(access);
        EXPECT_EQ(port.tree.childTexts(ui::kNoTreeItem), w.roots);
        EXPECT_EQ(access.HardDiskCount, 1u);
        EXPECT_TRUE(port.messages.shown.empty());
        CloseDiskAccess(access);
    }
}

}  // namespace
}  // namespace quarnel
