// Write Changes on a cluster or sector page whose place a damaged boot
// record puts past its partition: refused, nothing written anywhere.
#include <algorithm>

#include "page_rig.h"
#include "tools/tool_fixture.h"

namespace quarnel::pagetest {
namespace {

using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;
using Field = FatVolume::BootField;

// Hard disk 1: a FAT16 primary of 16,002 sectors at 63 (2 sectors per
// cluster, data from volume sector 97) whose boot record claims 20,000
// sectors, and a second primary from 16,065 on. DATA.BIN's chain runs on to
// cluster 8,100, at volume sector 97 + 8,098 x 2 = 16,293: past the
// partition, inside the next one.
struct PastEndRig : Rig {
    struct Image {
        Image()
        {
            volume.fileOfSize("DATA.BIN", 2048, 'd');
            const std::vector<uint32_t> chain = volume.clusters("DATA.BIN");
            volume.setFatEntry(chain.back(), 8100).setFatEntry(8100, 0xFFFF);
            volume.setBootField(Field::TotalSectors16, 20000);
            FatVolume next(FatFormat::Fat16(30000));
            next.fileOfSize("NEXT.DAT", 400000, 'n');
            DiskBuilder disk(4 * DiskBuilder::kCylinder255x63);
            disk.primary(0x06, 63, 16002, volume).primary(0x06, 16065, 30000, next);
            image = disk.image();
        }
        FatVolume volume{FatFormat::Fat16(16002, 2)};
        std::shared_ptr<imaging::SectorImage> image;
    };
    explicit PastEndRig(Backend backend, Image made = Image())
        : Rig(Table(made), backend), volume(made.volume), image(made.image) {}
    static DriveTable Table(const Image& made)
    {
        DriveTable t;
        t.disks.push_back(testkit::ImageDrive(made.image, false, "hd.img"));
        return t;
    }
    // The tree's item at path, expanded as the window expands it.
    DiskItem item(const std::vector<std::string>& path)
    {
        return *tree.itemData(test::FindTreeItem(*program, tree, path));
    }
    // Changes the first byte of the page shown and answers Yes to Write Changes.
    void editAndWrite()
    {
        EditRowCommand(*program, 0, [](std::array<uint8_t, 16>& bytes) {
            bytes[0] ^= 0xFF;
            return true;
        });
        messages.answers.push_back(ui::Answer::Yes);
        messages.shown.clear();
        WriteChanges(*program);
    }
    FatVolume volume;
    std::shared_ptr<imaging::SectorImage> image;
};

class WriteBoundsPages : public ::testing::TestWithParam<Backend> {};
INSTANTIATE_TEST_SUITE_P(Backends, WriteBoundsPages, ::testing::Values(Backend::Device, Backend::Bios), BackendName);

TEST_P(WriteBoundsPages, AClusterPastThePartitionIsRefused)
{
    struct Case {
        const char* name;
        bool bootRepairedAfterExpansion;
        const char* message;
    };
    const Case cases[] = {
        // The boot record checked at the write: its total passes the partition.
        {"the boot record still claims 20,000 sectors", false,
         "Boot Record at sector 63 of Hard Disk 1 does not fit its partition: its total sectors end past the "
         "partition's last sector!  Nothing written."},
        // A boot record put right after the tree was read: the page still
        // holds the old numbers, and its cluster still lies past the end.
        {"the boot record repaired after the tree was read", true,
         "Cluster lies past the end of its volume!  Nothing written."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PastEndRig rig(GetParam());
        rig.modes(true, false);
        DiskItem file = rig.item({"Hard Disk 1", "#1", "Root Directory", "#1"});
        rig.select(file);
        ASSERT_EQ(rig.pages().PageMode, PageCluster);
        ASSERT_EQ(rig.pages().ClusterChain.size(), 3u);
        NextPage(rig.p());
        NextPage(rig.p());
        ASSERT_EQ(rig.pages().ClusterChain[rig.pages().PageIndex], 8100u);
        if (k.bootRepairedAfterExpansion) {
            imaging::Bytes boot = rig.image->readBytes(63, 1);
            boot[19] = static_cast<uint8_t>(16002 & 0xFF);
            boot[20] = static_cast<uint8_t>(16002 >> 8);
            rig.image->write(63, boot);
        }
        const imaging::Bytes before = rig.image->bytes();
        rig.editAndWrite();
        EXPECT_EQ(rig.texts(), (std::vector<std::string>{"Are you sure to write to disk?", k.message}));
        EXPECT_TRUE(rig.image->bytes() == before);
    }
}

TEST_P(WriteBoundsPages, ASectorOfAFatWhoseBootRecordDoesNotFitIsRefused)
{
    PastEndRig rig(GetParam());
    rig.modes(true, false);
    rig.select(rig.item({"Hard Disk 1", "#1", "FAT 2"}));
    ASSERT_EQ(rig.pages().PageMode, PageSector);
    const imaging::Bytes before = rig.image->bytes();
    rig.editAndWrite();
    EXPECT_EQ(rig.texts().back(),
              "Boot Record at sector 63 of Hard Disk 1 does not fit its partition: its total sectors end past the "
              "partition's last sector!  Nothing written.");
    EXPECT_TRUE(rig.image->bytes() == before);
}

TEST_P(WriteBoundsPages, ABootRecordPageIsStillWrittenSoADamagedOneCanBeMended)
{
    PastEndRig rig(GetParam());
    rig.modes(true, false);
    rig.select(rig.item({"Hard Disk 1", "#1"}));
    ASSERT_EQ(rig.pages().PageMode, PageSector);
    // Total sectors (bytes 19-20) back to the partition's 16,002: row 1 holds
    // bytes 16 to 31.
    EditRowCommand(rig.p(), 1, [](std::array<uint8_t, 16>& bytes) {
        bytes[3] = 16002 & 0xFF;
        bytes[4] = 16002 >> 8;
        return true;
    });
    const imaging::Bytes before = rig.image->bytes();
    rig.messages.answers.push_back(ui::Answer::Yes);
    WriteChanges(rig.p());
    EXPECT_EQ(rig.texts().back(), "Changes written successfully!");
    const imaging::Bytes after = rig.image->bytes();
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) {
            EXPECT_TRUE(i == 63 * 512 + 19 || i == 63 * 512 + 20) << i;
        }
    EXPECT_EQ(after[63 * 512 + 19] | after[63 * 512 + 20] << 8, 16002);
}

}  // namespace
}  // namespace quarnel::pagetest
