// Boot records whose sizes claim more than their drive holds: the tree
// refuses the buffer for them with its allocation message before anything
// is allocated or read. The claims are a few megabytes, so that a missing
// size check would show as an allocation that succeeds and a read that
// fails, not as the same message by another way.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "imaging/imaging.h"
#include "support/image_drives.h"
#include "tools/program.h"
#include "tree/tree.h"
#include "ui/memory_port.h"

namespace quarnel {
namespace {

using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;
using BF = FatVolume::BootField;

// A floppy whose directory SUB takes two clusters (their numbers are low),
// with one file in the root.
FatVolume Floppy()
{
    FatVolume v(FatFormat::Floppy1440());
    v.file("README.TXT", "read me").file("SUB/INNER.TXT", "inner").fillDirectory("SUB", 16).file("SUB/LAST.TXT", "l");
    return v;
}

struct SizeCase {
    const char* name;
    std::function<DriveConfig()> drive;
    bool floppy;
    std::vector<std::string> path;  // expanded in turn, below the drive's root item
    const char* message;
};

std::vector<SizeCase> Cases()
{
    return {
        // A 32-bit FAT of 60,000 sectors (30 MB) on a disk of 48,195.
        {"Fat32FatBeyondTheDisk",
         [] {
             DiskBuilder disk(3 * DiskBuilder::kCylinder255x63);
             FatFormat f = FatFormat::Fat32(disk.cylinders(3) - 63);
             FatVolume v(f);
             v.file("FILE.TXT", "x").setBootField(BF::SectorsPerFat32, 60000);
             disk.primary(0x0B, 63, f.totalSectors, v);
             DriveConfig c = testkit::ImageDrive(disk.image(), false);
             c.heads = 255;
             c.sectorsPerTrack = 63;
             return c;
         },
         false, {"32-Bit FAT Disk", "Root Directory"}, "Fatal Error!  Not able to allocate a Buffer For FAT!"},
        // No FAT copies, so the root directory still lies at sector 19 where
        // the reserved sectors end, but 16,384 sectors (8 MB) per FAT on a
        // floppy of 2,880: SUB's FAT cannot be loaded.
        {"Fat12FatBeyondTheFloppy",
         [] {
             FatVolume v = Floppy();
             v.setBootField(BF::NumberOfFats, 0).setBootField(BF::ReservedSectors, 19);
             v.setBootField(BF::SectorsPerFat16, 16384);
             return testkit::MemoryDrive(v.bytes(), true);
         },
         true, {"Root Directory", "SUB     .   "}, "Fatal Error!  Not able to allocate a Buffer For FAT!"},
        // 64 sectors per cluster make SUB's two clusters 128 sectors, on an
        // image that ends after sector 99 (its FATs and root are whole).
        {"ChainBeyondTheTruncatedFloppy",
         [] {
             FatVolume v = Floppy();
             v.setBootField(BF::SectorsPerCluster, 64);
             imaging::Bytes bytes = v.bytes();
             bytes.resize(100 * 512);
             return testkit::MemoryDrive(bytes, true);
         },
         true, {"Root Directory", "SUB     .   "}, "Fatal Error! Not able to allocate a Buffer!"},
    };
}

class TreeSizeClaims : public ::testing::TestWithParam<std::tuple<Backend, int>> {};

TEST_P(TreeSizeClaims, AreRefusedWithTheAllocationMessage)
{
    auto [backend, index] = GetParam();
    SizeCase c = Cases()[static_cast<std::size_t>(index)];
    DriveTable table;
    (c.floppy ? table.floppies : table.disks).push_back(c.drive());
    table.backend = backend;
    table.biosLibraryPath = std::string(QUARNEL_BIN_DIR) + "/libdodo32.so";
    ui::MemoryPort port;
    Program program(port.port(), std::move(table));
    InitialiseDiskAccess(program.disk);

    ui::TreeItem at = port.tree.children(ui::kNoTreeItem).at(0);
    ASSERT_TRUE(ExpandTreeItem(program, at));
    for (const std::string& name : c.path) {
        ui::TreeItem next = ui::kNoTreeItem;
        for (ui::TreeItem child : port.tree.children(at))
            if (port.tree.text(child) == name) next = child;
        ASSERT_NE(next, ui::kNoTreeItem) << "no '" << name << "' in " << ::testing::PrintToString(port.tree.childTexts(at));
        at = next;
        ExpandTreeItem(program, at);
    }
    EXPECT_EQ(port.messages.texts(), std::vector<std::string>{c.message});
    EXPECT_TRUE(port.tree.children(at).empty());
    EXPECT_EQ(port.status.message(), "");
    CloseDiskAccess(program.disk);
}

INSTANTIATE_TEST_SUITE_P(Cases, TreeSizeClaims,
                         ::testing::Combine(::testing::Values(Backend::Device, Backend::Bios),
                                            ::testing::Range(0, int(Cases().size()))),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == Backend::Bios ? "bios_" : "device_") +
                                    Cases()[std::size_t(std::get<1>(info.param))].name;
                         });

}  // namespace
}  // namespace quarnel
