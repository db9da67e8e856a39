// The cluster map of a large exFAT card reads its allocation bitmap in
// bounded runs: a card of 64 GiB with 4 KiB clusters (mkfs.exfat on a sparse
// file; 16.7 M clusters, a bitmap of 2 MiB) has only the bitmap's first run
// read when the map's input is taken, and each build then reads the bitmap
// again from the disk in transfers of at most 64 KiB, since the map keeps
// less of it than the whole. Disk Information reads it in the same runs.
// The counts are dump.exfat's. A device over the image file logs every read.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "disk/device.h"
#include "support/logging_device.h"
#include "support/run_cli.h"
#include "tool_fixture.h"
#include "tools/disk_info.h"
#include "tools/volume_map.h"

namespace quarnel {
namespace {

using test::ShellQuote;

TEST(MapExfatBitmapRuns, ALargeCardsBitmapIsReadInBoundedRunsNeverHeldWhole)
{
    if (!test::HaveTool("mkfs.exfat") || !test::HaveTool("dump.exfat") || !test::HaveTool("truncate"))
        GTEST_SKIP() << "exfatprogs or truncate missing";
    test::TempDir dir;
    const std::string image = (dir.path / "card.img").string();
    ASSERT_EQ(test::Sh("truncate -s 64G " + ShellQuote(image) + " && mkfs.exfat -c 4K " + ShellQuote(image)), 0);

    // The bitmap's place, from dump.exfat: its first cluster and size; the
    // heap and the cluster size from the boot sector.
    const std::string dump = test::ShOut("dump.exfat " + ShellQuote(image) + " 2>/dev/null");
    std::smatch m;
    auto number = [&](const char* pattern) -> uint64_t {
        return std::regex_search(dump, m, std::regex(pattern)) ? std::stoull(m[1]) : 0;
    };
    const uint64_t bitmapCluster = number(R"(Bitmap start cluster:\s+(\d+))");
    const uint64_t bitmapBytes = number(R"(Bitmap size:\s+(\d+))");
    const uint64_t total = number(R"(Total Clusters:\s+(\d+))");
    const uint64_t freeClusters = number(R"(Free Clusters:\s+(\d+))");
    ASSERT_GT(bitmapBytes, uint64_t(1) << 20) << dump;  // more than the map keeps
    ASSERT_GT(total, 16000000u) << dump;
    std::ifstream in(image, std::ios::binary);
    uint8_t boot[512];
    in.read(reinterpret_cast<char*>(boot), sizeof boot);
    const uint64_t heap = boot[88] | boot[89] << 8 | boot[90] << 16 | uint64_t(boot[91]) << 24;
    const uint64_t perCluster = uint64_t(1) << boot[109];
    const uint64_t bitmapFirst = heap + (bitmapCluster - 2) * perCluster;
    const uint64_t bitmapSectors = (bitmapBytes + 511) / 512;

    auto log = std::make_shared<std::vector<test::Transfer>>();
    DriveTable table;
    table.disks.push_back(test::LoggedImageDrive(image, log));
    test::ToolProgram prog(std::move(table), Backend::Device);
    Program& program = *prog.program;

    // The sectors of the bitmap's first bitmapSectors read since the log
    // was cleared, and the largest transfer that touched them.
    struct Reads {
        uint64_t sectors = 0;
        uint32_t largest = 0;
    };
    auto bitmapReads = [&] {
        Reads r;
        for (const test::Transfer& t : *log) {
            const uint64_t first = std::max(t.lba, bitmapFirst);
            const uint64_t end = std::min(t.lba + t.count, bitmapFirst + bitmapSectors);
            if (t.write || first >= end) continue;
            r.sectors += end - first;
            r.largest = std::max(r.largest, t.count);
        }
        log->clear();
        return r;
    };

    const ui::TreeItem volume = test::FindTreeItem(program, prog.port.tree, {"Hard Disk 1", "exFAT Disk"});
    ASSERT_NE(volume, ui::kNoTreeItem);
    log->clear();
    Result<volume_map::VolumeInput> read = volume_map::ReadVolumeInput(program, *prog.port.tree.itemData(volume));
    ASSERT_TRUE(read) << read.failure().message;
    const Reads taken = bitmapReads();
    EXPECT_GT(taken.sectors, 0u);
    EXPECT_LE(taken.sectors, 128u);  // its first run alone
    const auto input = std::make_shared<const volume_map::VolumeInput>(std::move(*read));

    for (int build = 1; build <= 2; ++build) {
        SCOPED_TRACE(build);
        volume_map::ClusterMap map;
        ASSERT_TRUE(volume_map::BuildClusterMap(*input, 1024, map));
        EXPECT_EQ(map.totals.free, freeClusters);
        EXPECT_EQ(map.totals.used, total - freeClusters);
        EXPECT_EQ(map.totals.bad, 0u);
        const Reads counted = bitmapReads();
        // The whole bitmap read from the disk by each build (none of it
        // held from before but the runs the map keeps), 64 KiB at a time.
        EXPECT_GE(counted.sectors, bitmapSectors - 128 * 16);
        EXPECT_LE(counted.sectors, bitmapSectors);
        EXPECT_LE(counted.largest, 128u);
    }

    const ui::TreeItem drive = test::FindTreeItem(program, prog.port.tree, {"Hard Disk 1"});
    std::optional<DiskInfo> info = GatherDiskInfo(program, *prog.port.tree.itemData(drive));
    ASSERT_TRUE(info);
    ASSERT_EQ(info->volumes.size(), 1u);
    EXPECT_TRUE(info->volumes[0].fatRead);
    EXPECT_EQ(info->volumes[0].free, freeClusters);
    EXPECT_EQ(info->volumes[0].used, total - freeClusters);
    const Reads described = bitmapReads();
    EXPECT_EQ(described.sectors, bitmapSectors);
    EXPECT_LE(described.largest, 128u);
    EXPECT_TRUE(prog.texts().empty()) << ::testing::PrintToString(prog.texts());
}

}  // namespace
}  // namespace quarnel
