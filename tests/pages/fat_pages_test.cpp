// The FAT-entry pages of 12, 16 and 32 bits.
#include "page_rig.h"

namespace quarnel::pagetest {
namespace {

using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;

DriveTable FloppyTable(const FatVolume& v, BadSectorSet bad = {})
{
    DriveTable t;
    t.floppies.push_back(testkit::ImageDrive(imaging::SectorImage::fromBytes(v.bytes()), true, "fd.img"));
    t.floppies[0].badSectors = std::move(bad);
    return t;
}

DriveTable VolumeDiskTable(const FatVolume& v, uint8_t type, DiskBuilder& disk)
{
    disk.primary(type, 63, v.format().totalSectors, v);
    DriveTable t;
    t.disks.push_back(testkit::ImageDrive(disk.image(), false, "hd.img"));
    return t;
}

TEST(PagesFat, FloppyFat12PageHas192RowsAndNamesEachCopysSector)
{
    FatVolume v(FatFormat::Floppy1440());
    v.fileOfSize("BIG.BIN", 3 * 512, 'b');
    Rig rig(FloppyTable(v));
    VolumeItems items(v, BootItem(0));
    ASSERT_EQ(items.fats.size(), 2u);

    rig.select(items.fats[0]);
    EXPECT_EQ(rig.pages().PageMode, PageFat12);
    std::vector<std::string> headers{"FAT Entry"};
    for (const char* h : {"000", "001", "002", "003", "004", "005", "006", "007", "008", "009", "00A", "00B",
                          "00C", "00D", "00E", "00F"})
        headers.push_back(h);
    EXPECT_EQ(rig.headers(), headers);
    EXPECT_EQ(rig.widths()[0], 100);
    EXPECT_EQ(rig.widths()[1], 35);
    ASSERT_EQ(rig.rows(), 192);
    EXPECT_EQ(rig.cell(191, 0), "00000BF0");
    EXPECT_EQ(rig.cell(191, 16), "000");  // entry 0xBFF, free
    // F0 FF FF 03 40 00: the media entry, the reserved entry, then 2 -> 3 -> 4 -> end.
    EXPECT_EQ(rig.row(0)[1], "FF0");
    EXPECT_EQ(rig.row(0)[2], "FFF");
    EXPECT_EQ(rig.row(0)[3], "003");
    EXPECT_EQ(rig.row(0)[4], "004");
    EXPECT_EQ(rig.row(0)[5], "FFF");
    EXPECT_EQ(rig.status.info(), "Current Sector Number: 1");
    EXPECT_EQ(rig.status.message(), "");
    EXPECT_EQ(rig.list.rows[5].data, 5u);  // 12-bit rows carry their number

    rig.select(items.fats[1]);
    EXPECT_EQ(rig.rows(), 192);
    EXPECT_EQ(rig.status.info(), "Current Sector Number: 10");
}

// A 12-bit copy whose sector count is not a multiple of 3: the last row's
// final entries lie past the loaded sectors and show empty.
TEST(PagesFat, Fat12EntryPastTheLoadedSectorsShowsEmpty)
{
    FatVolume v(FatFormat::Floppy1440());
    Rig rig(FloppyTable(v));
    VolumeItems items(v, BootItem(0));
    DiskItem seven = items.fats[0];
    seven.sectorCount = 7;  // 3584 bytes: entries up to 2388 whole, 2389 1/3 in all
    rig.select(seven);
    ASSERT_EQ(rig.rows(), 150);
    // Row 149 holds entries 2384..2399; 2388 is the last whole one.
    EXPECT_EQ(rig.cell(149, 0), "00000950");
    EXPECT_NE(rig.cell(149, 5), "");   // entry 2388: bytes 3582, 3583
    EXPECT_EQ(rig.cell(149, 6), "");   // entry 2389: byte 3583 and one past the end
    EXPECT_EQ(rig.cell(149, 16), "");
}

TEST(PagesFat, UnreadableFat12ShowsTheMessageAndNoRows)
{
    FatVolume v(FatFormat::Floppy1440());
    Rig rig(FloppyTable(v, {3}));
    VolumeItems items(v, BootItem(0));
    rig.select(items.fats[0]);
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"FAT not accessible!"});
    EXPECT_EQ(rig.headers().size(), 17u);
    EXPECT_EQ(rig.rows(), 0);
    EXPECT_EQ(rig.pages().PageMode, PageFat12);
}

TEST(PagesFat, Fat16PageOf256SectorsEndsWithRow0000FFF0)
{
    FatFormat f = FatFormat::Fat16(60000, 1);
    f.sectorsPerFat = 256;
    FatVolume v(f);
    v.file("A.TXT", "a");
    DiskBuilder disk(80000);
    Rig rig(VolumeDiskTable(v, 0x06, disk));
    VolumeItems items(v, BootItem(0x80, 63));
    rig.select(items.fats[0]);
    EXPECT_EQ(rig.pages().PageMode, PageFat16);
    EXPECT_EQ(rig.headers()[1], "0000");
    EXPECT_EQ(rig.headers()[16], "000F");
    EXPECT_EQ(rig.widths()[1], 40);
    ASSERT_EQ(rig.rows(), 4096);
    EXPECT_EQ(rig.cell(4095, 0), "0000FFF0");
    EXPECT_EQ(rig.list.rows[4095].data, 4095u * 32);  // the row's byte offset
    EXPECT_EQ(rig.cell(0, 1), "FFF8");
    EXPECT_EQ(rig.cell(0, 2), "FFFF");
    EXPECT_EQ(rig.cell(0, 3), "FFFF");  // A.TXT: one cluster
    EXPECT_EQ(rig.status.info(), "Current Sector Number: " + std::to_string(f.reservedSectors));
}

// A 16-bit copy that cannot be read whole is still shown, every row.
TEST(PagesFat, UnreadableFat16ShowsTheMessageAndAllRows)
{
    FatFormat f = FatFormat::Fat16(60000, 1);
    f.sectorsPerFat = 256;
    FatVolume v(f);
    DiskBuilder disk(80000);
    DriveTable t = VolumeDiskTable(v, 0x06, disk);
    t.disks[0].badSectors = {63u + f.reservedSectors + 10u};
    Rig rig(std::move(t));
    VolumeItems items(v, BootItem(0x80, 63));
    rig.select(items.fats[0]);
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"FAT not accessible!"});
    EXPECT_EQ(rig.rows(), 4096);
    EXPECT_EQ(rig.cell(0, 1), "FFF8");
    EXPECT_EQ(rig.cell(160, 1), "E5E5");  // sector 10 of the copy, unreadable
}

TEST(PagesFat, Fat32PageShowsTheLow28Bits)
{
    FatVolume v(FatFormat::Fat32(70000, 1));
    v.file("A.TXT", "a");
    // Entry 16 with its top nibble set: only the low 28 bits show.
    v.setFatEntry(16, 0xF0000005);
    DiskBuilder disk(80000);
    Rig rig(VolumeDiskTable(v, 0x0C, disk));
    VolumeItems items(v, BootItem(0x80, 63, kFat32));
    rig.select(items.fats[0]);
    EXPECT_EQ(rig.pages().PageMode, PageFat32);
    EXPECT_EQ(rig.headers()[1], "00000000");
    EXPECT_EQ(rig.headers()[16], "0000000F");
    EXPECT_EQ(rig.widths()[1], 75);
    ASSERT_EQ(rig.rows(), static_cast<int>(v.sectorsPerFat() * 8));
    EXPECT_EQ(rig.cell(0, 1), "0FFFFFF8");  // stored F8 FF FF 0F
    EXPECT_EQ(rig.cell(1, 0), "00000010");
    EXPECT_EQ(rig.cell(1, 1), "00000005");
    EXPECT_EQ(rig.list.rows[1].data, 64u);
}

TEST(PagesFat, Fat32EntryStoredAsF8FFFFFFShows0FFFFFF8)
{
    FatVolume v(FatFormat::Fat32(70000, 1));
    v.poke(uint64_t(v.fatStart()) * 512, {0xF8, 0xFF, 0xFF, 0xFF});
    DiskBuilder disk(80000);
    Rig rig(VolumeDiskTable(v, 0x0C, disk));
    VolumeItems items(v, BootItem(0x80, 63, kFat32));
    rig.select(items.fats[0]);
    EXPECT_EQ(rig.cell(0, 1), "0FFFFFF8");
}

}  // namespace
}  // namespace quarnel::pagetest
