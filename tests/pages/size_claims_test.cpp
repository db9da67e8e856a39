// Pages of items whose boot record claims more than the drive holds: the
// page buffer is refused, naming what the page reads and what the drive
// holds (no memory problem), before anything is allocated or read, and no
// page is built. The items are the ones the
// tree makes from the damaged boot record. Each claim is a few megabytes at
// most, so that without the size check it would be allocated and read, and
// show a read failure instead.
#include <functional>

#include "page_rig.h"
#include "tree/tree.h"

namespace quarnel::pagetest {
namespace {

using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;
using BF = FatVolume::BootField;

// A floppy with a file in the root and a directory SUB of two clusters.
FatVolume Floppy()
{
    FatVolume v(FatFormat::Floppy1440());
    v.file("README.TXT", "read me").file("SUB/INNER.TXT", "inner").fillDirectory("SUB", 16).file("SUB/LAST.TXT", "l");
    return v;
}

DriveTable FloppyTable(const imaging::Bytes& bytes)
{
    DriveTable t;
    t.floppies.push_back(testkit::MemoryDrive(bytes, true));
    return t;
}

// 64 sectors per cluster on a floppy image cut after `sectors` sectors (its
// FATs and root directory, sectors 1 to 32, are whole).
DriveTable BigClustersOnACutFloppy(std::size_t sectors)
{
    FatVolume v = Floppy();
    v.setBootField(BF::SectorsPerCluster, 64);
    imaging::Bytes bytes = v.bytes();
    bytes.resize(sectors * 512);
    return FloppyTable(bytes);
}

enum class Mode { Own, SectorCluster, Raw };

struct SizeCase {
    const char* name;
    std::function<DriveTable()> table;
    std::vector<std::string> path;  // tree item texts from the drive's root item
    Mode mode;
    std::string message;
};

// The refusal of a page that reads more sectors than the drive holds.
std::string TooLarge(const std::string& reads, const std::string& drive, const std::string& holds)
{
    return "This page reads " + reads + " sectors, but " + drive + " holds only " + holds + " sectors: its Boot Record describes a larger volume than the drive.";
}

std::vector<SizeCase> Cases()
{
    const std::vector<std::string> sub{"Floppy Disk 1", "Root Directory", "SUB     .   "};
    const std::vector<std::string> readme{"Floppy Disk 1", "Root Directory", "README  .TXT"};
    auto fatOf16384 = [] {
        FatVolume v = Floppy();
        v.setBootField(BF::SectorsPerFat16, 16384);  // 8 MB per FAT on a floppy of 2,880 sectors
        return FloppyTable(v.bytes());
    };
    auto hugeRoot = [] {
        FatVolume v = Floppy();
        v.setBootField(BF::RootEntries, 0xFFF0);  // 4,095 root sectors on an image of 1,500
        imaging::Bytes bytes = v.bytes();
        bytes.resize(1500 * 512);
        return FloppyTable(bytes);
    };
    auto fat32 = [] {
        // A 32-bit FAT of 60,000 sectors (30 MB) on a disk of 48,195.
        DiskBuilder disk(3 * DiskBuilder::kCylinder255x63);
        FatFormat f = FatFormat::Fat32(disk.cylinders(3) - 63);
        FatVolume v(f);
        v.file("FILE.TXT", "x").setBootField(BF::SectorsPerFat32, 60000);
        disk.primary(0x0B, 63, f.totalSectors, v);
        DriveTable t;
        t.disks.push_back(testkit::ImageDrive(disk.image(), false));
        return t;
    };
    const std::vector<std::string> fat32Root{"Hard Disk 1", "32-Bit FAT Disk", "Root Directory"};
    return {
        // The item's own sectors, allocated before any page is chosen.
        {"FatOfTheBootRecord", fatOf16384, {"Floppy Disk 1", "FAT 1"}, Mode::Own,
         TooLarge("16,384", "Floppy Disk 1", "2,880")},
        {"FatOfTheBootRecordRaw", fatOf16384, {"Floppy Disk 1", "FAT 2"}, Mode::Raw,
         TooLarge("16,384", "Floppy Disk 1", "2,880")},
        {"RootDirectoryOfTheBootRecord", hugeRoot, {"Floppy Disk 1", "Root Directory"}, Mode::Own,
         TooLarge("4,095", "Floppy Disk 1", "1,500")},
        // A directory entry's page starts from a copy of its FAT.
        {"Fat32RootsFat", fat32, fat32Root, Mode::Own, TooLarge("60,000", "Hard Disk 1", "48,195")},
        {"Fat32RootsFatClusterDump", fat32, fat32Root, Mode::SectorCluster,
         TooLarge("60,000", "Hard Disk 1", "48,195")},
        // SUB's two clusters are 128 sectors on an image of 100; one would fit.
        {"SubDirectoryChain", [] { return BigClustersOnACutFloppy(100); }, sub, Mode::Own,
         TooLarge("128", "Floppy Disk 1", "100")},
        // One cluster of 64 sectors on an image of 60.
        {"FileCluster", [] { return BigClustersOnACutFloppy(60); }, readme, Mode::Own,
         TooLarge("64", "Floppy Disk 1", "60")},
        {"FileClusterDump", [] { return BigClustersOnACutFloppy(60); }, readme, Mode::SectorCluster,
         TooLarge("64", "Floppy Disk 1", "60")},
        {"DirectoryClusterDump", [] { return BigClustersOnACutFloppy(60); }, sub, Mode::SectorCluster,
         TooLarge("64", "Floppy Disk 1", "60")},
    };
}

class PagesSizeClaims : public ::testing::TestWithParam<std::tuple<Backend, int>> {};

TEST_P(PagesSizeClaims, AreRefusedNamingTheSizes)
{
    auto [backend, index] = GetParam();
    SizeCase c = Cases()[static_cast<std::size_t>(index)];
    Rig rig(c.table(), backend);
    ui::TreeItem at = ui::kNoTreeItem;
    for (const std::string& name : c.path) {
        if (at != ui::kNoTreeItem) {
            ASSERT_TRUE(ExpandTreeItem(rig.p(), at));
        }
        ui::TreeItem next = ui::kNoTreeItem;
        for (ui::TreeItem child : rig.tree.children(at))
            if (rig.tree.text(child) == name) next = child;
        ASSERT_NE(next, ui::kNoTreeItem) << "no '" << name << "' in " << ::testing::PrintToString(rig.tree.childTexts(at));
        at = next;
    }
    ASSERT_EQ(rig.texts(), std::vector<std::string>{}) << "the tree refused an item already";
    rig.modes(c.mode == Mode::SectorCluster, c.mode == Mode::Raw);
    rig.select(*rig.tree.itemData(at));
    EXPECT_EQ(rig.texts(), std::vector<std::string>{c.message});
    EXPECT_EQ(rig.pages().PageMode, PageNone);
    EXPECT_EQ(rig.pages().PageBuffer.size(), 0u);
    EXPECT_EQ(rig.rows(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PagesSizeClaims,
                         ::testing::Combine(::testing::Values(Backend::Device, Backend::Bios),
                                            ::testing::Range(0, int(Cases().size()))),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == Backend::Bios ? "bios_" : "device_") +
                                    Cases()[std::size_t(std::get<1>(info.param))].name;
                         });

}  // namespace
}  // namespace quarnel::pagetest
