// The cluster map as a job: its input is read on the owner's thread and
// gives its failure as a value (nothing told, no message box swapped in);
// the cells are counted on the job's thread over the volume the input
// shares, with the Program's port and kept volumes gone meanwhile; a stop
// ends the build; the completion runs on the owner's thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "imaging/imaging.h"
#include "support/exfat_card.h"
#include "tool_fixture.h"
#include "tools/map_job.h"
#include "tree/tree.h"

#include "gate_sink.h"

namespace quarnel {
namespace {

using imaging::FatFormat;
using imaging::FatVolume;

struct DiskRig {
    DiskRig(std::vector<uint8_t> bytes, bool floppy)
    {
        disk = std::make_shared<test::Disk>(bytes.size() / 512);
        disk->bytes = std::move(bytes);
        slot->inserted = disk;
        DriveTable table;
        if (floppy)
            table.floppies.push_back(test::SlotDrive(slot, true, 2, 18));
        else
            table.disks.push_back(test::SlotDrive(slot, false, 255, 63));
        prog = std::make_unique<test::ToolProgram>(std::move(table), Backend::Device);
    }
    Program& program() { return *prog->program; }
    const DiskItem& record(const std::vector<std::string>& path)
    {
        const ui::TreeItem item = test::FindTreeItem(program(), prog->port.tree, path);
        const DiskItem* r = prog->port.tree.itemData(item);
        EXPECT_NE(r, nullptr);
        static DiskItem none;
        return r ? *r : none;
    }
    std::shared_ptr<test::Slot> slot = std::make_shared<test::Slot>();
    std::shared_ptr<test::Disk> disk;
    std::unique_ptr<test::ToolProgram> prog;
};

FatVolume TwoFiles()
{
    FatVolume v(FatFormat::Floppy1440());
    v.file("ONE.BIN", std::string(3000, '1'));
    v.file("TWO.BIN", std::string(700, '2'));
    return v;
}

using test::GateSink;

TEST(MapJob, CountsOverTheInputsVolumeWithTheProgramsPortAndKeptVolumesGone)
{
    static_assert(std::is_same_v<decltype(&volume_map::RunMapBuild),
                                 volume_map::MapJobResult (*)(const volume_map::MapJobRequest&, std::stop_token,
                                                              JobProgress&)>);
    std::ifstream in(std::string(QUARNEL_SOURCE_DIR) + "/src/tools/map_job.h");
    std::stringstream header;
    header << in.rdbuf();
    ASSERT_FALSE(header.str().empty());
    for (const char* word : {"tools/program.h", "Program&", "MessageBox"})
        EXPECT_EQ(header.str().find(word), std::string::npos) << "map_job.h names " << word;

    const FatVolume v = TwoFiles();
    DiskRig rig(v.bytes(), true);
    Result<volume_map::VolumeInput> read =
        volume_map::ReadVolumeInput(rig.program(), rig.record({"Floppy Disk 1", "Root Directory", "ONE     .BIN"}));
    ASSERT_TRUE(read) << read.failure().message;
    auto input = std::make_shared<const volume_map::VolumeInput>(std::move(*read));
    EXPECT_EQ(input->chain, v.clusters("ONE.BIN"));
    volume_map::ClusterMap expected;
    ASSERT_TRUE(volume_map::BuildClusterMap(*input, 100, expected));

    auto gate = std::make_shared<GateSink>();
    std::optional<volume_map::MapJobResult> got;
    std::thread::id doneOn;
    JobRunner runner;
    ASSERT_TRUE(runner.start<volume_map::MapJobResult>(
        volume_map::MapBuildJob({input, 100}),
        [&](volume_map::MapJobResult r) {
            got = std::move(r);
            doneOn = std::this_thread::get_id();
        },
        gate));
    gate->waitEntered();
    // While the job counts, the owner drops every volume the tree keeps and
    // takes the port away: a job that reached the Program would crash here
    // or race (the TSan build runs this test).
    ForgetVolumeFats(rig.program(), 0);
    Program& program = rig.program();
    const ui::Port port = program.port;
    program.port.messages = nullptr;
    program.port.status = nullptr;
    program.port.tree = nullptr;
    program.port.list = nullptr;
    gate->letGo();
    runner.wait();
    program.port = port;

    ASSERT_TRUE(got);
    EXPECT_TRUE(got->built);
    EXPECT_FALSE(got->stopped);
    EXPECT_NE(gate->on, std::this_thread::get_id());
    EXPECT_EQ(doneOn, std::this_thread::get_id());
    ASSERT_EQ(got->map.cells.size(), expected.cells.size());
    EXPECT_EQ(got->map.totals.used, expected.totals.used);
    EXPECT_EQ(got->map.totals.free, expected.totals.free);
    EXPECT_EQ(got->map.totals.used, uint64_t(v.clusters("ONE.BIN").size() + v.clusters("TWO.BIN").size()));
    EXPECT_EQ(got->map.chainRuns.size(), expected.chainRuns.size());
    EXPECT_TRUE(rig.prog->texts().empty()) << ::testing::PrintToString(rig.prog->texts());
}

TEST(MapJob, AStopEndsTheBuildWithNoMap)
{
    const FatVolume v = TwoFiles();
    DiskRig rig(v.bytes(), true);
    Result<volume_map::VolumeInput> read =
        volume_map::ReadVolumeInput(rig.program(), rig.record({"Floppy Disk 1", "Root Directory"}));
    ASSERT_TRUE(read) << read.failure().message;
    auto input = std::make_shared<const volume_map::VolumeInput>(std::move(*read));

    // The first progress asks for the stop, from the job's own thread.
    JobRunner runner;
    auto sink = std::make_shared<test::StopSink>();
    sink->runner = &runner;
    std::optional<volume_map::MapJobResult> got;
    runner.start<volume_map::MapJobResult>(volume_map::MapBuildJob({input, 1000}),
                                           [&](volume_map::MapJobResult r) { got = std::move(r); }, sink);
    runner.wait();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->built);
    EXPECT_TRUE(got->stopped);
    EXPECT_TRUE(got->map.cells.empty());
    // Stopped at the next check: one progress call, not the hundred of a whole build.
    EXPECT_EQ(sink->calls, 1);
}

// Each read the map makes gives its failure back as a value, with the text
// the tree tells for the same read, and tells nothing itself.
TEST(MapInput, FailuresComeBackAsValuesAndNothingIsTold)
{
    struct Case {
        const char* name;
        bool floppy;
        std::vector<std::string> path;
        std::function<std::vector<uint8_t>(std::set<uint64_t>&)> make;  // the bytes; the sectors that fail
        const char* message;
    };
    const std::vector<Case> cases = {
        {"boot record", true, {"Floppy Disk 1", "Root Directory"},
         [](std::set<uint64_t>& fail) {
             fail.insert(0);
             return TwoFiles().bytes();
         },
         "Boot Record not accessible!"},
        {"both FAT copies", true, {"Floppy Disk 1", "Root Directory"},
         [](std::set<uint64_t>& fail) {
             FatVolume v = TwoFiles();
             fail.insert(1);       // FAT 1's first sector
             fail.insert(1 + 9);   // FAT 2's
             return v.bytes();
         },
         "FAT not accessible!"},
        {"exFAT bitmap", false, {"Hard Disk 1", "exFAT Disk"},
         [](std::set<uint64_t>& fail) {
             test::ExfatCard x = test::ExfatCard::Format(16384, "-L CARD");
             if (x.empty()) return std::vector<uint8_t>{};
             const uint64_t entry = x.rootEntry(0x81);
             fail.insert(x.clusterSector(static_cast<uint32_t>(test::ExfatCard::Get(x.b, entry + 20, 4))));
             return x.b;
         },
         "The allocation bitmap cannot be read!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<uint64_t> fail;
        std::vector<uint8_t> bytes = c.make(fail);
        if (bytes.empty()) {
            std::cout << "skipped " << c.name << ": mkfs.exfat (exfatprogs) is not installed\n";
            continue;
        }
        DiskRig rig(std::move(bytes), c.floppy);
        const DiskItem record = rig.record(c.path);
        rig.prog->port.messages.shown.clear();
        rig.disk->failRead = fail;
        Result<volume_map::VolumeInput> got = volume_map::ReadVolumeInput(rig.program(), record);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.failure().message, c.message);
        EXPECT_TRUE(rig.prog->texts().empty()) << ::testing::PrintToString(rig.prog->texts());
    }

    // The layout bar of a disk whose master table cannot be read.
    DiskRig rig(std::vector<uint8_t>(4096 * 512, 0), false);
    DiskItem disk = rig.record({"Hard Disk 1"});
    rig.prog->port.messages.shown.clear();
    rig.disk->failRead = {0};
    Result<std::vector<volume_map::Segment>> segments = volume_map::ReadDiskSegments(rig.program(), disk);
    ASSERT_FALSE(segments);
    EXPECT_EQ(segments.failure().message, "Partition table not accessible!");
    EXPECT_TRUE(rig.prog->texts().empty()) << ::testing::PrintToString(rig.prog->texts());
}

}  // namespace
}  // namespace quarnel
