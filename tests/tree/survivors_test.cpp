// FAT arithmetic and tree expansion cases the other tests leave open: an odd
// FAT12 entry written over a value whose bits differ from the new one, the
// high cluster word of a FAT12 entry, and entries after the end mark.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "imaging/imaging.h"
#include "support/image_drives.h"
#include "tools/program.h"
#include "tree/fat.h"
#include "tree/tree.h"
#include "ui/memory_port.h"

#include "tree_test_util.h"

using namespace quarnel;
using namespace quarnel::imaging;

namespace {

// A program over one floppy, on the device back-end.
struct FloppyTree {
    explicit FloppyTree(const FatVolume& fd)
    {
        DriveTable table;
        table.floppies.push_back(testkit::MemoryDrive(fd.bytes(), true));
        table.backend = Backend::Device;
        program = std::make_unique<Program>(port.port(), std::move(table));
        InitialiseDiskAccess(program->disk);
    }
    ui::TreeItem child(ui::TreeItem parent, const std::string& text) { return ChildNamed(port.tree, parent, text); }
    std::vector<std::string> expand(ui::TreeItem item) { return ExpandAndList(*program, port.tree, item); }
    // Expands the floppy and returns its root directory item.
    ui::TreeItem root()
    {
        ui::TreeItem floppy = child(ui::kNoTreeItem, "Floppy Disk 1");
        expand(floppy);
        return child(floppy, "Root Directory");
    }

    ui::MemoryPort port;
    std::unique_ptr<Program> program;
};

}  // namespace

// Entry 3 holds 0x7EF, so the high nibble of byte 4 is all ones: writing 2
// must clear it, while the low nibble (entry 2's top bits, here 5) stays.
TEST(FatEntry, TwelveBitOddWriteReplacesEveryBitOfTheOldValue)
{
    std::vector<uint8_t> fat{0xF0, 0xFF, 0xFF, 0x03, 0xF5, 0x7E};
    ASSERT_EQ(GetFatEntry(2, kFat12, fat), 0x503);
    ASSERT_EQ(GetFatEntry(3, kFat12, fat), 0x7EF);
    SetFatEntry(0x002, 3, kFat12, fat);
    EXPECT_EQ(fat, (std::vector<uint8_t>{0xF0, 0xFF, 0xFF, 0x03, 0x25, 0x00}));
    EXPECT_EQ(GetFatEntry(3, kFat12, fat), 0x002);
    EXPECT_EQ(GetFatEntry(2, kFat12, fat), 0x503);
}

// On a FAT12 volume the entry's high cluster word (offset 0x14) is no part
// of the cluster number: a directory whose high word holds 1 still starts
// at its low word's cluster and lists its files from there.
TEST(TreeEntries, HighClusterWordIsIgnoredOnFat12)
{
    FatVolume fd(FatFormat::Floppy1440());
    fd.mkdir("SUB").file("SUB/INNER.TXT", "inner");
    ASSERT_EQ(fd.firstCluster("SUB"), 2u);
    fd.poke(fd.entryOffset("SUB") + 0x14, {0x01, 0x00});

    FloppyTree rig(fd);
    ui::TreeItem root = rig.root();
    ASSERT_EQ(rig.expand(root), std::vector<std::string>{"SUB     .   "});
    ui::TreeItem sub = rig.child(root, "SUB     .   ");
    EXPECT_EQ(rig.port.tree.itemData(sub)->startCluster, 2u);
    EXPECT_EQ(rig.expand(sub), std::vector<std::string>{"INNER   .TXT"});
    EXPECT_TRUE(rig.port.messages.texts().empty());
}

// An entry whose first byte is 0 ends the directory: the entries stored
// after it are not listed, in the fixed root and in a cluster directory.
TEST(TreeEntries, EndMarkEndsTheListing)
{
    FatVolume fd(FatFormat::Floppy1440());
    fd.file("DIR/ONE.TXT", "a")
        .file("DIR/ENDS.TXT", "b")
        .file("DIR/LATER.TXT", "c")
        .file("ENDS.TXT", "2")
        .file("AFTER.TXT", "3");
    fd.poke(fd.entryOffset("DIR/ENDS.TXT"), {0x00});
    fd.poke(fd.entryOffset("ENDS.TXT"), {0x00});

    FloppyTree rig(fd);
    ui::TreeItem root = rig.root();
    ASSERT_EQ(rig.expand(root), std::vector<std::string>{"DIR     .   "});
    EXPECT_EQ(rig.expand(rig.child(root, "DIR     .   ")), std::vector<std::string>{"ONE     .TXT"});
    EXPECT_TRUE(rig.port.messages.texts().empty());
}
