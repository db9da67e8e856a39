// What quarnel-cli's copy and save share: a program whose boxes clear the
// progress line.
#pragma once

#include <memory>
#include <string>

#include "cli/cli.h"
#include "cli/tool_args.h"
#include "tools/copy_out.h"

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
    CopyControl control(const char* what)
    {
        CopyControl c;
        c.progress = [this, what](uint64_t done, uint64_t total) {
            progress.show(std::string(what) + ": " + std::to_string(done) + " of " + std::to_string(total));
        };
        return c;
    }
};

}  // namespace quarnel::cli
