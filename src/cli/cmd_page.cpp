// quarnel-cli page: the page the right pane shows for PATH, in a display
// mode, after Go to and Next steps: its headers, every row's cells and the
// two status panes.
#include <iostream>

#include "cli/cli.h"
#include "cli/tree_path.h"
#include "pages/page_text.h"

namespace quarnel::cli {
namespace {

int runPage(Context& ctx)
{
    std::vector<std::string>& args = ctx.args;
    const Result<PagePlace> place = TakePagePlace(args, true);
    if (!place) return UsageError("page: " + place.failure().message);
    PageTextOptions text;
    text.tsv = TakeFlag(args, "--tsv");
    for (const auto& a : args)
        if (a.rfind("--", 0) == 0) return UsageError("page: unknown option '" + a + "'");
    if (args.size() != 1) return UsageError("page wants one PATH (see quarnel-cli page --help)");

    std::unique_ptr<Program> program = StartProgram(ctx);
    if (!program->disk.DiskReady) return 1;
    const Result<ResolvedItem> resolved = ResolveTreeRecord(*program, ctx.tree, args[0], "has no record to show");
    if (!resolved) return PathError(resolved.failure().message);
    const DiskItem* record = resolved->record;
    // The page copies the record; the tree's stores stay valid meanwhile.
    const Result<PageOpened> placed = OpenPageAt(*program, *record, *place);
    WritePageText(std::cout, *program, ctx.list, ctx.status.message(), ctx.status.info(), text);
    std::cout.flush();
    if (!placed) return PathError("page: " + placed.failure().message);
    // A refused Go to has told its reason in a message box already.
    if (*placed == PageOpened::GotoRefused) return 1;
    return ctx.messages.okBoxes ? 1 : 0;
}

}  // namespace

QUARNEL_CLI_COMMAND("page", "page PATH [--mode own|sector|raw] [--next N] [--goto SECTOR] [--tsv]",
                    "print the page the right pane shows for PATH",
                    "Builds the page that the right pane shows for the item PATH names, in a\n"
                    "display mode, and prints its column headers, every row's cells (as the list\n"
                    "draws them) and the two parts of the status bar.\n"
                    "  --mode own      the item's own page: partition table, boot record, FAT\n"
                    "                  entries, directory, a file's first cluster (the default)\n"
                    "  --mode sector   Sector/Cluster Dumping: the item's sectors or clusters\n"
                    "  --mode raw      Raw Sector Dumping: single sectors to the end of the volume\n"
                    "  --goto SECTOR   Go to a Sector first (raw mode; counted from the volume)\n"
                    "  --next N        then press Next Sector/Cluster N times\n"
                    "  --tsv           tab-separated; the last line is\n"
                    "                  #status<TAB>first pane<TAB>second pane\n\n"
                    "Message boxes go to standard error as \"Quarnel: TEXT\". Exit status 1 when\n"
                    "one reported a failure, or Next was not available as often as asked.\n"
                    "PATH as for tree, e.g. quarnel-cli --demo page \"fd1/Root Directory/README.TXT\"\n",
                    runPage);

}  // namespace quarnel::cli
