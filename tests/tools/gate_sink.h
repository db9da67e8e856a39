// Progress sinks of the job tests: one that holds the job at its first
// position until the owner lets it go, keeping the range, the last position
// and the thread the calls came on; one that asks its runner to stop at
// every position, from the job's own thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "tools/job.h"

namespace quarnel::test {

struct GateSink : ProgressSink {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
    std::thread::id on;
    int64_t total = 0, done = 0;
    void range(int64_t t) override
    {
        std::lock_guard lock(m);
        total = t;
    }
    void position(int64_t d) override
    {
        std::unique_lock lock(m);
        done = d;
        if (entered) return;
        entered = true;
        on = std::this_thread::get_id();
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
    }
    void waitEntered()
    {
        std::unique_lock lock(m);
        cv.wait(lock, [this] { return entered; });
    }
    void letGo()
    {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
};

// Asks the runner to stop at each position the job gives, counting them.
struct StopSink : ProgressSink {
    JobRunner* runner = nullptr;
    int calls = 0;
    void position(int64_t) override
    {
        ++calls;
        runner->requestStop();
    }
};

}  // namespace quarnel::test
