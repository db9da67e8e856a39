// A sub-directory whose clusters follow each other on the disk is read in
// one transfer; when that fails it is read again cluster by cluster, and the
// page ends at the first cluster that cannot be read, as a read of one
// cluster after another would.
#include <gtest/gtest.h>

#include "page_rig.h"

namespace quarnel::pagetest {
namespace {

using imaging::FatFormat;
using imaging::FatVolume;

class DirectoryReread : public ::testing::TestWithParam<Backend> {};
INSTANTIATE_TEST_SUITE_P(Backends, DirectoryReread, ::testing::Values(Backend::Device, Backend::Bios), BackendName);

DriveTable Table(const FatVolume& v, BadSectorSet bad = {})
{
    DriveTable t;
    t.floppies.push_back(testkit::ImageDrive(imaging::SectorImage::fromBytes(v.bytes()), true, "fd.img"));
    t.floppies[0].badSectors = std::move(bad);
    return t;
}

std::string FileName(int i) { return "F" + std::to_string(100 + i) + ".TXT"; }
std::string Shown(int i) { return "F" + std::to_string(100 + i) + "    .TXT"; }

// A 720 KB floppy (two-sector clusters of 32 entries, 9 sectors a track)
// whose DIR holds its two dot entries and 158 empty files: five clusters,
// one after the other on the disk, every entry used.
struct Fixture {
    Fixture()
    {
        for (int i = 0; i < 158; ++i) v.file("DIR/" + FileName(i), "");
        chain = v.clusters("DIR");
    }
    FatVolume v{FatFormat::Floppy720()};
    std::vector<uint32_t> chain;
};

TEST_P(DirectoryReread, TheListingEndsInTheFirstUnreadableClusterOfARun)
{
    Fixture f;
    ASSERT_EQ(f.chain.size(), 5u);
    for (std::size_t i = 1; i < f.chain.size(); ++i) ASSERT_EQ(f.chain[i], f.chain[i - 1] + 1);
    // The third cluster's two sectors lie in one track, so the failed read
    // of that cluster goes over both of them on either back-end.
    const uint32_t third = f.v.clusterSector(f.chain[2]);
    ASSERT_EQ(third / 9, (third + 1) / 9);

    struct Case {
        const char* name;
        uint32_t bad;           // the unreadable sector
        int rows;               // rows listed
        std::vector<int> files; // the file shown in each row; -1: a sector of 0xE5 bytes
    };
    // Rows 0-29: F100-F129 (the first cluster after its dot entries),
    // 30-61: F130-F161, then the third cluster's two sectors.
    auto upTo = [](int last) {
        std::vector<int> files;
        for (int i = 0; i <= last; ++i) files.push_back(i);
        return files;
    };
    std::vector<int> secondBad = upTo(77);   // F162-F177 in its first sector
    secondBad.insert(secondBad.end(), 16, -1);
    std::vector<int> firstBad = upTo(61);
    firstBad.insert(firstBad.end(), 16, -1);
    for (int i = 78; i <= 93; ++i) firstBad.push_back(i);  // F178-F193 in its second sector
    const Case cases[] = {
        {"the cluster's second sector", third + 1, 94, secondBad},
        {"the cluster's first sector", third, 94, firstBad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(Table(f.v, {c.bad}), GetParam());
        VolumeItems items(f.v, BootItem(0));
        rig.select(items.entry(f.v, "DIR", 0x10));
        EXPECT_EQ(rig.texts(), std::vector<std::string>{"Not able to fully load the sub-directory"});
        EXPECT_EQ(rig.pages().PageMode, PageDirectory);
        ASSERT_EQ(rig.rows(), c.rows);
        for (int r = 0; r < c.rows; ++r) {
            int file = c.files[static_cast<std::size_t>(r)];
            if (file >= 0) {
                EXPECT_EQ(rig.cell(r, 0), Shown(file)) << "row " << r;
            } else {
                EXPECT_EQ(rig.cell(r, 0), std::string(8, '\xE5') + "." + std::string(3, '\xE5')) << "row " << r;
            }
        }
        // The fourth and fifth clusters, readable, are not shown.
        for (int r = 0; r < c.rows; ++r) EXPECT_NE(rig.cell(r, 0), Shown(94)) << "row " << r;
    }
}

// The same directory without a bad sector: all five clusters.
TEST_P(DirectoryReread, AReadableRunIsListedWhole)
{
    Fixture f;
    Rig rig(Table(f.v), GetParam());
    VolumeItems items(f.v, BootItem(0));
    rig.select(items.entry(f.v, "DIR", 0x10));
    EXPECT_TRUE(rig.texts().empty());
    ASSERT_EQ(rig.rows(), 158);
    EXPECT_EQ(rig.cell(157, 0), Shown(157));
}

}  // namespace
}  // namespace quarnel::pagetest
