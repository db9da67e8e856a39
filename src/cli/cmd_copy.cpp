// quarnel-cli copy: Copy on a file or folder of the tree, or on a deleted
// entry of a folder.
#include <iostream>
#include <memory>
#include <optional>

#include "cli/cli.h"
#include "cli/copy_run.h"
#include "cli/tree_path.h"
#include "pages/terminal_text.h"
#include "tools/copy_out.h"
#include "tools/job.h"

namespace quarnel::cli {
namespace {

// Turns PATH into a list of copy choices, prepares one request from them and DEST, runs it as a
// job and waits. Wrong arguments return 2; a disk that is not ready, a path that does not resolve
// or a failed copy returns 1.
int runCopy(Context& ctx)
{
    std::vector<std::string>& args = ctx.args;
    const bool deleted = TakeFlag(args, "--deleted");
    const bool force = TakeFlag(args, "--force");
    // Both known flags are already out of args, so anything still starting with "--" is unknown.
    // Options may thus stand before, between or after the two paths.
    for (const auto& a : args)
        if (a.rfind("--", 0) == 0) return UsageError("copy: unknown option '" + a + "'");
    if (args.size() != 2) return UsageError("copy wants PATH and DEST (see quarnel-cli copy --help)");
    CopyRun run(ctx, force);
    Program& program = *run.program;
    if (!program.disk.DiskReady) return 1;

    std::vector<CopyChoice> choices;
    if (deleted) {
        // The last segment names a deleted entry of the folder before it.
        const std::size_t slash = args[0].rfind('/');
        // Both parts are needed: "fd1/Root Directory/OLD.TXT" splits at its last slash into the
        // folder "fd1/Root Directory" and the name "OLD.TXT". A path without a slash, or ending in
        // one, has no such pair.
        if (slash == std::string::npos || slash + 1 == args[0].size())
            return UsageError("copy --deleted wants FOLDER/NAME, NAME a deleted entry of FOLDER");
        // Only the folder is looked up in the tree; the deleted name is handed separately to
        // DeletedCopyChoice, together with the folder's item.
        const Result<ui::TreeItem> resolved = ResolveTreePath(program, ctx.tree, args[0].substr(0, slash));
        if (!resolved) return PathError(resolved.failure().message);
        const ui::TreeItem folder = *resolved;
        const DiskItem* dir = ctx.tree.itemData(folder);
        // The null test comes first because a tree node may carry no disk item; after that only
        // these three kinds are accepted as a folder to search.
        if (!dir || (dir->kind != RootDirectory && dir->kind != DirEntry && dir->kind != ExfatDirectory))
            return PathError("'" + args[0].substr(0, slash) + "' is no folder");
        CopyChoice choice;
        if (!DeletedCopyChoice(program, *dir, args[0].substr(slash + 1), &choice)) return 1;
        choices.push_back(std::move(choice));
    } else {
        const Result<ui::TreeItem> resolved = ResolveTreePath(program, ctx.tree, args[0]);
        if (!resolved) return PathError(resolved.failure().message);
        const ui::TreeItem item = *resolved;
        // One tree item can stand for several choices, as a Root Directory does for its entries,
        // which is why a list is filled here.
        if (!TreeCopyChoices(program, item, &choices)) return 1;
    }
    // The folder and the volume are opened here; the job copies.
    std::optional<CopyJobRequest> request = PrepareCopy(program, choices, args[1]);
    // No job has started yet, but the progress line may be in use, so it is finished before
    // leaving.
    if (!request) {
        run.progress.finish();
        return 1;
    }
    // The job's lambda holds its own share of the request, so the request lives as long as the job
    // can need it. It is const because the job only reads it.
    auto job = std::make_shared<const CopyJobRequest>(std::move(*request));
    CopyOutcome outcome;
    bool ok = false;
    JobRunner runner;
    // The completion handler captures program, ok and outcome by reference, so they must outlive
    // the job; the wait below has to stay in this scope.
    runner.start<CopyJobResult>(
        [job](std::stop_token stop, JobProgress& progress) { return RunCopyOut(*job, std::move(stop), progress); },
        [&](CopyJobResult result) {
            // Has to come before the outcome is moved out of the result, or the failure would be
            // told from an emptied one.
            TellCopyFailure(program, result);
            ok = result.ok;
            outcome = std::move(result.outcome);
        },
        run.sink("Copying"));
    // ok and outcome are set only in the completion handler, so they mean nothing until this
    // returns.
    runner.wait();
    // Ends the progress line before the summary is printed, so that the two do not run together on
    // a terminal.
    run.progress.finish();
    if (ok) {
        std::cout << outcome.summary << "\n";
        // These lines can quote names from the disk, so control characters in them are escaped
        // before they reach the terminal.
        for (const std::string& line : outcome.renamed) std::cout << EscapeMessage(line) << "\n";
    }
    return ok ? 0 : 1;
}

}  // namespace

// The commas separate the fields of Command in their declared order. The help is one literal
// joined from adjacent strings; a comma between two of them would start a new field and fail to
// compile.
QUARNEL_CLI_COMMAND("copy", "copy PATH DEST [--deleted] [--force]", "copy a file or a folder tree out to a host folder",
                    "Copies the file or folder PATH names into the folder DEST, which must exist:\n"
                    "a file to a file of its long name (or its short one), a folder with the\n"
                    "whole tree below it, each with its modification time. PATH naming a\n"
                    "volume's Root Directory copies the root's entries into DEST itself.\n"
                    "--deleted: the last segment of PATH names a deleted entry of the folder\n"
                    "before it, as `find --deleted` prints it; its bytes are read from the\n"
                    "free clusters that follow its first (as Undelete would chain them); a\n"
                    "deleted folder's entries from the free clusters after its first that\n"
                    "still hold entries, and what they name is copied the same way.\n"
                    "Nothing is written to the disk. Unreadable bytes are written as zeros\n"
                    "and listed at the end (exit status 1). Names that the host cannot take\n"
                    "are made safe; nothing is written outside DEST. A name longer than the\n"
                    "folder takes is cut (its extension kept), and entries whose names the\n"
                    "folder takes for one (as a folder that does not tell upper from lower\n"
                    "case does) are numbered, \"README (2).TXT\"; each is listed after the\n"
                    "summary. A file that exists is not replaced unless the question is\n"
                    "answered Yes (--yes or --force), and a device, a named pipe or a socket\n"
                    "of its name never. Each file is written whole and flushed before it\n"
                    "takes its name: a failed write leaves nothing behind.\n"
                    "Example: quarnel-cli --demo copy \"fd1/Root Directory\" /tmp/out\n",
                    runCopy);

}  // namespace quarnel::cli
