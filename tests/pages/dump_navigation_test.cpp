// The hex-dump pages, Previous and Next, the row refresh and Go to a Sector.
#include "page_rig.h"

namespace quarnel::pagetest {
namespace {

using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;

// A hard disk with one FAT16 partition at sector 63 (4 sectors per cluster)
// holding a file of three clusters, a file of one cluster, an empty file and
// a sub-directory.
FatVolume DiskVolume()
{
    FatVolume v(FatFormat::Fat16(40000, 4));
    // A cluster is 4 sectors of 512 bytes, 2048 in all, so this length fills exactly three
    // clusters.
    imaging::Bytes big(3 * 2048);
    // Each 16-byte row is filled with the low byte of its row number, so a cell tells where it
    // came from: offset 0x830 holds 0x83. The pattern repeats after 4096 bytes, so the first and
    // third clusters look alike.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i / 16);
    v.file("BIG.BIN", big).file("ONE.TXT", "one").file("EMPTY.TXT", "").mkdir("SUB");
    return v;
}

struct DiskImage {
    // volume is declared further down but has its initialiser run before this body, so it is
    // complete when the partition is built from it.
    DiskImage()
    {
        imaging::DiskBuilder disk(50000);
        disk.primary(0x06, 63, 40000, volume);
        image = disk.image();
    }
    // Bad sectors are numbered from the start of the disk, so a sector inside the partition needs
    // 63 added before it goes into the set.
    DriveTable table(BadSectorSet bad, bool readOnly) const
    {
        DriveTable t;
        t.disks.push_back(testkit::ImageDrive(image, false, "hd.img", readOnly));
        t.disks[0].badSectors = std::move(bad);
        return t;
    }
    FatVolume volume = DiskVolume();
    std::shared_ptr<imaging::SectorImage> image;
};

// The order of the bases matters: DiskImage is built first, because the call to table() that feeds
// Rig reads its image. items comes after both and uses volume.
struct DiskRig : DiskImage, Rig {
    explicit DiskRig(Backend backend = Backend::Device, BadSectorSet bad = {}, bool readOnly = false)
        : DiskImage(), Rig(table(std::move(bad), readOnly), backend), items(volume, BootItem(0x80, 63)) {}
    DiskItem file(const char* name) const { return items.entry(volume, name); }
    // Takes a sector number counted from the start of the disk, while items and the status text
    // count from the start of the partition; callers add 63 to go from one to the other.
    imaging::Bytes sector(uint64_t lba) const { return image->readBytes(lba, 1); }
    VolumeItems items;
};

// Formats the 16 bytes at from in the form hexRow() returns, two capital digits each with single
// blanks between. The caller must leave at least 16 bytes after from, since the length is not
// checked.
std::string HexOf(const imaging::Bytes& bytes, std::size_t from)
{
    std::string out;
    char text[4];
    for (std::size_t i = from; i < from + 16; ++i) {
        std::snprintf(text, sizeof text, "%02X", bytes[i]);
        // The std::string around text makes this a string concatenation; two plain character
        // pointers could not be added.
        out += (i > from ? " " : "") + std::string(text);
    }
    return out;
}

class PagesDump : public ::testing::TestWithParam<Backend> {};
INSTANTIATE_TEST_SUITE_P(Backends, PagesDump, ::testing::Values(Backend::Device, Backend::Bios), BackendName);

TEST_P(PagesDump, HardDiskSectorPageShowsThePartitionTableSector)
{
    DiskRig rig(GetParam());
    rig.modes(true, false);
    rig.select(HardDiskItem());
    EXPECT_EQ(rig.pages().PageMode, PageSector);
    // One offset column, 16 hex columns (1 to 16), an empty separator (17) and 16 character
    // columns (18 to 33). Byte b of a row is therefore in columns 1 + b and 18 + b.
    ASSERT_EQ(rig.headers().size(), 34u);
    EXPECT_EQ(rig.headers()[0], "Offset");
    EXPECT_EQ(rig.headers()[1], "00");
    EXPECT_EQ(rig.headers()[16], "0F");
    EXPECT_EQ(rig.headers()[17], "");
    EXPECT_EQ(rig.headers()[18], "0");
    EXPECT_EQ(rig.headers()[33], "F");
    std::vector<int> widths = rig.widths();
    EXPECT_EQ(widths[0], 100);
    EXPECT_EQ(widths[1], 30);
    EXPECT_EQ(widths[17], 15);
    EXPECT_EQ(widths[18], 20);
    ASSERT_EQ(rig.rows(), 32);
    EXPECT_EQ(rig.status.info(), "Current Sector Number: 0");
    // Row 31 starts at 31 * 16 = 0x1F0, so columns 15 and 16 hold bytes 0x1FE and 0x1FF, the
    // signature that ends the sector.
    EXPECT_EQ(rig.cell(31, 15), "55");
    EXPECT_EQ(rig.cell(31, 16), "AA");
    EXPECT_EQ(rig.cell(31, 0), "000001F0");
    imaging::Bytes mbr = rig.sector(0);
    for (int r = 0; r < 32; ++r) EXPECT_EQ(rig.hexRow(r), HexOf(mbr, static_cast<std::size_t>(r) * 16)) << r;
    EXPECT_FALSE(rig.pages().NextAllowed);
    EXPECT_FALSE(rig.pages().PreviousAllowed);
}

TEST_P(PagesDump, CharacterColumnsShowTheBytesAndNothingForZero)
{
    DiskRig rig(GetParam());
    rig.modes(true, false);
    rig.select(rig.items.boot);
    // Bytes 3..10 of the boot sector are the OEM name.
    EXPECT_EQ(rig.cell(0, 18), "\xEB");
    // Byte 3 is in character column 18 + 3 = 21, and byte 10 in column 28.
    EXPECT_EQ(rig.cell(0, 21), "M");
    EXPECT_EQ(rig.cell(0, 28), "1");
    // A byte above 0x7F is passed on unchanged as a single character, not replaced by a dot or a
    // blank.
    EXPECT_EQ(rig.cell(31, 33), "\xAA");
    EXPECT_EQ(rig.cell(31, 17), "");
    int zeroRow = 20;  // boot code area, zero in a made volume
    EXPECT_EQ(rig.cell(zeroRow, 1), "00");
    EXPECT_EQ(rig.cell(zeroRow, 18), "");
}

// Stepping a sector page, a cluster page and a one-cluster file: the flags
// after each step, the offsets, the status text and the row refresh.
TEST_P(PagesDump, SectorPageStepsThroughTheFatCopy)
{
    DiskRig rig(GetParam());
    rig.modes(true, false);
    DiskItem fat = rig.items.fats[0];
    rig.select(fat);
    uint32_t n = fat.sectorCount;
    // With three sectors or more there is a page in the middle, where both steps have to be
    // allowed.
    ASSERT_GT(n, 2u);
    EXPECT_TRUE(rig.pages().NextAllowed);
    EXPECT_FALSE(rig.pages().PreviousAllowed);
    EXPECT_EQ(rig.cell(0, 0), "00000000");

    // Drops what the selection recorded, so that the comparison below sees the refresh of this one
    // step.
    rig.list.refreshed.clear();
    NextPage(rig.p());
    EXPECT_EQ(rig.pages().PageIndex, 1u);
    EXPECT_TRUE(rig.pages().PreviousAllowed);
    // Offsets run on through the item instead of starting again on every page: page 1 starts at 1
    // * 512 = 0x200, and its last row at 0x200 + 0x1F0 = 0x3F0.
    EXPECT_EQ(rig.cell(0, 0), "00000200");
    EXPECT_EQ(rig.cell(31, 0), "000003F0");
    EXPECT_EQ(rig.status.info(), "Current Sector Number: " + std::to_string(fat.relativeSector + 1));
    // The status line shows the sector within the partition; the image needs the one on the disk,
    // hence the 63.
    EXPECT_EQ(rig.hexRow(0), HexOf(rig.sector(63 + fat.relativeSector + 1), 0));
    EXPECT_EQ(rig.list.refreshed, (std::vector<std::pair<int, int>>{{0, 31}}));
    EXPECT_TRUE(rig.list.selectedRows().empty());
    EXPECT_EQ(rig.status.message(), "");

    while (rig.pages().NextAllowed) NextPage(rig.p());
    EXPECT_EQ(rig.pages().PageIndex, n - 1);
    NextPage(rig.p());  // disabled: nothing moves
    EXPECT_EQ(rig.pages().PageIndex, n - 1);
    while (rig.pages().PreviousAllowed) PreviousPage(rig.p());
    EXPECT_EQ(rig.pages().PageIndex, 0u);
    EXPECT_TRUE(rig.pages().NextAllowed);
    // Steps in this mode keep PageSector, whereas a step under Raw Sector Dumping stores
    // PageRawSector.
    EXPECT_EQ(rig.pages().PageMode, PageSector);
    EXPECT_TRUE(rig.texts().empty());
}

TEST_P(PagesDump, ClusterPageStepsAlongTheChain)
{
    DiskRig rig(GetParam());
    DiskItem big = rig.file("BIG.BIN");
    rig.select(big);
    ASSERT_EQ(rig.pages().PageMode, PageCluster);
    EXPECT_EQ(rig.pages().PageSectorsPerCluster, 4u);
    EXPECT_EQ(rig.widths()[0], 85);  // a file's cluster page
    // Four sectors of 32 rows each.
    ASSERT_EQ(rig.rows(), 128);
    std::vector<uint32_t> chain = rig.volume.clusters("BIG.BIN");
    ASSERT_EQ(chain.size(), 3u);
    // The whole chain is known as soon as the file is selected, so Next and Previous can move by
    // an index into it.
    EXPECT_EQ(rig.pages().ClusterChain, chain);
    char text[96];
    // Cluster numbers start at 2, so cluster n begins (n - 2) * 4 sectors after dataStart; cluster
    // 3, for example, would be at dataStart + 4.
    std::snprintf(text, sizeof text, "Current Cluster Number: 0x%08X, Current Sector Number: %u", chain[0],
                  rig.items.dataStart + (chain[0] - 2) * 4);
    EXPECT_EQ(rig.status.info(), text);
    EXPECT_TRUE(rig.pages().NextAllowed);

    NextPage(rig.p());
    // Row 3 of the second cluster of a volume with 4 sectors per cluster.
    EXPECT_EQ(rig.cell(3, 0), "00000830");
    EXPECT_EQ(rig.cell(3, 1), "83");  // byte 0x830 of the file is 0x830 / 16
    std::snprintf(text, sizeof text, "Current Cluster Number: 0x%08X, Current Sector Number: %u", chain[1],
                  rig.items.dataStart + (chain[1] - 2) * 4);
    EXPECT_EQ(rig.status.info(), text);
    // back() is needed because the list was not cleared after the selection and may hold older
    // entries. A cluster page refreshes rows 0 to 127.
    EXPECT_EQ(rig.list.refreshed.back(), (std::pair<int, int>{0, 127}));
    EXPECT_TRUE(rig.pages().NextAllowed);
    EXPECT_TRUE(rig.pages().PreviousAllowed);
    NextPage(rig.p());
    EXPECT_FALSE(rig.pages().NextAllowed);
    PreviousPage(rig.p());
    PreviousPage(rig.p());
    EXPECT_FALSE(rig.pages().PreviousAllowed);
    EXPECT_EQ(rig.cell(0, 0), "00000000");
}

TEST_P(PagesDump, OneClusterFileHasNeitherStepAndAnEmptyFileNoRows)
{
    DiskRig rig(GetParam());
    DiskItem one = rig.file("ONE.TXT");
    rig.select(one);
    EXPECT_EQ(rig.pages().PageMode, PageCluster);
    EXPECT_FALSE(rig.pages().NextAllowed);
    EXPECT_FALSE(rig.pages().PreviousAllowed);
    char text[96];
    // A file item carries the start of the data area in relativeSector, not the sector of the file
    // itself; the cluster still has to be added to it.
    std::snprintf(text, sizeof text, "Current Cluster Number: 0x%08X, Current Sector Number: %u", one.startCluster,
                  one.relativeSector + (one.startCluster - 2) * 4);
    EXPECT_EQ(rig.status.info(), text);

    // An empty file has no cluster to show. The columns are set up all the same, but the mode
    // stays PageNone, without an error message.
    rig.select(rig.file("EMPTY.TXT"));
    EXPECT_EQ(rig.headers().size(), 34u);
    EXPECT_EQ(rig.rows(), 0);
    EXPECT_TRUE(rig.texts().empty());
    EXPECT_EQ(rig.pages().PageMode, PageNone);
}

TEST_P(PagesDump, DirectoryClusterPageHasTheWideOffsetColumn)
{
    DiskRig rig(GetParam());
    rig.modes(true, false);
    // 0x10 is the FAT attribute bit of a directory. With Sector/Cluster Dumping on, the directory
    // is dumped by cluster instead of listed, and its offset column is 100 wide where a file has
    // 85.
    rig.select(rig.items.entry(rig.volume, "SUB", 0x10));
    EXPECT_EQ(rig.pages().PageMode, PageCluster);
    EXPECT_EQ(rig.widths()[0], 100);
    EXPECT_EQ(rig.rows(), 128);
    EXPECT_EQ(rig.cell(0, 18), ".");  // the "." entry
}

// A sector that cannot be read is stepped onto all the same.
TEST_P(PagesDump, UnreadableSectorIsSteppedOntoAndOver)
{
    // A throwaway rig finds out where the FAT copy lies, because the bad sectors must be known
    // when the real rig is constructed. Both build the same volume, so the position holds for the
    // second one.
    DiskItem fat = DiskRig(GetParam()).items.fats[0];
    DiskRig rig(GetParam(), {63 + fat.relativeSector + 1});
    rig.modes(true, false);
    rig.select(fat);
    NextPage(rig.p());
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Sector not accessible!"});
    // The message does not stop the step: the index, the status line and the offsets already
    // belong to the sector that failed, so a further Next gets past it.
    EXPECT_EQ(rig.pages().PageIndex, 1u);
    EXPECT_EQ(rig.status.info(), "Current Sector Number: " + std::to_string(fat.relativeSector + 1));
    EXPECT_EQ(rig.cell(0, 0), "00000200");
    NextPage(rig.p());
    EXPECT_EQ(rig.pages().PageIndex, 2u);
    EXPECT_EQ(rig.hexRow(0), HexOf(rig.sector(63 + fat.relativeSector + 2), 0));
}

TEST_P(PagesDump, UnreadableClusterIsShownWithWhatTheReadLeft)
{
    FatVolume v = DiskVolume();
    uint32_t second = v.clusters("BIG.BIN")[1];
    // clusterSector() gives the first sector of the cluster within the volume; adding 1 marks its
    // second sector bad, and adding 63 turns that into a disk sector.
    DiskRig rig(GetParam(), {63 + v.clusterSector(second) + 1});
    rig.select(rig.file("BIG.BIN"));
    NextPage(rig.p());
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Cluster not accessible!"});
    EXPECT_EQ(rig.pages().PageIndex, 1u);
    EXPECT_EQ(rig.cell(0, 1), "80");      // sector 0 of the cluster was read
    // Row 32 is the first row of the second sector. Byte 0xA00 of the file is 0xA0, so the E5
    // shown here cannot have come from the disk.
    EXPECT_EQ(rig.cell(32, 1), "E5");     // sector 1 could not be
}

// Go to a Sector: every limit and its message, on a FAT item with Raw
// Sector Dumping on, where the whole rest of the volume can be reached.
TEST(PagesGoto, EveryLimitAndItsMessage)
{
    DiskRig rig;
    DiskItem fat = rig.items.fats[0];
    uint32_t s = fat.relativeSector, v = fat.totalSectors;
    rig.modes(false, true);
    rig.select(fat);
    // Raw Sector Dumping widens the page item from the FAT copy to the rest of the volume, which
    // is the range that Go to a Sector accepts.
    ASSERT_EQ(rig.pages().PageItem.sectorCount, v - s);

    std::vector<uint32_t> opened;
    // Makes a substitute for the dialog: it notes the sector it was opened with and returns n. It
    // holds opened by reference and n by value, so one helper serves all the calls.
    auto answer = [&](std::optional<uint32_t> n) {
        return [&opened, n](uint32_t first) {
            opened.push_back(first);
            return n;
        };
    };
    // Kept in a named string because the table below stores only its c_str() pointer.
    std::string below = "Sector number is below the current selected item of " + std::to_string(s);
    // The rows run in this order on one rig, so each starts from the page the row before left. The
    // refusals and Cancel come first and must leave index 0; then s + 5 gives index 5, v - 1 the
    // last page, and s goes back to the first. Sectors count from 0, so v itself, 40000, is
    // already one too many.
    struct Case {
        std::optional<uint32_t> target;
        const char* message;  // "" for none
        uint32_t index;       // PageIndex afterwards
        bool previous, next;
    } cases[] = {
        {v, "Going to sector cannot exceed the maximum of 39999 Sectors", 0, false, true},
        {s - 1, below.c_str(), 0, false, true},
        {std::nullopt, "", 0, false, true},  // Cancel
        {s + 5, "", 5, true, true},
        {v - 1, "", v - 1 - s, true, false},
        {s, "", 0, false, true},
    };
    for (const Case& c : cases) {
        rig.messages.shown.clear();
        GotoSectorCommand(rig.p(), answer(c.target));
        std::vector<std::string> expected;
        if (*c.message) expected.push_back(c.message);
        EXPECT_EQ(rig.texts(), expected);
        EXPECT_EQ(rig.pages().PageIndex, c.index);
        EXPECT_EQ(rig.pages().PreviousAllowed, c.previous);
        EXPECT_EQ(rig.pages().NextAllowed, c.next);
        // Refused and cancelled rows open no page, so the target, the mode and the bytes are
        // checked only for rows that moved.
        if (c.target && !*c.message) {
            EXPECT_EQ(rig.pages().GotoTarget, *c.target);
            EXPECT_EQ(rig.pages().PageMode, PageRawSector);
            EXPECT_EQ(rig.status.info(), "Current Sector Number: " + std::to_string(*c.target));
            EXPECT_EQ(rig.hexRow(0), HexOf(rig.sector(63 + *c.target), 0));
        }
    }
    // The dialog always opened with the item's first sector, not the one shown.
    EXPECT_EQ(opened, std::vector<uint32_t>(6, s));

    // Refusals before the dialog opens.
    opened.clear();
    rig.messages.shown.clear();
    // Raw Sector Dumping is still on here, so it is the kind of item, limited to its one sector,
    // that causes this refusal.
    rig.select(rig.items.boot);
    GotoSectorCommand(rig.p(), answer(5));
    EXPECT_EQ(rig.texts(),
              std::vector<std::string>{"You cannot goto a sector from this level.  Choose a child item and try"});
    rig.modes(false, false);
    rig.select(fat);
    rig.messages.shown.clear();
    GotoSectorCommand(rig.p(), answer(5));
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"This feature works only in the Raw Sector Dump mode!"});
    // Neither refusal called the dialog, although an answer was ready both times.
    EXPECT_TRUE(opened.empty());
}

// The boxes that take a sector number read it as "%lu" does: white space,
// a sign, then the digits up to the first other character.
TEST(PagesGoto, SectorNumberTextIsReadAsADecimalNumberOrRefused)
{
    constexpr uint64_t kHuge = kDecimalNumberCap;
    // The two readers differ only in range: ReadDecimalNumber keeps 64-bit values up to the cap,
    // while ParseSectorNumber holds anything too large at 0xFFFFFFFF. So 4294967296 does not wrap
    // round to sector 0. Text without a leading number gives nullopt, which stays distinct from a
    // typed 0.
    struct Case {
        const char* text;
        std::optional<uint64_t> read;       // ReadDecimalNumber
        std::optional<uint32_t> sector;     // ParseSectorNumber (the Goto box)
    } cases[] = {
        {"2048", 2048, 2048},
        {"  17 ", 17, 17},
        {"\t\n 7", 7, 7},
        {"0", 0, 0},
        {"999999999", 999999999, 999999999},
        {"12abc", 12, 12},
        {"12 34", 12, 12},
        {"12a", 12, 12},
        {"0x10", 0, 0},
        {"+19", 19, 19},
        {"-0", 0, 0},
        {"-5", kHuge, 0xFFFFFFFFu},  // "%lu" wraps a negative number to a huge one
        {"1234567890", 1234567890, 1234567890},
        {"4294967296", 4294967296u, 0xFFFFFFFFu},
        {"99999999999999999999999", kHuge, 0xFFFFFFFFu},
        {"", std::nullopt, std::nullopt},
        {"   ", std::nullopt, std::nullopt},
        {"abc", std::nullopt, std::nullopt},
        {"x12", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"+ 5", std::nullopt, std::nullopt},
        {". 5", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadDecimalNumber(c.text), c.read) << c.text;
        EXPECT_EQ(ParseSectorNumber(c.text), c.sector) << c.text;
    }
    // The cap has to lie above the 32-bit range, or a number that was cut off could pass for a
    // real sector.
    EXPECT_GT(kHuge, uint64_t(0xFFFFFFFFu));
}

// Raw Sector Dumping: a HardDisk item shows sector 0 only; stepping a raw
// page stores the raw sector page value.
TEST(PagesRaw, HardDiskShowsSectorZeroOnlyAndStepsStoreTheRawMode)
{
    DiskRig rig;
    rig.modes(false, true);
    rig.select(HardDiskItem());
    EXPECT_FALSE(rig.pages().NextAllowed);
    EXPECT_EQ(rig.pages().PageItem.sectorCount, 1u);
    rig.select(rig.items.root);
    // The selection itself stores PageSector even in raw mode; only the step below changes it to
    // PageRawSector. Code that asks for a raw page by its mode has to expect both values.
    EXPECT_EQ(rig.pages().PageMode, PageSector);
    NextPage(rig.p());
    EXPECT_EQ(rig.pages().PageMode, PageRawSector);
    EXPECT_EQ(rig.status.info(), "Current Sector Number: " + std::to_string(rig.items.root.relativeSector + 1));
}

}  // namespace
}  // namespace quarnel::pagetest
