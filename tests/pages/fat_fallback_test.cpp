// The pages that walk a chain (a sub-directory page, a cluster page) read
// the second FAT copy when the first cannot be read. The copies differ on
// purpose, so the page shows which one was read.
#include "page_rig.h"

namespace quarnel::pagetest {
namespace {

using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;

// A FAT16 partition at 63 with 4 sectors per cluster (64 entries): BIG.BIN
// of three clusters, and SUB with FIRST.TXT in its first cluster and
// SECOND.TXT in its second. In FAT 1 only, both chains end at their first
// cluster.
struct Fixture {
    Fixture()
    {
        imaging::Bytes big(3 * 2048);
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i / 16);
        volume.file("BIG.BIN", big).file("SUB/FIRST.TXT", "").fillDirectory("SUB", 64).file("SUB/SECOND.TXT", "");
        for (const char* path : {"BIG.BIN", "SUB"}) {
            uint32_t first = volume.firstCluster(path);
            volume.poke(uint64_t(volume.fatStart(0)) * 512 + 2 * first, {0xFF, 0xFF});
        }
        DiskBuilder disk(50000);
        disk.primary(0x06, 63, 40000, volume);
        image = disk.image();
    }
    DriveTable table(BadSectorSet bad) const
    {
        DriveTable t;
        t.disks.push_back(testkit::ImageDrive(image, false, "hd.img"));
        t.disks[0].badSectors = std::move(bad);
        return t;
    }
    FatVolume volume{FatFormat::Fat16(40000, 4)};
    std::shared_ptr<imaging::SectorImage> image;
};

class PagesFatFallback : public ::testing::TestWithParam<Backend> {};
INSTANTIATE_TEST_SUITE_P(Backends, PagesFatFallback, ::testing::Values(Backend::Device, Backend::Bios),
                         BackendName);

TEST_P(PagesFatFallback, ChainPagesReadTheSecondCopyWhenTheFirstFails)
{
    const Fixture made;
    const FatVolume& v = made.volume;
    const std::vector<uint32_t> big = v.clusters("BIG.BIN");
    ASSERT_EQ(big.size(), 3u);
    ASSERT_EQ(v.clusters("SUB").size(), 2u);
    ASSERT_EQ(v.fatEntry(big[0], 1), big[1]);  // FAT 2 keeps the chains
    const uint64_t fat1 = 63 + v.format().reservedSectors, spf = v.sectorsPerFat();
    BadSectorSet whole;
    for (uint64_t i = 0; i < spf; ++i) whole.insert(fat1 + i);

    struct Case {
        const char* name;
        BadSectorSet bad;
        bool secondCopy;
    } cases[] = {
        {"all readable: the first copy", {}, false},
        {"the whole first copy bad", whole, true},
        {"the first copy's first sector bad", {fat1}, true},
        {"the first copy's last sector bad", {fat1 + spf - 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(made.table(c.bad), GetParam());
        VolumeItems items(v, BootItem(0x80, 63));

        // The cluster page of BIG.BIN: its chain, and whether Next steps on.
        rig.select(items.entry(v, "BIG.BIN"));
        EXPECT_EQ(rig.pages().PageMode, PageCluster);
        EXPECT_EQ(rig.pages().ClusterChain, c.secondCopy ? big : std::vector<uint32_t>{big[0]});
        EXPECT_EQ(rig.pages().NextAllowed, c.secondCopy);

        // The page of SUB: FIRST.TXT and the 61 deleted fillers of its first
        // cluster, then SECOND.TXT from the second.
        rig.select(items.entry(v, "SUB", 0x10));
        EXPECT_EQ(rig.pages().PageMode, PageDirectory);
        ASSERT_EQ(rig.rows(), c.secondCopy ? 63 : 62);
        EXPECT_EQ(rig.cell(0, 0), "FIRST   .TXT");
        if (c.secondCopy) {
            EXPECT_EQ(rig.cell(62, 0), "SECOND  .TXT");
        }
        EXPECT_TRUE(rig.texts().empty()) << rig.texts()[0];
    }
}

}  // namespace
}  // namespace quarnel::pagetest
