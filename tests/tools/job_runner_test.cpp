// The job runner: a stop reaches the job, the completion runs on the
// owner's thread (posted, or at wait()), a failing job's result reaches the
// completion, and the converted tools run as jobs over disk access alone.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "disk/disk_access.h"
#include "tools/floppy_copy.h"
#include "tools/job.h"
#include "tools/search.h"
#include "tool_fixture.h"

namespace quarnel {
namespace {

// The owner's own queue of posted functions, drained on the owner's thread
// as an event loop would.
struct OwnerQueue {
    std::mutex m;
    std::deque<std::function<void()>> queue;
    JobRunner::Post post()
    {
        return [this](std::function<void()> fn) {
            std::lock_guard lock(m);
            queue.push_back(std::move(fn));
        };
    }
    // Runs what is queued until done() or the time is up.
    bool drainUntil(const std::function<bool()>& done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::function<void()> fn;
            {
                std::lock_guard lock(m);
                if (!queue.empty()) {
                    fn = std::move(queue.front());
                    queue.pop_front();
                }
            }
            if (fn) fn();
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

struct Outcome {
    bool stopped = false;
    uint64_t steps = 0;
    std::thread::id thread;
    std::string error;
};

TEST(JobRunner, AStopReachesTheJobAndItsResultTheCompletion)
{
    JobRunner runner;
    std::promise<void> begun;
    std::optional<Outcome> got;
    ASSERT_TRUE(runner.start<Outcome>(
        [&](std::stop_token stop, JobProgress&) {
            Outcome o;
            begun.set_value();
            while (!stop.stop_requested()) {
                ++o.steps;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            o.stopped = true;
            return o;
        },
        [&](Outcome o) { got = o; }));
    begun.get_future().wait();
    EXPECT_TRUE(runner.running());
    // Another job is refused while this one runs.
    EXPECT_FALSE(runner.start<Outcome>([](std::stop_token, JobProgress&) { return Outcome{}; }, [](Outcome) {}));
    runner.requestStop();
    EXPECT_TRUE(runner.stopRequested());
    runner.wait();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->stopped);
    EXPECT_FALSE(runner.running());
}

TEST(JobRunner, WithoutAPostTheCompletionRunsInWaitOnTheOwnersThread)
{
    JobRunner runner;
    std::promise<std::thread::id> jobThread;
    std::future<std::thread::id> jobThreadId = jobThread.get_future();
    std::optional<std::thread::id> completedOn;
    runner.start<Outcome>(
        [&](std::stop_token, JobProgress&) {
            jobThread.set_value(std::this_thread::get_id());
            return Outcome{};
        },
        [&](Outcome) { completedOn = std::this_thread::get_id(); });
    const std::thread::id worker = jobThreadId.get();
    // The job has returned, but its completion waits for the owner.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(completedOn);
    EXPECT_TRUE(runner.running());
    runner.wait();
    ASSERT_TRUE(completedOn);
    EXPECT_EQ(*completedOn, std::this_thread::get_id());
    EXPECT_NE(*completedOn, worker);
    // A second wait runs nothing again.
    completedOn.reset();
    runner.wait();
    EXPECT_FALSE(completedOn);
}

TEST(JobRunner, APostedCompletionRunsOnTheOwnersThreadOnce)
{
    OwnerQueue owner;
    JobRunner runner;
    std::thread::id worker;
    int completions = 0;
    std::thread::id completedOn;
    runner.start<Outcome>(
        [&](std::stop_token, JobProgress&) {
            worker = std::this_thread::get_id();
            return Outcome{};
        },
        [&](Outcome) {
            ++completions;
            completedOn = std::this_thread::get_id();
        },
        nullptr, owner.post());
    ASSERT_TRUE(owner.drainUntil([&] { return !runner.running(); }));
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(completedOn, std::this_thread::get_id());
    EXPECT_NE(completedOn, worker);
    // wait() after the posted completion ran runs it no more.
    runner.wait();
    EXPECT_EQ(completions, 1);
}

TEST(JobRunner, WaitRunsAPostedCompletionThatHasNotRunYet)
{
    // The window closes its dialog before the queued completion came round.
    OwnerQueue owner;
    JobRunner runner;
    int completions = 0;
    runner.start<Outcome>([](std::stop_token, JobProgress&) { return Outcome{}; }, [&](Outcome) { ++completions; },
                          nullptr, owner.post());
    runner.wait();
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(runner.running());
    // The queued call comes round later and finds it done.
    ASSERT_TRUE(owner.drainUntil([&] {
        std::lock_guard lock(owner.m);
        return owner.queue.empty();
    }));
    EXPECT_EQ(completions, 1);
}

TEST(JobRunner, ACompletionQueuedPastTheRunnersEndNeverRuns)
{
    OwnerQueue owner;
    int completions = 0;
    {
        JobRunner runner;
        runner.start<Outcome>([](std::stop_token, JobProgress&) { return Outcome{}; },
                              [&](Outcome) { ++completions; }, nullptr, owner.post());
        // The job ends; the runner goes before the owner's loop comes round.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                std::lock_guard lock(owner.m);
                if (!owner.queue.empty()) break;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), until);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    owner.drainUntil([&] {
        std::lock_guard lock(owner.m);
        return owner.queue.empty();
    });
    EXPECT_EQ(completions, 0);
}

TEST(JobRunner, AFailingJobsResultIsDelivered)
{
    JobRunner runner;
    std::optional<Outcome> got;
    runner.start<Outcome>(
        [](std::stop_token, JobProgress&) {
            Outcome o;
            o.error = "Disk failure during read operation!!";
            return o;
        },
        [&](Outcome o) { got = std::move(o); });
    runner.wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->error, "Disk failure during read operation!!");
    // The runner takes the next job.
    got.reset();
    EXPECT_TRUE(runner.start<Outcome>([](std::stop_token, JobProgress&) { return Outcome{true, 7, {}, {}}; },
                                      [&](Outcome o) { got = o; }));
    runner.wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->steps, 7u);
}

// Progress reaches the owner's sink; each stop request is counted, so that
// a job that answered one sees the next.
TEST(JobRunner, ProgressReachesTheSinkAndEveryStopIsCounted)
{
    struct Sink : ProgressSink {
        std::mutex m;
        std::vector<std::string> seen;
        void range(int64_t total) override { add("range " + std::to_string(total)); }
        void position(int64_t done) override { add("position " + std::to_string(done)); }
        void line(std::string_view text) override { add("line " + std::string(text)); }
        void status(std::string_view text) override { add("status " + std::string(text)); }
        void add(std::string s)
        {
            std::lock_guard lock(m);
            seen.push_back(std::move(s));
        }
    };
    auto sink = std::make_shared<Sink>();
    JobRunner runner;
    std::promise<void> first, second;
    std::promise<void> answered;
    std::future<void> answeredDone = answered.get_future();
    std::vector<uint64_t> counts;
    runner.start<Outcome>(
        [&](std::stop_token stop, JobProgress& p) {
            p.range(2);
            p.position(1);
            p.line("1 of 2");
            p.status("Wait....");
            first.set_value();
            while (p.stopRequests() < 1) std::this_thread::yield();
            counts.push_back(p.stopRequests());
            answered.set_value();
            while (p.stopRequests() < 2) std::this_thread::yield();
            counts.push_back(p.stopRequests());
            return Outcome{stop.stop_requested(), 0, {}, {}};
        },
        [](Outcome) {}, sink);
    first.get_future().wait();
    runner.requestStop();
    answeredDone.wait();
    runner.requestStop();
    runner.wait();
    EXPECT_EQ(sink->seen, (std::vector<std::string>{"range 2", "position 1", "line 1 of 2", "status Wait...."}));
    EXPECT_EQ(counts, (std::vector<uint64_t>{1, 2}));
}

// The converted tools need no program: their requests name the disk access
// they read, and nothing in their headers knows a dialog or the program.
TEST(JobRunner, TheSearchAndTheCopyRunOverDiskAccessAlone)
{
    static_assert(std::is_same_v<decltype(&RunSearch), SearchResult (*)(SearchRequest&, std::stop_token, JobProgress&)>);
    static_assert(
        std::is_same_v<decltype(&RunFloppyCopy), CopyResult (*)(const CopyRequest&, std::stop_token, JobProgress&)>);
    for (const char* header : {"src/tools/job.h", "src/tools/search.h", "src/tools/floppy_copy.h"}) {
        std::ifstream in(std::string(QUARNEL_SOURCE_DIR) + "/" + header);
        ASSERT_TRUE(in) << header;
        std::stringstream text;
        text << in.rdbuf();
        for (const char* word : {"tools/program.h", "ui/tool_dialogs.h", "Program&", "ToolDialog", "_ids"})
            EXPECT_EQ(text.str().find(word), std::string::npos) << header << " names " << word;
    }

    // A floppy whose sectors 30 to 39 cannot be read, with a pattern at
    // sector 1000; the search runs through the runner with a DiskAccess and
    // its port and nothing else.
    auto slot = std::make_shared<test::Slot>();
    auto disk = std::make_shared<test::Disk>(2880);
    for (uint64_t s = 30; s < 40; ++s) disk->failRead.insert(s);
    disk->bytes[1000 * 512 + 5] = 0xC3;
    disk->bytes[1000 * 512 + 6] = 0x3C;
    slot->inserted = disk;
    DriveTable table;
    table.backend = Backend::Device;
    table.floppies.push_back(test::SlotDrive(slot, true));
    test::ToolPort port;
    DiskAccess access(port.port(), std::move(table));
    InitialiseDiskAccess(access);
    ASSERT_TRUE(access.DiskReady);

    auto request = std::make_shared<SearchRequest>();
    request->disk = &access;
    request->item.drive = 0;
    request->item.relativeSector = 1;
    request->item.sectorCount = 9;
    request->item.totalSectors = 2880;
    request->volumeEnd = VolumeEndOnDrive(access, request->item);
    request->pattern = {0xC3, 0x3C};
    request->startByte = 512;
    request->buffer.allocate(SearchBufferBytes(access, *request));
    std::optional<SearchResult> got;
    JobRunner runner;
    runner.start<SearchResult>(
        [request](std::stop_token stop, JobProgress& p) { return RunSearch(*request, std::move(stop), p); },
        [&](SearchResult r) { got = std::move(r); });
    runner.wait();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->stopped);
    ASSERT_TRUE(got->found);
    EXPECT_EQ(got->sector, 1000u);
    EXPECT_EQ(got->byte, 5u);
    EXPECT_EQ(got->data[5], 0xC3);
    // The unreadable chunk is in the result, told to nobody.
    ASSERT_FALSE(got->unreadableChunks.empty());
    EXPECT_LE(got->unreadableChunks.front(), 30u);
    EXPECT_TRUE(port.messages.texts().empty());
    EXPECT_EQ(PageAlignedBuffer::bytesMapped(), 0u);
    CloseDiskAccess(access);
}

// A search that hands on every hit ends at the next chunk once a stop is
// asked for, though each hit it hands on says go on.
TEST(JobRunner, ASearchForEveryHitStopsAtTheNextChunk)
{
    auto slot = std::make_shared<test::Slot>();
    auto disk = std::make_shared<test::Disk>(2880);
    for (uint64_t s = 0; s < 2880; ++s) {
        disk->bytes[s * 512 + 7] = 0xC3;
        disk->bytes[s * 512 + 8] = 0x3C;
    }
    slot->inserted = disk;
    DriveTable table;
    table.backend = Backend::Device;
    table.floppies.push_back(test::SlotDrive(slot, true));
    test::ToolPort port;
    DiskAccess access(port.port(), std::move(table));
    InitialiseDiskAccess(access);
    ASSERT_TRUE(access.DiskReady);

    JobRunner runner;
    auto request = std::make_shared<SearchRequest>();
    request->disk = &access;
    request->item.drive = 0;
    request->item.relativeSector = 1;
    request->item.sectorCount = 9;
    request->item.totalSectors = 2880;
    request->volumeEnd = VolumeEndOnDrive(access, request->item);
    request->pattern = {0xC3, 0x3C};
    request->startByte = 512;
    uint64_t handed = 0;
    request->everyHit = [&](uint64_t, uint32_t) {
        if (++handed == 1) runner.requestStop();
        return true;
    };
    request->buffer.allocate(SearchBufferBytes(access, *request));
    std::optional<SearchResult> got;
    runner.start<SearchResult>(
        [request](std::stop_token stop, JobProgress& p) { return RunSearch(*request, std::move(stop), p); },
        [&](SearchResult r) { got = std::move(r); });
    runner.wait();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->stopped);
    EXPECT_GE(got->hitCount, 1u);
    // The hits of the chunk under way at most, not the volume's 2,879.
    EXPECT_LT(got->hitCount, 1000u);
    CloseDiskAccess(access);
}

}  // namespace
}  // namespace quarnel
