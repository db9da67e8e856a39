// The map of a FAT32 volume (mkfs.fat, one sector a cluster: a FAT of five
// runs) whose second FAT run can be read from neither copy: the clusters in
// use after that run are counted as in use, those of the unreadable run as
// free (as a FAT entry that cannot be read is told everywhere). Disk
// Information, which counts FAT 1 only, gives no counts for it.
#include <gtest/gtest.h>

#include "format/bytes.h"
#include "tool_fixture.h"
#include "tools/disk_info.h"
#include "tools/volume_map.h"

namespace quarnel {
namespace {

TEST(MapUnreadableFatRun, ClustersInUseAfterTheRunAreCounted)
{
    if (!test::HaveTool("mkfs.fat") || !test::HaveTool("truncate")) GTEST_SKIP() << "dosfstools is not installed";
    test::TempDir dir;
    const std::string image = dir.file("v.img");
    ASSERT_EQ(std::system(("truncate -s 40M '" + image + "' && mkfs.fat -F 32 -s 1 '" + image + "' >/dev/null").c_str()),
              0);
    std::vector<uint8_t> bytes = test::ReadFile(image);
    ASSERT_EQ(bytes.size(), std::size_t(40) << 20);
    const uint32_t reserved = format::Le16(bytes, 14), perFat = format::Le32(bytes, 36);
    const uint32_t copies[] = {reserved, reserved + perFat};
    // Clusters 40000-40009 (the third run) and 20000 (the second) hold a
    // one-cluster file each, in both copies.
    for (uint32_t fat : copies) {
        for (uint32_t c : {20000u, 40000u, 40001u, 40002u, 40003u, 40004u, 40005u, 40006u, 40007u, 40008u, 40009u})
            format::PutLe(bytes, std::size_t(fat) * 512 + std::size_t(c) * 4, 4, 0x0FFFFFFF);
    }
    auto slot = std::make_shared<test::Slot>();
    auto disk = std::make_shared<test::Disk>(bytes.size() / 512);
    disk->bytes = std::move(bytes);
    // A sector of the second run (FAT sectors 128-255) of each copy fails.
    for (uint32_t fat : copies) disk->failRead.insert(fat + 128 + 5);
    slot->inserted = disk;
    DriveTable table;
    table.disks.push_back(test::SlotDrive(slot, false, 255, 63));
    test::ToolProgram prog(std::move(table), Backend::Device);
    Program& program = *prog.program;

    const ui::TreeItem volume = test::FindTreeItem(program, prog.port.tree, {"Hard Disk 1", "#1"});
    const DiskItem* record = prog.port.tree.itemData(volume);
    ASSERT_NE(record, nullptr);
    Result<volume_map::VolumeInput> input = volume_map::ReadVolumeInput(program, *record);
    ASSERT_TRUE(input) << ::testing::PrintToString(prog.texts());
    const uint64_t clusters = uint64_t(input->lastCluster) - 1;
    for (uint32_t cells : {1u, 3u, 1000u}) {
        SCOPED_TRACE(cells);
        volume_map::ClusterMap map;
        ASSERT_TRUE(volume_map::BuildClusterMap(*input, cells, map));
        // The root directory's cluster and the ten of the third run.
        EXPECT_EQ(map.totals.used, 11u);
        EXPECT_EQ(map.totals.bad, 0u);
        EXPECT_EQ(map.totals.free, clusters - 11);
    }

    // Info reads FAT 1 alone: its counts cannot be had.
    const ui::TreeItem drive = test::FindTreeItem(program, prog.port.tree, {"Hard Disk 1"});
    std::optional<DiskInfo> info = GatherDiskInfo(program, *prog.port.tree.itemData(drive));
    ASSERT_TRUE(info);
    ASSERT_EQ(info->volumes.size(), 1u);
    EXPECT_TRUE(info->volumes[0].fat);
    EXPECT_FALSE(info->volumes[0].fatRead);
    bool said = false;
    for (const InfoRow& row : DiskInfoRows(*info))
        said |= row.label == "  Clusters" && row.value.find("(FAT 1 could not be read: no counts)") != std::string::npos;
    EXPECT_TRUE(said);
}

}  // namespace
}  // namespace quarnel
