// The selection dispatch by kind and display mode, the list reset, the
// context menu and the mode toggles.
#include "page_rig.h"

namespace quarnel::pagetest {
namespace {

using imaging::FatFormat;
using imaging::FatVolume;

// A 1.44 MB floppy: a file of three clusters first (clusters 2-4), a small
// file and a directory with one file in it.
FatVolume Floppy()
{
    FatVolume v(FatFormat::Floppy1440());
    v.fileOfSize("BIG.BIN", 3 * 512, 'b').file("README.TXT", "hello\r\n").file("DOCS/INSIDE.TXT", "inside");
    return v;
}

struct FloppyRig : Rig {
    explicit FloppyRig(const FatVolume& v, Backend backend = Backend::Device)
        : Rig(Table(v), backend), volume(v), items(v, BootItem(0)) {}
    static DriveTable Table(const FatVolume& v)
    {
        DriveTable t;
        t.floppies.push_back(testkit::ImageDrive(imaging::SectorImage::fromBytes(v.bytes()), true, "fd.img"));
        return t;
    }
    FatVolume volume;
    VolumeItems items;
};

// The three rows of the dispatch: with neither mode an item shows its own
// table; with Sector/Cluster Dumping its own sectors (files and directories
// their clusters); with Raw Sector Dumping single sectors to the end of the
// volume, the sector-0 kinds their one sector. Both modes on: raw wins.
struct DispatchCase {
    const char* name;
    bool sectorCluster, raw;
    const char* item;  // "boot", "fat", "root", "dir", "file"
    uint8_t mode;
    int rows;
    const char* firstHeader;
    bool next;
    uint32_t sectorCount;  // PageItem.sectorCount afterwards (0: the item's own)
};

class PagesDispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(PagesDispatch, BuildsThePageOfTheKindAndMode)
{
    const DispatchCase& c = GetParam();
    FloppyRig rig(Floppy());
    rig.modes(c.sectorCluster, c.raw);
    std::string which = c.item;
    DiskItem item = which == "boot"   ? rig.items.boot
                    : which == "fat"  ? rig.items.fats[0]
                    : which == "root" ? rig.items.root
                    : which == "dir"  ? rig.items.entry(rig.volume, "DOCS", 0x10)
                                      : rig.items.entry(rig.volume, "BIG.BIN");
    rig.select(item);
    EXPECT_EQ(rig.pages().PageMode, c.mode) << c.name;
    EXPECT_EQ(rig.rows(), c.rows) << c.name;
    ASSERT_FALSE(rig.headers().empty());
    EXPECT_EQ(rig.headers()[0], c.firstHeader) << c.name;
    EXPECT_EQ(rig.pages().NextAllowed, c.next) << c.name;
    EXPECT_FALSE(rig.pages().PreviousAllowed);
    EXPECT_EQ(rig.pages().PageIndex, 0u);
    if (c.sectorCount) {
        EXPECT_EQ(rig.pages().PageItem.sectorCount, c.sectorCount) << c.name;
    }
    EXPECT_EQ(rig.status.message(), "") << c.name;
    EXPECT_TRUE(rig.texts().empty()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PagesDispatch,
    ::testing::Values(
        // neither mode: the item's own page (boot record and partition pages leave PageMode none)
        DispatchCase{"own boot", false, false, "boot", PageNone, 13, "Field", false, 0},
        DispatchCase{"own fat", false, false, "fat", PageFat12, 192, "FAT Entry", false, 0},
        DispatchCase{"own root", false, false, "root", PageDirectory, 3, "MS-DOS Name", false, 0},
        DispatchCase{"own dir", false, false, "dir", PageDirectory, 1, "MS-DOS Name", false, 0},
        DispatchCase{"own file", false, false, "file", PageCluster, 32, "Offset", true, 0},
        // Sector/Cluster Dumping: sectors, and clusters for files and directories
        DispatchCase{"sector boot", true, false, "boot", PageSector, 32, "Offset", false, 1},
        DispatchCase{"sector fat", true, false, "fat", PageSector, 32, "Offset", true, 9},
        DispatchCase{"sector root", true, false, "root", PageSector, 32, "Offset", true, 14},
        DispatchCase{"sector dir", true, false, "dir", PageCluster, 32, "Offset", false, 0},
        DispatchCase{"sector file", true, false, "file", PageCluster, 32, "Offset", true, 0},
        // Raw Sector Dumping: single sectors to the end of the volume
        DispatchCase{"raw boot", false, true, "boot", PageSector, 32, "Offset", false, 1},
        DispatchCase{"raw fat", false, true, "fat", PageSector, 32, "Offset", true, 2879},
        DispatchCase{"raw root", false, true, "root", PageSector, 32, "Offset", true, 2880 - 19},
        DispatchCase{"raw file", false, true, "file", PageSector, 32, "Offset", true, 2880 - 33},
        DispatchCase{"both fat", true, true, "fat", PageSector, 32, "Offset", true, 2879}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (auto& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

TEST(PagesDispatchState, EverySelectionResetsThePageState)
{
    FloppyRig rig(Floppy());
    rig.modes(true, false);
    rig.select(rig.items.fats[0]);
    NextPage(rig.p());
    ASSERT_EQ(rig.pages().PageIndex, 1u);
    ASSERT_TRUE(rig.pages().PreviousAllowed);
    rig.modes(false, false);
    rig.select(rig.items.boot);
    EXPECT_EQ(rig.pages().PageIndex, 0u);
    EXPECT_EQ(rig.pages().PageMode, PageNone);
    EXPECT_FALSE(rig.pages().PreviousAllowed);
    EXPECT_FALSE(rig.pages().NextAllowed);
    EXPECT_EQ(rig.pages().PageItem.kind, BootRecord);
}

TEST(PagesDispatchState, SuppressedSelectionBuildsNothing)
{
    FloppyRig rig(Floppy());
    rig.select(rig.items.fats[0]);
    int clears = rig.list.clears;
    rig.pages().SuppressSelection = true;
    rig.select(rig.items.boot);
    EXPECT_EQ(rig.list.clears, clears);
    EXPECT_EQ(rig.pages().PageMode, PageFat12);
}

TEST(PagesDispatchState, ListResetPutsWaitIntoTheFirstPaneAndRemovesEverything)
{
    FloppyRig rig(Floppy());
    rig.select(rig.items.fats[0]);
    ASSERT_GT(rig.rows(), 0);
    rig.status.setMessage("");
    ResetList(rig.p());
    EXPECT_EQ(rig.status.message(), "Wait....");
    EXPECT_EQ(rig.rows(), 0);
    EXPECT_TRUE(rig.list.columns.empty());
}

TEST(PagesDispatchState, TogglingAModeRebuildsTheSelectedItemsPage)
{
    FloppyRig rig(Floppy());
    ui::TreeItem item = rig.tree.insertItem(ui::kNoTreeItem, "Root Directory", false, &rig.items.root, true);
    rig.tree.select(item);
    ASSERT_EQ(rig.pages().PageMode, PageDirectory);
    ToggleDisplayMode(rig.p(), kCmdSectorClusterDumping);
    EXPECT_TRUE(rig.p().SectorClusterDumping());
    EXPECT_EQ(rig.pages().PageMode, PageSector);
    EXPECT_EQ(rig.status.info(), "Current Sector Number: 19");
    EXPECT_EQ(rig.tree.selected(), item);
    EXPECT_FALSE(rig.pages().SuppressSelection);
    ToggleDisplayMode(rig.p(), kCmdSectorClusterDumping);
    EXPECT_EQ(rig.pages().PageMode, PageDirectory);
}

TEST(PagesDispatchState, ContextMenuOffersSixEntriesThatDoNothing)
{
    std::vector<MenuEntry> menu = ListContextMenu();
    ASSERT_EQ(menu.size(), 6u);
    const std::pair<const char*, int> expected[] = {{"&Copy", 32800},        {"&Paste", 32799},
                                                    {"&Safe Paste", 32798},  {"&Delete", 32801},
                                                    {"S&afe Delete", 32803}, {"D&oomed Delete", 32804}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_STREQ(menu[i].text, expected[i].first);
        EXPECT_EQ(menu[i].command, expected[i].second);
    }
}

// A FAT copy that claims more sectors than its drive holds is refused before
// anything is allocated for it; the list keeps its rows with empty cells.
TEST(PagesDispatchState, ABufferLargerThanTheDriveIsRefused)
{
    FloppyRig rig(Floppy());
    rig.select(rig.items.fats[0]);
    int rows = rig.rows();
    DiskItem huge = rig.items.fats[0];
    huge.sectorCount = 0x7FFFFFFF;
    rig.select(huge);
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"This page reads 2,147,483,647 sectors, but Floppy Disk 1 holds only "
                                                    "2,880 sectors: its Boot Record describes a larger volume than the "
                                                    "drive."});
    EXPECT_EQ(rig.pages().PageMode, PageNone);
    EXPECT_EQ(rig.rows(), rows);
    EXPECT_EQ(rig.cell(0, 1), "");
    // Nothing acts on the page that was not built.
    rig.modes(false, true);
    GotoSectorCommand(rig.p(), [](uint32_t) { return std::optional<uint32_t>(5); });
    NextPage(rig.p());
    EXPECT_EQ(rig.pages().PageIndex, 0u);

    rig.modes(false, false);
    rig.messages.shown.clear();
    DiskItem file = rig.items.entry(rig.volume, "BIG.BIN");
    file.fatSectors = 0x7FFFFFFF;
    rig.select(file);
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"This page reads 2,147,483,647 sectors, but Floppy Disk 1 holds only "
                                                    "2,880 sectors: its Boot Record describes a larger volume than the "
                                                    "drive."});
    EXPECT_EQ(rig.pages().PageMode, PageNone);
}

}  // namespace
}  // namespace quarnel::pagetest
