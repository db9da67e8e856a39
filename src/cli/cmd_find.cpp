// quarnel-cli find: Search Files or Folders below PATH (all drives without).
#include <iostream>
#include <map>
#include <memory>

#include "cli/cli.h"
#include "cli/tree_path.h"
#include "pages/terminal_text.h"
#include "tools/fat_walk.h"
#include "tools/find_files.h"

namespace quarnel::cli {
namespace {

// The tree path of an item: its labels from the drive down, as PATH takes
// them, each escaped as a name.
std::string TreePathOf(const ui::MemoryTreePane& tree, ui::TreeItem item)
{
    std::string path;
    for (int guard = 0; item != ui::kNoTreeItem && guard < 1000; ++guard) {
        const std::string label = EscapeDiskName(tree.text(item));
        path = path.empty() ? label : label + "/" + path;
        item = tree.parentOf(item);
    }
    return path;
}

int runFind(Context& ctx)
{
    std::vector<std::string>& args = ctx.args;
    const bool deleted = TakeFlag(args, "--deleted");
    for (const auto& a : args)
        if (a.rfind("--", 0) == 0) return UsageError("find: unknown option '" + a + "'");
    if (args.size() != 1 && args.size() != 2)
        return UsageError("find wants [PATH] PATTERN (see quarnel-cli find --help)");
    std::unique_ptr<Program> program = StartProgram(ctx);
    if (!program->disk.DiskReady) return 1;
    FindRequest request;
    request.pattern = args.back();
    request.deleted = deleted;
    if (args.size() == 2) {
        const Result<ui::TreeItem> resolved = ResolveTreePath(*program, ctx.tree, args[0]);
        if (!resolved) return PathError(resolved.failure().message);
        request.where = *resolved;
    }
    // The volumes are opened and the trees' paths taken here, on this
    // thread; the job walks them and prints each hit as it comes.
    auto job = std::make_shared<FindJobRequest>(PrepareFind(*program, request));
    std::map<ui::TreeItem, std::string> rootPaths;
    for (const FindTarget& target : job->targets) rootPaths[target.root.item] = TreePathOf(ctx.tree, target.root.item);
    job->found = [rootPaths](const FoundFile& hit) {
        const auto at = rootPaths.find(hit.root);
        const std::string rootPath = at == rootPaths.end() ? std::string() : at->second;
        // A name from the disk may hold a tab, a line end or an escape
        // sequence: printed escaped, it keeps to its line and its column.
        std::cout << rootPath << "/" << EscapeName(hit.path) << "\t" << hit.size << "\t"
                  << DosDateTimeText(hit.writeDate, hit.writeTime) << "\t" << (hit.directory ? "dir" : "file") << "\t"
                  << (hit.deleted ? "deleted" : "-") << "\n";
    };
    JobRunner runner;
    runner.start<FindJobResult>(
        [job](std::stop_token stop, JobProgress& progress) { return RunFind(*job, std::move(stop), progress); },
        [](FindJobResult) {});
    runner.wait();
    return ctx.messages.okBoxes > 0 ? 1 : 0;
}

}  // namespace

QUARNEL_CLI_COMMAND("find", "find [PATH] PATTERN [--deleted]", "find files and folders by name",
                    "Lists the files and folders below PATH (a folder, a volume, a drive; all\n"
                    "drives when PATH is left out) whose name fits PATTERN: '*' any run of\n"
                    "characters, '?' any one, letters compared without regard to case, as FAT\n"
                    "names are. Long names are matched where a file has one. --deleted: deleted\n"
                    "entries too (their lost first character shown as '_'). One line a hit,\n"
                    "tab-separated: path (as PATH takes it), size, modification time, file or\n"
                    "dir, deleted or -. Control characters and invalid UTF-8 in a name are\n"
                    "printed escaped (\\t, \\n, \\x1b, a backslash as \\\\).\n"
                    "Example: quarnel-cli --demo find fd1 \"*.TXT\" --deleted\n",
                    runFind);

}  // namespace quarnel::cli
