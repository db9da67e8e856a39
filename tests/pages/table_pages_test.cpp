// The partition-table and boot-record pages on both back-ends.
#include "page_rig.h"

namespace quarnel::pagetest {
namespace {

using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;

// The parameter is the back-end handed to the Rig, so a TEST_P body runs once for Device and once
// for Bios. Where the two differ in wording, the test picks the expected text by GetParam().
class PagesTables : public ::testing::TestWithParam<Backend> {};
INSTANTIATE_TEST_SUITE_P(Backends, PagesTables, ::testing::Values(Backend::Device, Backend::Bios), BackendName);

// The table holds one hard disk, served from the builder's image in memory; the false marks it as
// not a floppy.
DriveTable DiskTable(const DiskBuilder& disk)
{
    DriveTable t;
    t.disks.push_back(testkit::ImageDrive(disk.image(), false, "hd.img"));
    return t;
}

// Entry 1 of a partition table as its ten rows show it.
std::vector<std::vector<std::string>> EntryRows(Rig& rig, int entry)
{
    std::vector<std::vector<std::string>> out;
    // Entries count from 1: entry 2 covers rows 10 to 19. Callers check the row count first, since
    // entry 4 reads up to row 39.
    for (int r = 10 * (entry - 1); r < 10 * entry; ++r) out.push_back(rig.row(r));
    return out;
}

TEST_P(PagesTables, PartitionTableShowsTenRowsPerEntryWithTheBytesAsStored)
{
    // 400 cylinders leave room for the second partition, which starts in cylinder 300 and is 50
    // cylinders long.
    DiskBuilder disk(400 * DiskBuilder::kCylinder255x63);
    // Entry 1: an active FAT32 (LBA) partition; entry 2 starts at cylinder
    // 300, head 1, sector 1, which is stored as cylinder byte 0x2C, sector byte 0x41.
    disk.primary(0x0C, 63, 100 * DiskBuilder::kCylinder255x63 - 63, true);
    // Sector numbers on a track count from 1, so sector 1 adds nothing: (300 x 255 + 1) x 63 =
    // 4,819,563.
    uint32_t at300 = (300u * 255 + 1) * 63;
    // Slots count from 0 here, so slot 1 is the page's entry 2.
    disk.setSlot(0, 1, imaging::PartitionSlot{0, 0x06, at300, 50 * DiskBuilder::kCylinder255x63}, at300);
    Rig rig(DiskTable(disk), GetParam());
    rig.select(HardDiskItem());

    EXPECT_EQ(rig.headers(), (std::vector<std::string>{"Partition", "Field", "Value"}));
    EXPECT_EQ(rig.widths(), (std::vector<int>{100, 200, 200}));
    ASSERT_EQ(rig.rows(), 40);
    EXPECT_TRUE(rig.texts().empty());
    // The table is shown as fields, not as a sector dump, so no page mode is set.
    EXPECT_EQ(rig.pages().PageMode, PageNone);

    auto first = EntryRows(rig, 1);
    EXPECT_EQ(first[0], (std::vector<std::string>{"1", "Boot Indicator", "Bootable"}));
    EXPECT_EQ(first[4], (std::vector<std::string>{"", "System Indicator", "12"}));
    // The partition starts at 63 and ends with the hundredth cylinder: 100 x 16,065 - 63 =
    // 1,606,437 sectors. The page lists this count before the start sector, the reverse of their
    // order on disk.
    EXPECT_EQ(first[8], (std::vector<std::string>{"", "Number of Sectors", std::to_string(100 * 255 * 63 - 63)}));
    EXPECT_EQ(first[9], (std::vector<std::string>{"", "Relative Sectors", "63"}));

    auto second = EntryRows(rig, 2);
    const char* fields[10] = {"Boot Indicator", "Cylinder",      "Head",        "Sector",
                              "System Indicator", "Ending Cylinder", "Ending Head", "Ending Sector",
                              "Number of Sectors", "Relative Sectors"};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(second[i][1], fields[i]);
    EXPECT_EQ(second[0][0], "2");
    EXPECT_EQ(second[0][2], "Non-Bootable");
    // Cylinder 300 is 0x12C. Its low byte 0x2C shows as 44; its two high bits sit at the top of
    // the sector byte, 0x40 | 1 = 0x41, which shows as 65. The page must not join them back into
    // 300 and 1.
    EXPECT_EQ(second[1][2], "44");
    EXPECT_EQ(second[2][2], "1");
    EXPECT_EQ(second[3][2], "65");
    EXPECT_EQ(second[4][2], "6");

    // An empty slot: Non-Bootable and zeros.
    auto fourth = EntryRows(rig, 4);
    EXPECT_EQ(fourth[0], (std::vector<std::string>{"4", "Boot Indicator", "Non-Bootable"}));
    // Starts at row 1 because row 0 shows the boot indicator as words, not as a number.
    for (int i = 1; i < 10; ++i) EXPECT_EQ(fourth[i][2], "0") << fields[i];
}

TEST_P(PagesTables, FloppyBootRecordShowsItsThirteenFields)
{
    FatVolume v(FatFormat::Floppy1440());
    DriveTable t;
    t.floppies.push_back(testkit::ImageDrive(imaging::SectorImage::fromBytes(v.bytes()), true, "fd.img"));
    Rig rig(std::move(t), GetParam());
    rig.select(BootItem(0));
    EXPECT_EQ(rig.headers(), (std::vector<std::string>{"Field", "Value"}));
    EXPECT_EQ(rig.widths(), (std::vector<int>{200, 200}));
    // Total Tracks is not stored in a boot record; it is worked out as total sectors / (heads x
    // sectors per track), here 2880 / (2 x 18) = 80.
    std::vector<std::vector<std::string>> expected = {
        {"OEM Name", "MSWIN4.1"},
        {"Bytes Per Sector", "512"},
        {"Sectors Per Cluster", "1"},
        {"Reserved Sectors", "1"},
        {"Number of FATs", "2"},
        {"Number of Root Directory Entries", "224"},
        {"Media Descriptor Byte", "0xF0"},
        {"Sectors Per FAT", "9"},
        {"Sectors Per Track", "18"},
        {"Number of Heads", "2"},
        {"Number of Hidden Sectors", "0"},
        {"Total Tracks", "80"},
        {"Total Sectors", "2880"},
    };
    // Must stop the test on a mismatch, as the loop below indexes both the page and the 13
    // expected rows.
    ASSERT_EQ(rig.rows(), 13);
    for (int r = 0; r < 13; ++r) EXPECT_EQ(rig.row(r), expected[static_cast<std::size_t>(r)]);
    EXPECT_EQ(rig.pages().PageMode, PageNone);
    EXPECT_EQ(rig.status.message(), "");
}

TEST_P(PagesTables, Fat32BootRecordTakesTheWideFields)
{
    DiskBuilder disk(80000);
    FatFormat f = FatFormat::Fat32(70000);
    // Matches the partition's start at 63 below, and row 10 is expected to show it.
    f.hiddenSectors = 63;
    FatVolume c(f);
    disk.primary(0x0C, 63, c.format().totalSectors, c, true);
    Rig rig(DiskTable(disk), GetParam());
    rig.select(BootItem(0x80, 63, kFat32));
    ASSERT_EQ(rig.rows(), 23);  // the thirteen, then the FAT32 rows
    // FAT32 leaves the 16-bit sectors-per-FAT field at zero, so a page reading that one would show
    // 0 here.
    EXPECT_EQ(rig.cell(7, 1), std::to_string(c.sectorsPerFat()));
    // 70,000 does not fit in 16 bits, so this value has to come from the 32-bit total.
    EXPECT_EQ(rig.cell(12, 1), std::to_string(c.format().totalSectors));
    EXPECT_EQ(rig.cell(10, 1), "63");
    // Whole cylinders of 255 x 63 sectors; the remainder is dropped: 70,000 / 16,065 gives 4.
    EXPECT_EQ(rig.cell(11, 1), std::to_string(c.format().totalSectors / (255 * 63)));
}

// Damaged boot sectors: an OEM name without a zero shows 8 characters; a
// name ending early stops at its zero; no heads or sectors per track leaves
// Total Tracks empty instead of dividing by zero.
TEST_P(PagesTables, DamagedBootSectorFieldsShowWithoutFailing)
{
    struct Case {
        const char* what;
        imaging::Bytes oem;
        uint16_t heads, sectorsPerTrack;
        const char* oemText;
        const char* tracks;
    } cases[] = {
        {"eight characters", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}, 2, 18, "ABCDEFGH", "80"},
        {"early zero", {'D', 'O', 'S', 0, 'X', 'X', 'X', 'X'}, 2, 18, "DOS", "80"},
        {"no heads", {'Z', 'E', 'R', 'O', ' ', ' ', ' ', ' '}, 0, 18, "ZERO    ", ""},
        {"no sectors per track", {'Z', 'E', 'R', 'O', ' ', ' ', ' ', ' '}, 2, 0, "ZERO    ", ""},
    };
    for (const Case& c : cases) {
        FatVolume v(FatFormat::Floppy1440());
        // The OEM name fills bytes 3 to 10 of the boot sector, with the bytes-per-sector field
        // right behind it. A name without a zero must therefore be cut at eight characters, or
        // that field would run into the text.
        v.poke(3, c.oem);
        v.setBootField(FatVolume::BootField::Heads, c.heads);
        v.setBootField(FatVolume::BootField::SectorsPerTrack, c.sectorsPerTrack);
        DriveTable t;
        t.floppies.push_back(testkit::ImageDrive(imaging::SectorImage::fromBytes(v.bytes()), true, "fd.img"));
        // The BIOS back-end needs a geometry to address the floppy by: the
        // image's size gives it.
        Rig rig(std::move(t), GetParam());
        rig.select(BootItem(0));
        ASSERT_EQ(rig.rows(), 13) << c.what;
        EXPECT_EQ(rig.cell(0, 1), c.oemText) << c.what;
        // A zero divisor blanks this one value; the page still has its 13 rows.
        EXPECT_EQ(rig.cell(11, 1), c.tracks) << c.what;
    }
}

TEST_P(PagesTables, UnreadableSectorZeroShowsTheColumnsAndTheBackEndsMessage)
{
    DiskBuilder disk(20 * DiskBuilder::kCylinder255x63);
    disk.primary(0x06, 63, 10 * DiskBuilder::kCylinder255x63);
    DriveTable t = DiskTable(disk);
    // Sector 0 holds the partition table and sector 63 the boot record, so one drive table serves
    // both blocks. Each block builds its own Rig, which keeps the first message out of the second
    // check.
    t.disks[0].badSectors = {0, 63};
    bool bios = GetParam() == Backend::Bios;
    {
        Rig rig(t, GetParam());
        rig.select(HardDiskItem());
        // The columns are in place although the read failed, and no row follows them.
        EXPECT_EQ(rig.headers().size(), 3u);
        EXPECT_EQ(rig.rows(), 0);
        EXPECT_EQ(rig.texts(), std::vector<std::string>{bios ? "Partition Table inaccessible!"
                                                             : "Partition Table not accessible!"});
    }
    {
        Rig rig(t, GetParam());
        rig.select(BootItem(0x80, 63));
        EXPECT_EQ(rig.headers().size(), 2u);
        EXPECT_EQ(rig.rows(), 0);
        EXPECT_EQ(rig.texts(),
                  std::vector<std::string>{bios ? "Boot Record inaccessible!" : "Boot Record not accessible!"});
    }
}

// A floppy whose volume cannot be opened again stops the page silently.
TEST(PagesTablesDevice, FloppyThatCannotBeReopenedStopsWithoutAMessage)
{
    FatVolume v(FatFormat::Floppy1440());
    auto image = imaging::SectorImage::fromBytes(v.bytes());
    auto gone = std::make_shared<bool>(false);
    DriveConfig c = testkit::ImageDrive(image, true, "fd.img");
    auto inner = c.opener;
    c.opener = [inner, gone]() -> Result<std::unique_ptr<BlockDevice>> {
        if (*gone) return std::unique_ptr<BlockDevice>();  // the disk was taken out after start-up
        return inner();
    };
    DriveTable t;
    t.floppies.push_back(c);
    Rig rig(std::move(t));
    *gone = true;
    rig.select(BootItem(0));
    EXPECT_EQ(rig.headers().size(), 2u);
    EXPECT_EQ(rig.rows(), 0);
    EXPECT_TRUE(rig.texts().empty());
}

}  // namespace
}  // namespace quarnel::pagetest
