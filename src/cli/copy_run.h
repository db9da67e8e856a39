// What quarnel-cli's copy and save share: a program whose boxes clear the
// progress line.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "cli/cli.h"
#include "cli/tool_args.h"
#include "tools/copy_out.h"
#include "tools/job.h"

namespace quarnel::cli {

// The program of a copy: its boxes clear the progress line; --force
// answers the question before a file is replaced with Yes.
struct CopyRun {
    ProgressLine progress;
    ToolMessageBox box;
    std::unique_ptr<Program> program;
    CopyRun(Context& ctx, bool force) : box(ctx.messages, progress)
    {
        if (force) ctx.messages.yes = true;
        program = std::make_unique<Program>(ui::Port{&box, &ctx.status, &ctx.tree, &ctx.list}, ctx.options.table);
        InitialiseDiskAccess(program->disk);
    }
    // A job's steps done of the total on the progress line ("WHAT: D of T"):
    // a copy's bytes, a save's sectors.
    class LineSink : public ProgressSink {
    public:
        LineSink(ProgressLine& line, const char* what) : line_(line), what_(what) {}
        void range(int64_t total) override { total_ = total; }
        void position(int64_t done) override
        {
            line_.show(std::string(what_) + ": " + std::to_string(done) + " of " + std::to_string(total_.load()));
        }

    private:
        ProgressLine& line_;
        const char* what_;
        std::atomic<int64_t> total_{0};
    };
    std::shared_ptr<ProgressSink> sink(const char* what) { return std::make_shared<LineSink>(progress, what); }
};

}  // namespace quarnel::cli
