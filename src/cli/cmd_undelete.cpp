// quarnel-cli undelete: the Undelete command on one row of a directory page.
#include <iostream>

#include "cli/cli.h"
#include "cli/tree_path.h"
#include "pages/pages.h"
#include "tools/undelete.h"

namespace quarnel::cli {
namespace {

int runUndelete(Context& ctx)
{
    std::vector<std::string>& args = ctx.args;
    for (const auto& a : args)
        if (a.rfind("--", 0) == 0) return UsageError("undelete: unknown option '" + a + "'");
    if (args.size() != 2) return UsageError("undelete wants DIRPATH and ROW (see quarnel-cli undelete --help)");
    const std::string& rowText = args[1];
    if (rowText.empty() || rowText.size() > 9 || rowText.find_first_not_of("0123456789") != std::string::npos)
        return UsageError("undelete: ROW must be a row number counted from 0, not '" + rowText + "'");
    const int row = std::stoi(rowText);

    std::unique_ptr<Program> program = StartProgram(ctx);
    if (!program->disk.DiskReady) return 1;
    std::string error;
    ui::TreeItem item = ResolveTreePath(*program, ctx.tree, args[0], &error);
    if (item == ui::kNoTreeItem) return PathError(error);
    const DiskItem* record = ctx.tree.itemData(item);
    if (!record) return PathError("'" + args[0] + "' is not a directory");
    // The directory's own page, with neither display mode.
    DiskItem shown = *record;
    SelectionChanged(*program, &shown);
    if (program->pages.PageMode != PageDirectory && program->pages.PageMode != PageExfatDirectory)
        return PathError("'" + args[0] + "' shows no directory page (is it a directory?)");
    if (row >= ctx.list.rowCount())
        return PathError("undelete: the directory page has " + std::to_string(ctx.list.rowCount()) +
                         " rows (0 to " + std::to_string(ctx.list.rowCount() - 1) + "), no row " + rowText);
    ctx.list.selectRow(row);
    return Undelete(*program) ? 0 : 1;
}

}  // namespace

QUARNEL_CLI_COMMAND("undelete", "undelete DIRPATH ROW", "give a deleted file of a directory its FAT chain back",
                    "Runs Undelete on row ROW (counted from 0, in the order `page DIRPATH` prints)\n"
                    "of the directory page of DIRPATH: the file's clusters, from its starting\n"
                    "cluster on as many as its size needs, are chained again in both FAT copies\n"
                    "(a run stops at the first cluster in use). The directory entry is not\n"
                    "changed: a deleted entry stays deleted until its first byte is written back\n"
                    "(quarnel-cli edit). Nothing is printed on success.\n"
                    "Example: quarnel-cli --demo undelete \"fd1/Root Directory\" 4\n",
                    runUndelete);

}  // namespace quarnel::cli
