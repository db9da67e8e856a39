// Save Sectors as a job: the request is made on the owner's thread (the
// folder opened, a file of the name asked about there), the job reads and
// writes the sectors on its own thread over the disk access alone, a stop
// ends it at the next run of sectors, and the completion tells what the job
// gave back, once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/imaging.h"
#include "tool_fixture.h"
#include "tools/copy_job.h"
#include "tools/copy_out.h"
#include "tools/job.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using imaging::FatFormat;
using imaging::FatVolume;

// A 1.44 MB floppy in a slot whose sectors each hold their own number in
// their first bytes, with a program over it.
struct SaveRig {
    SaveRig()
    {
        disk->bytes = FatVolume(FatFormat::Floppy1440()).bytes();
        for (uint32_t s = 1; s < 2880; ++s)
            for (int k = 0; k < 4; ++k) disk->bytes[std::size_t(s) * 512 + k] = static_cast<uint8_t>(s >> (8 * k));
        slot->inserted = disk;
        DriveTable table;
        table.floppies.push_back(test::SlotDrive(slot, true, 2, 18));
        prog = std::make_unique<test::ToolProgram>(std::move(table), Backend::Device);
        drive = *prog->port.tree.itemData(test::FindTreeItem(program(), prog->port.tree, {"Floppy Disk 1"}));
    }
    Program& program() { return *prog->program; }
    std::shared_ptr<test::Slot> slot = std::make_shared<test::Slot>();
    std::shared_ptr<test::Disk> disk = std::make_shared<test::Disk>(2880);
    std::unique_ptr<test::ToolProgram> prog;
    DiskItem drive;
    test::TempDir out;
};

// The sink's last steps, and a stop asked of the runner once `stopAt`
// sectors are saved.
struct Sink : ProgressSink {
    JobRunner* runner = nullptr;
    int64_t stopAt = -1;
    std::atomic<int64_t> total{0}, done{0};
    void range(int64_t t) override { total = t; }
    void position(int64_t d) override
    {
        done = d;
        if (stopAt >= 0 && d >= stopAt) runner->requestStop();
    }
};

struct SaveRun {
    std::optional<CopyJobResult> result;
    // The messages told before the completion ran.
    std::vector<std::string> toldBefore;
};

SaveRun SaveByJob(SaveRig& rig, uint64_t count, const std::string& path, int64_t stopAt)
{
    SaveRun run;
    std::optional<SaveJobRequest> request = PrepareSave(rig.program(), rig.drive, count, path);
    if (!request) return run;
    auto job = std::make_shared<const SaveJobRequest>(std::move(*request));
    JobRunner runner;
    auto sink = std::make_shared<Sink>();
    sink->runner = &runner;
    sink->stopAt = stopAt;
    runner.start<CopyJobResult>(
        [job](std::stop_token stop, JobProgress& p) { return RunSaveSectors(*job, std::move(stop), p); },
        [&](CopyJobResult r) {
            run.toldBefore = rig.prog->texts();
            TellCopyFailure(rig.program(), r);
            run.result = std::move(r);
        },
        sink);
    runner.wait();
    EXPECT_EQ(sink->total.load(), int64_t(std::min<uint64_t>(count, 2880)));
    return run;
}

std::vector<uint8_t> Sectors(const SaveRig& rig, uint64_t first, uint64_t n)
{
    return {rig.disk->bytes.begin() + static_cast<long>(first * 512),
            rig.disk->bytes.begin() + static_cast<long>((first + n) * 512)};
}

TEST(SaveJob, SavesTheSectorsAndTellsTheSummaryInItsResult)
{
    SaveRig rig;
    const std::string path = rig.out.file("whole.img");
    SaveRun run = SaveByJob(rig, 2880, path, -1);
    ASSERT_TRUE(run.result);
    EXPECT_TRUE(run.result->ok);
    EXPECT_FALSE(run.result->failure);
    EXPECT_EQ(run.result->outcome.summary, "2880 sectors saved to " + path);
    EXPECT_EQ(test::ReadFile(path), Sectors(rig, 0, 2880));
    EXPECT_TRUE(rig.prog->texts().empty());
}

TEST(SaveJob, AStopEndsTheSaveAtTheNextRunAndKeepsWhatWasSaved)
{
    SaveRig rig;
    const std::string path = rig.out.file("part.img");
    SaveRun run = SaveByJob(rig, 2880, path, 128);
    ASSERT_TRUE(run.result);
    EXPECT_FALSE(run.result->ok);
    EXPECT_TRUE(run.result->outcome.stopped);
    // Nothing was told while the job ran; the completion told the stop once.
    EXPECT_TRUE(run.toldBefore.empty()) << ::testing::PrintToString(run.toldBefore);
    const std::string told = "Save stopped: 128 sectors saved to " + path + ".";
    ASSERT_TRUE(run.result->failure);
    EXPECT_EQ(run.result->failure->message, told);
    EXPECT_EQ(rig.prog->texts(), std::vector<std::string>{told});
    EXPECT_EQ(test::ReadFile(path), Sectors(rig, 0, 128));
    for (const fs::directory_entry& e : fs::directory_iterator(rig.out.path))
        EXPECT_EQ(e.path().filename(), "part.img") << "left behind: " << e.path();
}

TEST(SaveJob, AFileThatIsKeptOrNoFileStopsTheRequestBeforeAnyRead)
{
    SaveRig rig;
    const std::string kept = rig.out.file("kept.img");
    { std::ofstream(kept) << "old"; }
    fs::create_directory(rig.out.path / "folder");
    const std::size_t transfers = rig.disk->log.size();
    // The box answers No to "Replace it?".
    EXPECT_FALSE(PrepareSave(rig.program(), rig.drive, 16, kept));
    EXPECT_FALSE(PrepareSave(rig.program(), rig.drive, 16, rig.out.file("folder")));
    EXPECT_EQ(rig.prog->texts(),
              (std::vector<std::string>{kept + " already exists.  Replace it?", kept + " was kept: nothing saved.",
                                        rig.out.file("folder") +
                                            " is a folder, not a file: it was left as it is, nothing saved."}));
    EXPECT_EQ(rig.disk->log.size(), transfers);
    EXPECT_EQ(test::ReadFile(kept), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

}  // namespace
}  // namespace quarnel
