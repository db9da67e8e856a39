// quarnel-cli save: Copy on a raw item, its sectors saved to a file.
#include <iostream>
#include <memory>
#include <optional>

#include "cli/copy_run.h"
#include "cli/tree_path.h"
#include "tools/copy_job.h"
#include "tools/copy_out.h"
#include "tools/job.h"

namespace quarnel::cli {
namespace {

int runSave(Context& ctx)
{
    std::vector<std::string>& args = ctx.args;
    std::string countText;
    bool missing = false;
    const bool haveCount = TakeOption(args, "--count", &countText, &missing);
    const bool force = TakeFlag(args, "--force");
    if (missing) return UsageError("save: --count wants a number of sectors");
    for (const auto& a : args)
        if (a.rfind("--", 0) == 0) return UsageError("save: unknown option '" + a + "'");
    if (args.size() != 2) return UsageError("save wants PATH and FILE (see quarnel-cli save --help)");
    uint64_t count = 0;
    if (haveCount) {
        // With digits only and at most 12 of them, stoull cannot throw: the largest value,
        // 999999999999, is far below the limit of uint64_t. The digit test also refuses "-5",
        // which stoull would take and wrap to a huge count.
        if (countText.empty() || countText.size() > 12 || countText.find_first_not_of("0123456789") != std::string::npos)
            return UsageError("save: --count must be a number of sectors, not '" + countText + "'");
        count = std::stoull(countText);
    }
    // Declared before the runner, and so destroyed after it: the program, the progress and the
    // sink that the job uses all come from run.
    CopyRun run(ctx, force);
    Program& program = *run.program;
    if (!program.disk.DiskReady) return 1;
    const Result<ui::TreeItem> resolved = ResolveTreePath(program, ctx.tree, args[0]);
    if (!resolved) return PathError(resolved.failure().message);
    const ui::TreeItem item = *resolved;
    // An item may have no record at all; that case and a record of another kind get the same path
    // error.
    const DiskItem* record = ctx.tree.itemData(item);
    if (!record || !IsRawItem(*record))
        return PathError("'" + args[0] + "' is no raw item (a drive, a partition, a boot record or a FAT)");
    // The default depends on the record, so it can only be worked out here. haveCount decides, not
    // the value of count, so a number given by the user is never replaced.
    if (!haveCount) count = DefaultSaveCount(program, *record);
    // The folder is opened, and a file of the name asked about, here; the
    // job reads and writes the sectors.
    std::optional<SaveJobRequest> request = PrepareSave(program, *record, count, args[1]);
    // No text is printed here, but the progress still has to be finished before leaving.
    if (!request) {
        run.progress.finish();
        return 1;
    }
    // The job's lambda holds its own share of the request, so the request lives as long as the job
    // does.
    auto job = std::make_shared<const SaveJobRequest>(std::move(*request));
    CopyOutcome outcome;
    // Starts as false, so the command reports success only when a result has arrived and says so.
    bool ok = false;
    JobRunner runner;
    runner.start<CopyJobResult>(
        [job](std::stop_token stop, JobProgress& progress) { return RunSaveSectors(*job, std::move(stop), progress); },
        [&](CopyJobResult result) {
            // The failure is told before the outcome is moved out, since TellCopyFailure has to
            // see the result whole.
            TellCopyFailure(program, result);
            ok = result.ok;
            outcome = std::move(result.outcome);
        },
        run.sink("Saving"));
    // ok and outcome are filled through references by the result callback, so neither may be read
    // before this wait.
    runner.wait();
    // Ends the progress display first, so the summary does not run into it.
    run.progress.finish();
    if (ok) std::cout << outcome.summary << "\n";
    return ok ? 0 : 1;
}

}  // namespace

QUARNEL_CLI_COMMAND("save", "save PATH FILE [--count N] [--force]", "save the sectors of a raw item to a file",
                    "Saves N sectors of the raw item PATH names (a drive, a partition's boot\n"
                    "record, an extended table, a FAT copy), from its first sector on, to the\n"
                    "new file FILE. Without --count: the item's sectors (a drive: all of it;\n"
                    "a boot record: its volume). Unreadable sectors are written as zeros and\n"
                    "listed (exit status 1). An existing FILE is replaced only after Yes\n"
                    "(--yes or --force); a device, a named pipe, a socket or a folder never.\n"
                    "The sectors are written beside FILE, flushed and renamed over it when\n"
                    "whole: a failed write leaves nothing behind.\n"
                    "Example: quarnel-cli --demo save hd1/#1 /tmp/volume.img --count 2048\n",
                    runSave);

}  // namespace quarnel::cli
