// A writer's fresh FAT (ReadFatCopy) comes from the second copy when the
// first cannot be read whole: the bytes it gives are FAT 2's, and it says so.
#include <gtest/gtest.h>

#include <vector>

#include "disk/disk_access.h"
#include "imaging/imaging.h"
#include "support/image_drives.h"
#include "tools/program.h"
#include "tree/fat.h"
#include "ui/memory_port.h"

using namespace quarnel;
using namespace quarnel::imaging;
using namespace quarnel::testkit;

TEST(FatCopyFallback, TheSecondCopyIsReadWhenTheFirstCannotBe)
{
    // Floppy: FAT 1 in sectors 1-9, FAT 2 in 10-18; they differ at entry 2.
    FatVolume fd(FatFormat::Floppy1440());
    fd.mkdir("Sub").file("Sub/FIRST.TXT", "").fillDirectory("Sub", 16).file("Sub/SECOND.TXT", "");
    fd.poke(512 + 3, {0xFF, 0xFF, 0xFF});
    ASSERT_NE(fd.fatEntry(2, 0), fd.fatEntry(2, 1));
    DriveTable table;
    table.floppies.push_back(MemoryDrive(fd.bytes(), true));
    table.floppies[0].badSectors.insert(5);  // one sector of FAT 1
    ui::MemoryPort port;
    Program program(port.port(), std::move(table));
    InitialiseDiskAccess(program.disk);

    DiskItem item;
    item.drive = 0;
    item.heads = 2;
    item.sectorsPerTrack = 18;
    item.reservedSectors = 1;
    item.fatSectors = 9;
    std::vector<uint8_t> fat(9 * 512, 0);
    EXPECT_EQ(ReadFatCopy(program.disk, item, fat.data()), 2u);
    const std::vector<uint8_t> image = fd.bytes();
    EXPECT_TRUE(std::equal(fat.begin(), fat.end(), image.begin() + 10 * 512));
    CloseDiskAccess(program.disk);
}
