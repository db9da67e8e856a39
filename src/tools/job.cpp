#include "tools/job.h"

namespace quarnel {

JobRunner::~JobRunner()
{
    if (!shared_) return;
    requestStop();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(shared_->m);
    shared_->taken = true;
    shared_->completion = nullptr;
}

bool JobRunner::launch(Body body, std::shared_ptr<ProgressSink> sink, Post post)
{
    if (running()) return false;
    // The last job's completion has run; its thread is ending or has ended.
    if (thread_.joinable()) thread_.join();
    auto shared = std::make_shared<Shared>();
    shared_ = shared;
    // The job's token comes from the shared state's own source, made before
    // the thread, so that a stop asked from any thread at any time reaches it.
    thread_ = std::jthread([shared, body = std::move(body), sink = std::move(sink), post = std::move(post)] {
        JobProgress progress(sink.get(), &shared->stops);
        std::function<void()> done = body(shared->source.get_token(), progress);
        {
            std::lock_guard lock(shared->m);
            shared->completion = std::move(done);
            shared->ready = true;
        }
        if (post) post([shared] { complete(*shared); });
    });
    return true;
}

void JobRunner::complete(Shared& shared)
{
    std::function<void()> fn;
    {
        std::lock_guard lock(shared.m);
        if (!shared.ready || shared.taken) return;
        shared.taken = true;
        fn = std::move(shared.completion);
    }
    if (fn) fn();
    shared.busy = false;
}

bool JobRunner::running() const { return shared_ && shared_->busy; }

void JobRunner::requestStop()
{
    if (!shared_) return;
    ++shared_->stops;
    shared_->source.request_stop();
}

bool JobRunner::stopRequested() const { return shared_ && shared_->source.stop_requested(); }

void JobRunner::wait()
{
    if (thread_.joinable()) thread_.join();
    if (shared_) complete(*shared_);
}

}  // namespace quarnel
