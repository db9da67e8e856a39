// Tools on volumes whose boot record claims a FAT larger than the drive:
// refused with the tool's FAT message before the FAT is allocated or read.
#include <gtest/gtest.h>

#include "imaging/imaging.h"
#include "pages/pages.h"
#include "tool_fixture.h"
#include "tools/backup.h"
#include "tools/undelete.h"
#include "tree/tree.h"

namespace quarnel {
namespace {

using imaging::FatFormat;
using imaging::FatVolume;
using BF = FatVolume::BootField;

class UndeleteSizeClaims : public ::testing::TestWithParam<Backend> {};
INSTANTIATE_TEST_SUITE_P(Backends, UndeleteSizeClaims, ::testing::Values(Backend::Device, Backend::Bios),
                         [](const auto& info) { return info.param == Backend::Bios ? "bios" : "device"; });

// No FAT copies and 19 reserved sectors keep the root directory at sector
// 19, where it is, while the boot record gives 16,384 sectors (8 MB) per
// FAT on a floppy of 2,880.
TEST_P(UndeleteSizeClaims, AFatLargerThanTheDriveIsNeitherAllocatedNorRead)
{
    FatVolume v(FatFormat::Floppy1440());
    v.file("KEEP.TXT", "kept").file("GONE.TXT", "bye").remove("GONE.TXT");
    v.setBootField(BF::NumberOfFats, 0).setBootField(BF::ReservedSectors, 19);
    v.setBootField(BF::SectorsPerFat16, 16384);
    auto slot = std::make_shared<test::Slot>();
    slot->inserted = std::make_shared<test::Disk>(0);
    slot->inserted->bytes = v.bytes();
    DriveTable table;
    table.floppies.push_back(test::SlotDrive(slot, true));
    test::ToolProgram tp(std::move(table), GetParam());
    Program& program = *tp.program;

    DiskItem root = *tp.port.tree.itemData(test::FindTreeItem(program, tp.port.tree, {"Floppy Disk 1", "Root Directory"}));
    ASSERT_EQ(root.fatSectors, 16384u);
    SelectionChanged(program, &root);
    ASSERT_EQ(program.pages.PageMode, PageDirectory);
    ASSERT_TRUE(tp.texts().empty()) << tp.texts().front();
    int gone = -1;
    for (std::size_t i = 0; i < program.pages.DirectoryRows.size(); ++i)
        if (std::string(program.pages.DirectoryRows[i].name, 12) == "\xE5ONE    .TXT") gone = static_cast<int>(i);
    ASSERT_GE(gone, 0);

    tp.port.list.selectRow(gone);
    test::Disk& disk = *slot->inserted;
    disk.log.clear();
    imaging::Bytes before = disk.bytes;
    EXPECT_FALSE(Undelete(program));
    EXPECT_EQ(tp.texts(), std::vector<std::string>{"FATs cannot be read successfully!"});
    EXPECT_TRUE(disk.log.empty()) << disk.log.size() << " transfers, the first of "
                                  << disk.log.front().count << " sectors at " << disk.log.front().lba;
    EXPECT_EQ(disk.bytes, before);
}

// The backup floppy's boot record gives 16,384 sectors per FAT on a floppy
// of 2,880: refused having read only its boot sector, nothing written. (A
// run past the floppy's cylinders is never asked of it either, so the size
// check itself shows only in the memory not taken.)
TEST(BackupSizeClaims, ABackupFloppyFatLargerThanTheFloppyIsRefusedAfterItsBootSector)
{
    FatVolume c(FatFormat::Fat16(60000, 2));
    c.file("A.TXT", "alpha");
    imaging::DiskBuilder builder(5 * imaging::DiskBuilder::kCylinder255x63);
    builder.primary(0x06, 63, c.format().totalSectors, c);
    FatVolume fd(FatFormat::Floppy1440());
    fd.setBootField(BF::SectorsPerFat16, 16384);

    auto floppySlot = std::make_shared<test::Slot>(), diskSlot = std::make_shared<test::Slot>();
    floppySlot->inserted = std::make_shared<test::Disk>(0);
    floppySlot->inserted->bytes = fd.bytes();
    diskSlot->inserted = std::make_shared<test::Disk>(0);
    diskSlot->inserted->bytes = builder.bytes();
    DriveTable table;
    table.floppies.push_back(test::SlotDrive(floppySlot, true));
    table.disks.push_back(test::SlotDrive(diskSlot, false, 255, 63));
    test::ToolProgram tp(std::move(table), Backend::Bios);
    test::Disk& floppy = *floppySlot->inserted;
    floppy.log.clear();
    imaging::Bytes before = floppy.bytes;

    BackupDialogOpen(*tp.program, tp.dialog);
    EXPECT_FALSE(BackupClicked(*tp.program, tp.dialog));
    EXPECT_EQ(tp.texts(), std::vector<std::string>{"Floppy disk FAT not accessible!"});
    ASSERT_EQ(floppy.log.size(), 1u);
    EXPECT_EQ(floppy.log[0].lba, 0u);
    EXPECT_EQ(floppy.log[0].count, 1u);
    EXPECT_EQ(floppy.bytes, before);
}

}  // namespace
}  // namespace quarnel
