// Find and Copy as jobs: the volume is opened on the owner's thread before
// the job starts (its boot region read there, once, and kept by the tree),
// the job walks it over the disk access alone on its own thread, a stop
// ends the walk where it is, and the completion, on the owner's thread,
// tells what the job gave back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "disk/device.h"
#include "imaging/imaging.h"
#include "support/run_cli.h"
#include "tool_fixture.h"
#include "tools/copy_job.h"
#include "tools/copy_out.h"
#include "tools/find_files.h"
#include "tools/find_job.h"
#include "tools/job.h"
#include "tree/tree.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using imaging::FatFormat;
using imaging::FatVolume;

// A floppy in a slot, with a program over it.
struct FloppyRig {
    // Member initializers run before this body, so slot and disk exist when the table is built.
    // The slot shares the rig's Disk rather than copying it, so a test can change the medium
    // afterwards through `disk`, as the copy test does with failRead.
    explicit FloppyRig(const FatVolume& v)
    {
        // Replaces the blank contents of the 2880-sector disk with the built volume. The geometry
        // given below, 2 heads and 18 sectors a track, makes 80 tracks of it: 80 x 2 x 18 = 2880.
        disk->bytes = v.bytes();
        slot->inserted = disk;
        DriveTable table;
        table.floppies.push_back(test::SlotDrive(slot, true, 2, 18));
        prog = std::make_unique<test::ToolProgram>(std::move(table), Backend::Device);
    }
    Program& program() { return *prog->program; }
    std::shared_ptr<test::Slot> slot = std::make_shared<test::Slot>();
    std::shared_ptr<test::Disk> disk = std::make_shared<test::Disk>(2880);
    // Declared last, so the program goes before the rig lets go of its slot and disk.
    std::unique_ptr<test::ToolProgram> prog;
};

// Text of a header in the source tree, by its path from the source root. A file that can't be
// opened gives an empty string, so callers assert it is not empty; otherwise a search for
// forbidden words would pass on nothing.
std::string HeaderText(const char* header)
{
    std::ifstream in(std::string(QUARNEL_SOURCE_DIR) + "/" + header);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(FindJob, RunsOverItsOpenedVolumesAndDiskAccessAlone)
{
    // The static_cast does the checking: it compiles only if RunFind can be called through exactly
    // these parameters and this result. A version that also took the program would fail the build,
    // not the run.
    static_assert(std::is_same_v<decltype(static_cast<FindJobResult (*)(FindJobRequest&, std::stop_token, JobProgress&)>(
                                     &RunFind)),
                                 FindJobResult (*)(FindJobRequest&, std::stop_token, JobProgress&)>);
    const std::string header = HeaderText("src/tools/find_job.h");
    ASSERT_FALSE(header.empty());
    // A plain text search, so one of these words in a comment of the header fails the test as
    // well.
    for (const char* word : {"tools/program.h", "Program&", "ToolDialog"})
        EXPECT_EQ(header.find(word), std::string::npos) << "find_job.h names " << word;

    FatVolume v(FatFormat::Floppy1440());
    v.mkdir("Docs");
    v.file("Docs/Manual.txt", "manual\n");
    v.file("Readme.txt", "readme\n");
    FloppyRig rig(v);
    FindRequest request;
    request.pattern = "*.txt";
    auto job = std::make_shared<FindJobRequest>(PrepareFind(rig.program(), request));
    // No folder is set in the request, and the one floppy in the table gives the one target.
    ASSERT_EQ(job->targets.size(), 1u);
    // Compared by address: the job works through the program's own disk access, not a second one.
    EXPECT_EQ(job->disk, &rig.program().disk);

    // Guards paths and foundOn, which the callback fills from the job's thread. The checks after
    // wait() read them without the lock, as the walk is over by then.
    std::mutex m;
    std::vector<std::string> paths;
    std::set<std::thread::id> foundOn;
    job->found = [&](const FoundFile& hit) {
        std::lock_guard lock(m);
        paths.push_back(hit.path);
        foundOn.insert(std::this_thread::get_id());
    };
    std::optional<FindJobResult> got;
    std::thread::id doneOn;
    JobRunner runner;
    // The work holds its own reference to the request, so the request lives as long as the job
    // needs it. The completion writes to locals by reference, which is sound because wait() comes
    // before they go out of scope.
    runner.start<FindJobResult>(
        [job](std::stop_token stop, JobProgress& p) { return RunFind(*job, std::move(stop), p); },
        [&](FindJobResult r) {
            got = r;
            doneOn = std::this_thread::get_id();
        });
    runner.wait();
    ASSERT_TRUE(got);
    // Docs itself doesn't match *.txt and is not a hit, but it is still walked into: one hit
    // inside it and one in the root make 2.
    EXPECT_EQ(got->hits, 2u);
    EXPECT_FALSE(got->stopped);
    EXPECT_EQ(paths, (std::vector<std::string>{"Docs/Manual.txt", "Readme.txt"}));
    // The walk ran on the job's thread, the completion on this one.
    ASSERT_EQ(foundOn.size(), 1u);
    EXPECT_NE(*foundOn.begin(), std::this_thread::get_id());
    EXPECT_EQ(doneOn, std::this_thread::get_id());
    // The volume walked is let go with the walk.
    EXPECT_FALSE(job->targets[0].volume);
    EXPECT_TRUE(rig.prog->texts().empty()) << ::testing::PrintToString(rig.prog->texts());
}

// Four folders of five files give 20 matches; the stop is asked for inside the first hit's
// callback, so a walk that looked at the stop only between folders would report five.
TEST(FindJob, AStopEndsTheWalkAtTheNextEntry)
{
    FatVolume v(FatFormat::Floppy1440());
    for (int d = 0; d < 4; ++d) {
        v.mkdir("D" + std::to_string(d));
        for (int f = 0; f < 5; ++f) v.file("D" + std::to_string(d) + "/F" + std::to_string(f) + ".TXT", "x");
    }
    FloppyRig rig(v);
    FindRequest request;
    request.pattern = "*.TXT";
    auto job = std::make_shared<FindJobRequest>(PrepareFind(rig.program(), request));
    JobRunner runner;
    std::vector<std::string> paths;
    // The first hit asks for the stop, from the job's own thread.
    job->found = [&](const FoundFile& hit) {
        // No lock is needed here: only the job's thread writes paths, and this thread reads it
        // after wait().
        paths.push_back(hit.path);
        runner.requestStop();
    };
    std::optional<FindJobResult> got;
    runner.start<FindJobResult>(
        [job](std::stop_token stop, JobProgress& p) { return RunFind(*job, std::move(stop), p); },
        [&](FindJobResult r) { got = r; });
    runner.wait();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->stopped);
    // The hit that asked for the stop is counted and kept; F1.TXT, the next entry in the same
    // folder, is not reached.
    EXPECT_EQ(got->hits, 1u);
    EXPECT_EQ(paths, (std::vector<std::string>{"D0/F0.TXT"}));
}

// Copies a root directory holding one good file and one with an unreadable sector, to show that
// the job finishes, keeps what it could read and hands its message back in the result instead of
// showing it itself.
TEST(CopyJob, RunsOverItsOpenedFolderAndVolumeAndGivesItsMessageBack)
{
    static_assert(
        std::is_same_v<decltype(static_cast<CopyJobResult (*)(const CopyJobRequest&, std::stop_token, JobProgress&)>(
                           &RunCopyOut)),
                       CopyJobResult (*)(const CopyJobRequest&, std::stop_token, JobProgress&)>);
    const std::string header = HeaderText("src/tools/copy_job.h");
    ASSERT_FALSE(header.empty());
    for (const char* word : {"tools/program.h", "Program&", "ToolDialog"})
        EXPECT_EQ(header.find(word), std::string::npos) << "copy_job.h names " << word;

    FatVolume v(FatFormat::Floppy1440());
    v.file("GOOD.BIN", std::string(1500, 'g'));
    v.file("BAD.BIN", std::string(1024, 'b'));
    FloppyRig rig(v);
    // Clusters on this floppy are one sector, so BAD.BIN's 1024 bytes take two, and failing the
    // second loses bytes 512-1023, the range the message names. It is set on the rig's disk, since
    // the volume's bytes were already copied there.
    rig.disk->failRead.insert(v.clusterSector(v.clusters("BAD.BIN")[1]));
    std::vector<CopyChoice> choices;
    ASSERT_TRUE(TreeCopyChoices(rig.program(), test::FindTreeItem(rig.program(), rig.prog->port.tree,
                                                                  {"Floppy Disk 1", "Root Directory"}),
                                &choices));
    test::TempDir out;
    // Has to run on this thread, before the job: it opens the volume through the program, which
    // RunCopyOut never sees. An empty optional means there is nothing to run.
    std::optional<CopyJobRequest> request = PrepareCopy(rig.program(), choices, out.path.string());
    ASSERT_TRUE(request);
    // Shared as const, which RunCopyOut's signature allows. A find's request can't be, since
    // RunFind lets go of the volumes in it as it walks.
    auto job = std::make_shared<const CopyJobRequest>(std::move(*request));

    // Keeps the last range and the last position reported, under a lock so that the reporting
    // thread doesn't matter.
    struct Sink : ProgressSink {
        std::mutex m;
        int64_t total = 0, done = 0;
        void range(int64_t t) override
        {
            std::lock_guard lock(m);
            total = t;
        }
        void position(int64_t d) override
        {
            std::lock_guard lock(m);
            done = d;
        }
    };
    auto sink = std::make_shared<Sink>();
    std::optional<CopyJobResult> got;
    std::vector<std::string> toldInCompletion;
    JobRunner runner;
    runner.start<CopyJobResult>(
        [job](std::stop_token stop, JobProgress& p) { return RunCopyOut(*job, std::move(stop), p); },
        [&](CopyJobResult r) {
            // Nothing was told while the job ran: its message is in its result.
            toldInCompletion = rig.prog->texts();
            TellCopyFailure(rig.program(), r);
            // Moved only after TellCopyFailure has used r, since the move may leave its message
            // empty.
            got = std::move(r);
        },
        sink);
    runner.wait();
    ASSERT_TRUE(got);
    EXPECT_TRUE(toldInCompletion.empty()) << ::testing::PrintToString(toldInCompletion);
    EXPECT_FALSE(got->ok);
    // BAD.BIN counts as a copied file although part of it is zeros; the loss shows in ok and in
    // the failure, not in this count.
    EXPECT_EQ(got->outcome.files, 2u);
    // 1500 + 1024 = 2524. The zeros written for the unreadable sector count as progress too, so
    // the position still reaches the total.
    EXPECT_EQ(sink->total, 2524);
    EXPECT_EQ(sink->done, 2524);
    EXPECT_EQ(test::ReadFile((out.path / "GOOD.BIN").string()), std::vector<uint8_t>(1500, 'g'));
    ASSERT_TRUE(got->failure);
    // Exactly one text, the one the completion told: the run added none of its own.
    EXPECT_EQ(rig.prog->texts(), (std::vector<std::string>{got->failure->message}));
    EXPECT_EQ(got->failure->message, "2 files, 0 folders, 2524 bytes copied to " + out.path.string() +
                                      ".  Not everything was copied whole:\nBAD.BIN: bytes 512-1023 unreadable, written as zeros");
}

TEST(CopyJob, AStopEndsTheCopyAtTheNextCluster)
{
    FatVolume v(FatFormat::Floppy1440());
    // Some 390 clusters, far more than the 4 KiB after which the stop is asked, so the stop falls
    // well inside this file and before NEXT.BIN is begun.
    v.fileOfSize("BIG.BIN", 200000, 'b');
    v.fileOfSize("NEXT.BIN", 1000, 'n');
    FloppyRig rig(v);
    std::vector<CopyChoice> choices;
    ASSERT_TRUE(TreeCopyChoices(rig.program(), test::FindTreeItem(rig.program(), rig.prog->port.tree,
                                                                  {"Floppy Disk 1", "Root Directory"}),
                                &choices));
    test::TempDir out;
    std::optional<CopyJobRequest> request = PrepareCopy(rig.program(), choices, out.path.string());
    ASSERT_TRUE(request);
    auto job = std::make_shared<const CopyJobRequest>(std::move(*request));
    JobRunner runner;
    // A stop asked once 4 KiB are copied, from the job's own progress.
    struct Sink : ProgressSink {
        JobRunner* runner = nullptr;
        // Atomic because it is written as the job reports progress and read by this thread.
        std::atomic<int64_t> last{0};
        void position(int64_t d) override
        {
            last = d;
            // At or past 4096 rather than equal to it, so the test doesn't depend on the size of
            // the steps in which progress is reported.
            if (d >= 4096) runner->requestStop();
        }
    };
    auto sink = std::make_shared<Sink>();
    sink->runner = &runner;
    std::optional<CopyJobResult> got;
    runner.start<CopyJobResult>(
        [job](std::stop_token stop, JobProgress& p) { return RunCopyOut(*job, std::move(stop), p); },
        [&](CopyJobResult r) { got = std::move(r); }, sink);
    runner.wait();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->ok);
    EXPECT_TRUE(got->outcome.stopped);
    // Below the size of BIG.BIN, so the copy ended within that file and not at its end.
    EXPECT_LT(sink->last.load(), 200000);
    // A file cut short by a stop is not left behind, and its bytes are not counted either: the
    // message says 0 files and 0 bytes although at least 4096 were reported as progress.
    EXPECT_FALSE(fs::exists(out.path / "BIG.BIN"));
    EXPECT_FALSE(fs::exists(out.path / "NEXT.BIN"));
    ASSERT_TRUE(got->failure);
    EXPECT_EQ(got->failure->message, "Copy stopped: 0 files, 0 folders, 0 bytes copied to " + out.path.string() + ".");
    // The message is in the result only. Unlike the test above, this completion doesn't call
    // TellCopyFailure, so nothing is shown.
    EXPECT_TRUE(rig.prog->texts().empty());
}

// A device over an image file that logs which thread read which sectors.
class ThreadLoggingDevice : public BlockDevice {
public:
    struct Read {
        uint64_t lba;
        uint32_t count;
        std::thread::id thread;
    };
    // The log and its mutex are shared with the test, which can clear and read them while the
    // program owns the device.
    ThreadLoggingDevice(std::unique_ptr<BlockDevice> inner, std::shared_ptr<std::vector<Read>> log,
                        std::shared_ptr<std::mutex> m)
        : inner_(std::move(inner)), log_(std::move(log)), m_(std::move(m))
    {
    }
    uint64_t sectorCount() const override { return inner_->sectorCount(); }
    bool readOnly() const override { return true; }
    // Logged before the read is tried, so a failing read leaves its entry too. The lock covers the
    // log alone and is released before inner_ is read, so logging doesn't make readers wait for
    // each other's disk access.
    uint64_t read(uint64_t lba, uint32_t count, uint8_t* buffer) override
    {
        {
            std::lock_guard lock(*m_);
            log_->push_back({lba, count, std::this_thread::get_id()});
        }
        return inner_->read(lba, count, buffer);
    }
    // Drops the data and reports 0; nothing reaches the image file.
    uint64_t write(uint64_t, uint32_t, const uint8_t*) override { return 0; }

private:
    std::unique_ptr<BlockDevice> inner_;
    std::shared_ptr<std::vector<Read>> log_;
    std::shared_ptr<std::mutex> m_;
};

// Two finds and two copies in a row on an exFAT card: each request holds
// the one volume the tree keeps, opened by the first on this thread (its
// boot region and allocation bitmap read here), and the jobs read through
// it on their own threads.
TEST(WalkJobsExfat, TwoFindsAndTwoCopiesKeepTheOneVolumeOpenedOnTheOwnersThread)
{
    if (!test::HaveTool("mkfs.exfat") || !test::HaveTool("mount.exfat-fuse") || !test::HaveTool("losetup"))
        GTEST_SKIP() << "exfatprogs, exfat-fuse or util-linux missing";
    // The script below attaches a loop device and mounts through FUSE, which needs root and both
    // device nodes.
    if (::geteuid() != 0 || !fs::exists("/dev/fuse") || !fs::exists("/dev/loop-control"))
        GTEST_SKIP() << "loop devices or FUSE are not available here";
    test::TempDir dir;
    const std::string d = dir.path.string();
    // set -e ends the script at the first failing command, and the trap, set as soon as the loop
    // device exists, detaches it on any exit. The last umount puts the files into card.img before
    // the test opens it; the umount in the trap then finds nothing mounted, which `|| true` lets
    // pass.
    const std::string script =
        "set -e; cd " + test::ShellQuote(d) + "; truncate -s 48M card.img; L=$(losetup -f --show card.img);"
        " trap 'umount m 2>/dev/null || true; losetup -d $L' EXIT;"
        " mkfs.exfat -L CARD $L >/dev/null; mkdir m; mount.exfat-fuse -o sync $L m >/dev/null 2>&1;"
        " mkdir m/One; echo one > m/One/one.txt; head -c 70000 /dev/zero | tr '\\0' 'z' > m/zed.bin; umount m";
    ASSERT_EQ(std::system(("sh -c " + test::ShellQuote(script) + " >/dev/null 2>&1").c_str()), 0);
    const std::string image = d + "/card.img";

    auto log = std::make_shared<std::vector<ThreadLoggingDevice::Read>>();
    auto m = std::make_shared<std::mutex>();
    DriveTable table;
    DriveConfig c;
    c.path = image;
    // Captures by value, so the opener keeps its own references to the log and the mutex. Each
    // device it opens logs to the same list.
    c.opener = [image, log, m]() -> Result<std::unique_ptr<BlockDevice>> {
        Result<std::unique_ptr<FileDevice>> file = FileDevice::open(image, true);
        if (!file) return file.failure();
        return std::unique_ptr<BlockDevice>(std::make_unique<ThreadLoggingDevice>(std::move(*file), log, m));
    };
    table.disks.push_back(c);
    test::ToolProgram prog(std::move(table), Backend::Device);
    Program& program = *prog.program;
    const ui::TreeItem root = test::FindTreeItem(program, prog.port.tree, {"Hard Disk 1", "exFAT Disk", "Root Directory"});
    ASSERT_NE(root, ui::kNoTreeItem);
    // The tree's own reads so far (the boot region among them) are left aside.
    {
        std::lock_guard lock(*m);
        log->clear();
    }

    // Holding the pointers keeps each volume alive to the end, so equal addresses below mean the
    // same object and not a new one that took a freed one's place.
    std::vector<std::shared_ptr<const Volume>> held;
    for (int run = 0; run < 2; ++run) {
        FindRequest request;
        request.pattern = "*";
        request.where = root;
        auto job = std::make_shared<FindJobRequest>(PrepareFind(program, request));
        ASSERT_EQ(job->targets.size(), 1u);
        // Taken before the job runs, because RunFind lets go of the request's volume as it
        // finishes.
        held.push_back(job->targets[0].volume.volume);
        // Kept by the tree before the job starts.
        ASSERT_EQ(program.treeState.volumes.size(), 1u);
        EXPECT_EQ(program.treeState.volumes[0].volume, held.back());
        std::mutex hm;
        std::set<std::string> found;
        job->found = [&](const FoundFile& hit) {
            std::lock_guard lock(hm);
            found.insert(hit.path);
        };
        JobRunner runner;
        runner.start<FindJobResult>(
            [job](std::stop_token stop, JobProgress& p) { return RunFind(*job, std::move(stop), p); },
            [](FindJobResult) {});
        runner.wait();
        // The pattern * matches the folder as well as the files, and each run starts from an empty
        // set, so the second find must list everything by itself.
        EXPECT_EQ(found, (std::set<std::string>{"One", "One/one.txt", "zed.bin"}));
    }
    for (int run = 0; run < 2; ++run) {
        std::vector<CopyChoice> choices;
        ASSERT_TRUE(TreeCopyChoices(program, root, &choices));
        // A fresh folder for each run, so the second copy never meets the first one's files.
        test::TempDir out;
        std::optional<CopyJobRequest> request = PrepareCopy(program, choices, out.path.string());
        ASSERT_TRUE(request);
        // Read before the request is moved into the job on the next line.
        held.push_back(request->volume.volume);
        auto job = std::make_shared<const CopyJobRequest>(std::move(*request));
        std::optional<CopyJobResult> got;
        JobRunner runner;
        runner.start<CopyJobResult>(
            [job](std::stop_token stop, JobProgress& p) { return RunCopyOut(*job, std::move(stop), p); },
            [&](CopyJobResult r) { got = std::move(r); });
        runner.wait();
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->ok) << (got->failure ? got->failure->message : "");
        EXPECT_EQ(fs::file_size(out.path / "zed.bin"), 70000u);
        EXPECT_EQ(test::ReadFile((out.path / "One" / "one.txt").string()), (std::vector<uint8_t>{'o', 'n', 'e', '\n'}));
    }
    ASSERT_EQ(held.size(), 4u);
    // Compares pointers, not contents: the finds and the copies all used one Volume object, which
    // is also the one the tree still keeps.
    for (const auto& v : held) EXPECT_EQ(v, held.front());
    ASSERT_EQ(program.treeState.volumes.size(), 1u);
    EXPECT_EQ(program.treeState.volumes[0].volume, held.front());
    EXPECT_EQ(program.treeState.exfatLayouts.size(), 1u);
    EXPECT_TRUE(prog.texts().empty()) << ::testing::PrintToString(prog.texts());

    // The boot region (read whole, from sector 0) was read again by none of
    // the four; the jobs read on their own threads.
    std::lock_guard lock(*m);
    // Only a read of 12 or more sectors starting at sector 0 counts as the boot region; a read of
    // sector 0 alone would pass.
    for (const auto& r : *log) EXPECT_FALSE(r.lba == 0 && r.count >= 12) << "boot region read again";
    bool workerRead = false;
    // One read from another thread is enough, as preparing the requests may read on this one. This
    // thread is still running, so no job's thread can have had its id.
    for (const auto& r : *log) workerRead |= r.thread != std::this_thread::get_id();
    EXPECT_TRUE(workerRead);
}

}  // namespace
}  // namespace quarnel
