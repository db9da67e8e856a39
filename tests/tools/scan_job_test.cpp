// Scan Disks as a job: the volume and the reader over its device are found
// on the owner's thread (PrepareScan); the job checks the volume through
// that reader alone, with the Program's port gone meanwhile; its progress
// goes to the owner's sink, a stop ends it with the findings so far, and
// the report or the failure comes back to the owner's thread as a value.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "imaging/imaging.h"
#include "tool_fixture.h"
#include "tools/scan_job.h"

#include "gate_sink.h"

namespace quarnel {
namespace {

using imaging::FatFormat;
using imaging::FatVolume;

struct FloppyRig {
    explicit FloppyRig(const FatVolume& v)
    {
        disk->bytes = v.bytes();
        slot->inserted = disk;
        DriveTable table;
        table.floppies.push_back(test::SlotDrive(slot, true, 2, 18));
        prog = std::make_unique<test::ToolProgram>(std::move(table), Backend::Device);
    }
    Program& program() { return *prog->program; }
    DiskItem record(const std::vector<std::string>& path)
    {
        const DiskItem* r = prog->port.tree.itemData(test::FindTreeItem(program(), prog->port.tree, path));
        EXPECT_NE(r, nullptr);
        return r ? *r : DiskItem{};
    }
    std::shared_ptr<test::Slot> slot = std::make_shared<test::Slot>();
    std::shared_ptr<test::Disk> disk = std::make_shared<test::Disk>(2880);
    std::unique_ptr<test::ToolProgram> prog;
};

// A floppy with two files and a lost chain of two clusters.
FatVolume WithALostChain()
{
    FatVolume v(FatFormat::Floppy1440());
    v.file("ONE.TXT", std::string(1500, '1'));
    v.file("TWO.TXT", "two");
    v.setFatEntry(2000, 2001);
    v.setFatEntry(2001, 0xFFF);
    return v;
}

using test::GateSink;

std::string Lines(const ScanReport& r)
{
    std::string out;
    for (const ScanFinding& f : r.findings) out += FindingLine(f) + "\n";
    return out;
}

TEST(ScanJob, ChecksThroughItsReaderAloneWithTheProgramsPortGone)
{
    static_assert(std::is_same_v<decltype(&RunScan),
                                 Result<ScanReport> (*)(const ScanJobRequest&, std::stop_token, JobProgress&)>);
    std::ifstream in(std::string(QUARNEL_SOURCE_DIR) + "/src/tools/scan_job.h");
    std::stringstream header;
    header << in.rdbuf();
    ASSERT_FALSE(header.str().empty());
    for (const char* word : {"tools/program.h", "Program&", "MessageBox", "std::string*"})
        EXPECT_EQ(header.str().find(word), std::string::npos) << "scan_job.h names " << word;

    FloppyRig rig(WithALostChain());
    const DiskItem record = rig.record({"Floppy Disk 1", "Root Directory"});
    Result<ScanJobRequest> request = PrepareScan(rig.program(), record);
    ASSERT_TRUE(request) << request.failure().message;
    EXPECT_EQ(request->item.kind, record.kind);
    EXPECT_EQ(request->place.sectors, 2880u);
    // The same check made straight through the reader, for the expectation.
    Result<ScanReport> direct = ScanFatVolume(request->read, request->place.sectors, ScanControl{});
    ASSERT_TRUE(direct) << direct.failure().message;
    ASSERT_NE(Lines(*direct).find("lost-chain\tcluster\t2000\t"), std::string::npos) << Lines(*direct);

    auto gate = std::make_shared<GateSink>();
    std::optional<Result<ScanReport>> got;
    std::thread::id doneOn;
    JobRunner runner;
    ASSERT_TRUE(runner.start<Result<ScanReport>>(
        ScanJob(std::move(*request)),
        [&](Result<ScanReport> r) {
            got = std::move(r);
            doneOn = std::this_thread::get_id();
        },
        gate));
    gate->waitEntered();
    // A job that reached the Program would crash on the port taken away
    // here, or race with the owner (the TSan build runs this test).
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
    ASSERT_TRUE(*got) << got->failure().message;
    EXPECT_FALSE((*got)->stopped);
    EXPECT_EQ(Lines(**got), Lines(*direct));
    EXPECT_NE(gate->on, std::this_thread::get_id());
    EXPECT_EQ(doneOn, std::this_thread::get_id());
    EXPECT_GT(gate->total, 0);
    EXPECT_EQ(gate->done, gate->total);
    EXPECT_TRUE(rig.prog->texts().empty()) << ::testing::PrintToString(rig.prog->texts());
}

TEST(ScanJob, AStopEndsTheScanWithTheFindingsSoFar)
{
    FatVolume v(FatFormat::Fat32(80000));
    for (int i = 0; i < 20; ++i) v.file("F" + std::to_string(i) + ".TXT", std::string(3000, 'x'));
    std::vector<uint8_t> bytes = v.bytes();
    auto disk = std::make_shared<test::Disk>(bytes.size() / 512);
    disk->bytes = std::move(bytes);
    auto slot = std::make_shared<test::Slot>();
    slot->inserted = disk;
    DriveTable table;
    table.disks.push_back(test::SlotDrive(slot, false, 255, 63));
    test::ToolProgram prog(std::move(table), Backend::Device);
    const DiskItem* record = prog.port.tree.itemData(prog.port.tree.children(ui::kNoTreeItem).at(0));
    ASSERT_NE(record, nullptr);
    Result<ScanJobRequest> request = PrepareScan(*prog.program, *record);
    ASSERT_TRUE(request) << request.failure().message;

    // The first progress asks for the stop, from the job's own thread.
    JobRunner runner;
    auto sink = std::make_shared<test::StopSink>();
    sink->runner = &runner;
    std::optional<Result<ScanReport>> got;
    runner.start<Result<ScanReport>>(ScanJob(std::move(*request)),
                                     [&](Result<ScanReport> r) { got = std::move(r); }, sink);
    runner.wait();
    ASSERT_TRUE(got);
    ASSERT_TRUE(*got) << got->failure().message;
    EXPECT_TRUE((*got)->stopped);
    EXPECT_GE(sink->calls, 1);
    // A whole scan reports about 200 times.
    EXPECT_LT(sink->calls, 20);
}

// The failures come back as values, for the owner to tell.
TEST(ScanJob, FailuresComeBackAsValues)
{
    FloppyRig rig(WithALostChain());
    // Not on a volume: the floppy's drive item of an empty disk is none.
    DiskItem none{};
    none.kind = GptTable;
    Result<ScanJobRequest> request = PrepareScan(rig.program(), none);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.failure().message, kScanNeedsVolume);

    request = PrepareScan(rig.program(), rig.record({"Floppy Disk 1", "Root Directory"}));
    ASSERT_TRUE(request) << request.failure().message;
    rig.disk->failRead = {0};
    JobRunner runner;
    std::optional<Result<ScanReport>> got;
    runner.start<Result<ScanReport>>(ScanJob(std::move(*request)), [&](Result<ScanReport> r) { got = std::move(r); });
    runner.wait();
    ASSERT_TRUE(got);
    ASSERT_FALSE(*got);
    EXPECT_EQ(got->failure().message, "the boot record could not be read");
    EXPECT_TRUE(rig.prog->texts().empty()) << ::testing::PrintToString(rig.prog->texts());
}

}  // namespace
}  // namespace quarnel
