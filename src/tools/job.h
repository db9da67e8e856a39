// Long tools as jobs: one worker runner shared by the window and quarnel-cli.
//
// A job is a callable that takes a std::stop_token and a JobProgress and
// returns a result value. It gets what it works on as a snapshot (a copy of
// the item, the DiskAccess or device it reads, a shared read-only volume),
// never the Program: the state the front end keeps is changed by the
// completion alone, which the runner hands back to the owner's thread.
//
// The runner starts the job on a std::jthread. The owner asks running(),
// requestStop() and wait(). When the job returns, its result goes to the
// completion: posted to the owner's thread when the owner gave a way to post
// (the window queues it to the Qt thread), else run by the owner's next
// wait() (quarnel-cli, the tests).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>
#include <utility>

namespace quarnel {

// Where a job's progress goes. The job calls it from its own thread, so an
// implementation is thread-safe: the window's carries each call to the Qt
// thread (coalesced, the job never waits for the screen), quarnel-cli's
// prints it or leaves it.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // The steps the whole work takes (sectors to search, cylinders to copy).
    virtual void range(int64_t total) { (void)total; }
    // The steps done so far.
    virtual void position(int64_t done) { (void)done; }
    // A line that tells where the work is ("100 of 2879, 3% Completed").
    virtual void line(std::string_view text) { (void)text; }
    // A word for the status bar while the job waits on a drive ("Wait....").
    virtual void status(std::string_view text) { (void)text; }
};

// What a running job is handed beside its stop token: its owner's progress
// sink (or none) and how many times the owner has asked it to stop. The
// token tells whether a stop was asked at all; a job that may answer a stop
// with "go on" (the floppy copy's "Stop Operation?" No) remembers the count
// it answered and stops again at the next request.
class JobProgress {
public:
    JobProgress(ProgressSink* sink, const std::atomic<uint64_t>* stops) : sink_(sink), stops_(stops) {}
    void range(int64_t total) const
    {
        if (sink_) sink_->range(total);
    }
    void position(int64_t done) const
    {
        if (sink_) sink_->position(done);
    }
    void line(std::string_view text) const
    {
        if (sink_) sink_->line(text);
    }
    void status(std::string_view text) const
    {
        if (sink_) sink_->status(text);
    }
    uint64_t stopRequests() const { return stops_ ? stops_->load() : 0; }

private:
    ProgressSink* sink_;
    const std::atomic<uint64_t>* stops_;
};

template <typename Result>
using Job = std::function<Result(std::stop_token, JobProgress&)>;

class JobRunner {
public:
    // How a front end runs a function on its own thread later. Empty: the
    // completion waits for the owner's wait().
    using Post = std::function<void(std::function<void()>)>;

    JobRunner() = default;
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;
    // Asks a job still running to stop and waits for its thread; a
    // completion that has not run by then never runs.
    ~JobRunner();

    // Starts job on a thread of its own; done gets its result on the owner's
    // thread. False (nothing started) while another job is running.
    template <typename Result>
    bool start(Job<Result> job, std::function<void(Result)> done, std::shared_ptr<ProgressSink> sink = nullptr,
               Post post = nullptr)
    {
        return launch(
            [job = std::move(job), done = std::move(done)](std::stop_token stop,
                                                           JobProgress& progress) -> std::function<void()> {
                auto result = std::make_shared<Result>(job(std::move(stop), progress));
                return [done, result] { done(std::move(*result)); };
            },
            std::move(sink), std::move(post));
    }

    // From start() until the completion has run.
    bool running() const;
    // Asks the job to stop (any thread, any number of times).
    void requestStop();
    bool stopRequested() const;
    // On the owner's thread: waits until the job's thread has ended and runs
    // its completion if it has not run yet. Returns at once when no job was
    // started.
    void wait();

private:
    // One job's state, shared by the runner, its thread and the posted
    // completion, which may outlive the runner.
    struct Shared {
        std::mutex m;
        std::function<void()> completion;  // set once the job has returned
        bool ready = false;
        bool taken = false;  // run, or dropped with the runner
        std::atomic<bool> busy{true};
        std::atomic<uint64_t> stops{0};
        std::stop_source source;
    };
    using Body = std::function<std::function<void()>(std::stop_token, JobProgress&)>;
    bool launch(Body body, std::shared_ptr<ProgressSink> sink, Post post);
    static void complete(Shared& shared);

    std::shared_ptr<Shared> shared_;
    std::jthread thread_;
};

}  // namespace quarnel
