// A cluster chain whose next cluster lies past the volume's last cluster
// ends at the volume: the dump and directory pages neither show nor write
// the sectors that follow the volume (on a hard disk: the next partition).
#include "page_rig.h"

namespace quarnel::pagetest {
namespace {

using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;

constexpr uint32_t kVolumeStart = 63;
constexpr uint32_t kVolumeSectors = 40000;
constexpr uint32_t kNextStart = kVolumeStart + kVolumeSectors;

// A FAT16 volume of 4-sector clusters, followed on the disk by a second
// partition whose sectors all hold 0x5A. The one-cluster file and directory
// chain on into a cluster number the FAT holds but the volume has not.
struct PastEndImage {
    PastEndImage()
    {
        volume.file("ONE.BIN", imaging::Bytes(2048, 0x11)).mkdir("SUB").file("SUB/A.TXT", "a");
        past = volume.lastCluster() + 5;
        volume.chainPastEnd("ONE.BIN", past).chainPastEnd("SUB", past);
        DiskBuilder disk(kNextStart + 2000);
        disk.primary(0x06, kVolumeStart, kVolumeSectors, volume).primary(0x06, kNextStart, 2000);
        for (uint32_t s = kNextStart; s < kNextStart + 2000; ++s) disk.put(s, imaging::Bytes(512, 0x5A));
        image = disk.image();
    }
    FatVolume volume{FatFormat::Fat16(kVolumeSectors, 4)};
    uint32_t past = 0;
    std::shared_ptr<imaging::SectorImage> image;
};

struct PastEndRig : PastEndImage, Rig {
    explicit PastEndRig(Backend backend) : PastEndImage(), Rig(table(), backend), items(volume, BootItem(0x80, 63)) {}
    DriveTable table() const
    {
        DriveTable t;
        t.disks.push_back(testkit::ImageDrive(image, false, "hd.img"));
        return t;
    }
    // The absolute sector where cluster `past` would lie.
    uint64_t pastSector() const { return kVolumeStart + volume.clusterSector(past); }
    VolumeItems items;
};

class PagesChainBounds : public ::testing::TestWithParam<Backend> {};
INSTANTIATE_TEST_SUITE_P(Backends, PagesChainBounds, ::testing::Values(Backend::Device, Backend::Bios), BackendName);

TEST_P(PagesChainBounds, ChainEndsAtTheVolumesLastCluster)
{
    PastEndRig rig(GetParam());
    // The fixture is what it claims: the FAT holds the entry past the end,
    // and that cluster would lie in the next partition.
    ASSERT_LE((uint64_t(rig.past) + 1) * 2, uint64_t(rig.volume.sectorsPerFat()) * 512);
    ASSERT_GE(rig.pastSector(), kNextStart);
    ASSERT_LT(rig.pastSector(), kNextStart + 2000);
    ASSERT_EQ(rig.volume.fatEntry(rig.volume.firstCluster("ONE.BIN")), rig.past);

    struct Case {
        const char* path;
        uint16_t attributes;
        bool sectorCluster;  // mode: cluster page for the directory as well
    } cases[] = {{"ONE.BIN", 0x20, false}, {"SUB", 0x10, true}, {"ONE.BIN", 0x20, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.sectorCluster ? " in sector/cluster mode" : ""));
        rig.modes(c.sectorCluster, false);
        rig.select(rig.items.entry(rig.volume, c.path, c.attributes));
        ASSERT_EQ(rig.pages().PageMode, PageCluster);
        EXPECT_EQ(rig.pages().ClusterChain, std::vector<uint32_t>{rig.volume.firstCluster(c.path)});
        EXPECT_FALSE(rig.pages().NextAllowed);
        NextPage(rig.p());
        EXPECT_EQ(rig.pages().PageIndex, 0u);
        EXPECT_EQ(rig.cell(0, 0), "00000000");
    }
}

TEST_P(PagesChainBounds, SubDirectoryPageReadsOnlyTheClustersOfTheVolume)
{
    PastEndRig rig(GetParam());
    rig.select(rig.items.entry(rig.volume, "SUB", 0x10));
    ASSERT_EQ(rig.pages().PageMode, PageDirectory);
    EXPECT_EQ(rig.pages().PageBuffer.size(), std::size_t(4 * 512));
    ASSERT_EQ(rig.pages().DirectoryRows.size(), 1u);
    EXPECT_EQ(std::string(rig.pages().DirectoryRows[0].name), "A       .TXT");
    EXPECT_TRUE(rig.texts().empty());
}

TEST_P(PagesChainBounds, WriteChangesNeverReachesTheNextPartition)
{
    PastEndRig rig(GetParam());
    rig.modes(true, false);
    rig.select(rig.items.entry(rig.volume, "ONE.BIN"));
    NextPage(rig.p());
    EditRowCommand(rig.p(), 0, [](std::array<uint8_t, 16>& bytes) {
        bytes.fill(0xEE);
        return true;
    });
    rig.messages.answers.push_back(ui::Answer::Yes);
    WriteChanges(rig.p());
    EXPECT_EQ(rig.texts().back(), "Changes written successfully!");
    EXPECT_EQ(rig.image->readBytes(rig.pastSector(), 4), imaging::Bytes(4 * 512, 0x5A));
    imaging::Bytes first = rig.image->readBytes(kVolumeStart + rig.volume.clusterSector(rig.volume.firstCluster("ONE.BIN")), 1);
    EXPECT_EQ(first[0], 0xEE);
    EXPECT_EQ(first[16], 0x11);
}

// The place of a cluster is taken in 64 bits: a sector number that 32 bits
// cannot hold names no place, rather than one near the volume's start.
TEST(PagesChainBounds, PositionThatNoSectorNumberNamesIsNone)
{
    struct Case {
        uint32_t relativeSector;
        uint32_t perCluster;
        uint32_t cluster;
        std::optional<uint32_t> sector;
    } cases[] = {
        {1000, 4, 2, 1000u},
        {1000, 4, 10, 1032u},
        {0xFFFFFF00u, 64, 5, 0xFFFFFFC0u},
        {0xFFFFFF00u, 64, 6, std::nullopt},      // 0x1_0000_0000: would wrap to 0
        {1000, 64, 0x0FFFFFF6u, std::nullopt},   // 64 x (2^28 - 12) > 2^32
        {1000, 4, 1, std::nullopt},              // no cluster below 2
        {1000, 4, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        PageState pages;
        pages.PageMode = PageCluster;
        pages.PageItem.relativeSector = c.relativeSector;
        pages.PageSectorsPerCluster = c.perCluster;
        pages.ClusterChain = {c.cluster};
        std::optional<DiskItem> place = PagePositionItem(pages);
        ASSERT_EQ(place.has_value(), c.sector.has_value()) << c.relativeSector << " " << c.cluster;
        if (!place) continue;
        EXPECT_EQ(place->relativeSector, *c.sector);
        EXPECT_EQ(place->sectorCount, c.perCluster);
    }
    PageState pages;
    pages.PageMode = PageCluster;
    pages.ClusterChain = {2};
    pages.PageIndex = 1;  // past the chain
    EXPECT_FALSE(PagePositionItem(pages).has_value());
}

}  // namespace
}  // namespace quarnel::pagetest
