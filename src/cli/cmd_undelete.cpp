// quarnel-cli undelete: the Undelete command on one row of a directory page.
#include <iostream>
#include <optional>
#include <unistd.h>

#include "cli/cli.h"
#include "cli/tree_path.h"
#include "pages/pages.h"
#include "tools/restore_name.h"
#include "tools/undelete.h"
#include "ui/text_prompt.h"

namespace quarnel::cli {
namespace {

// Restore Name's prompt for the first character: --first-char answers it;
// else it is asked on a terminal (an empty line takes the character
// offered), and without one nothing is written.
class FirstCharPrompt : public ui::TextPrompt {
public:
    // Unset means that --first-char was not used, which runUndelete also relies on to refuse the
    // option without --restore-name.
    std::optional<std::string> given;
    std::optional<std::string> askText(std::string_view text, std::string_view initial) override
    {
        // The given answer comes before the terminal check, so a script with redirected input can
        // still answer. It is handed on as typed, without a check of its length.
        if (given) return given;
        if (!::isatty(STDIN_FILENO)) {
            std::cerr << "Quarnel: " << text << " -> no answer (give it with --first-char C)\n";
            return std::nullopt;
        }
        // The question goes to standard error, which keeps it out of redirected standard output.
        std::cerr << "Quarnel: " << text << " [" << initial << "] " << std::flush;
        std::string line;
        // End of input is not the same as an empty line: it gives no answer at all, while an empty
        // line accepts the character offered.
        if (!std::getline(std::cin, line)) return std::nullopt;
        if (line.empty()) return std::string(initial);
        return line;
    }
};

// Checks the command line, opens the directory page that DIRPATH names, selects ROW on it and then
// runs one tool on that selection. The order matters: the page has to be shown before its rows can
// be counted, and the row selected before the tool starts, since neither tool is passed a row.
int runUndelete(Context& ctx)
{
    std::vector<std::string>& args = ctx.args;
    const bool restoreName = TakeFlag(args, "--restore-name");
    FirstCharPrompt prompt;
    std::string firstChar;
    bool missing = false;
    if (TakeOption(args, "--first-char", &firstChar, &missing)) prompt.given = firstChar;
    if (missing) return UsageError("undelete: --first-char wants a character");
    // Without --restore-name the prompt is not used, so the character would be dropped silently;
    // refusing the pair makes that visible.
    if (prompt.given && !restoreName) return UsageError("undelete: --first-char goes with --restore-name");
    for (const auto& a : args)
        if (a.rfind("--", 0) == 0) return UsageError("undelete: unknown option '" + a + "'");
    if (args.size() != 2) return UsageError("undelete wants DIRPATH and ROW (see quarnel-cli undelete --help)");
    const std::string& rowText = args[1];
    // Nine digits are at most 999999999, which fits a 32-bit int, so std::stoi below cannot
    // overflow. Allowing digits alone also rules out signs and spaces: "-1" is refused, while
    // "007" is row 7.
    if (rowText.empty() || rowText.size() > 9 || rowText.find_first_not_of("0123456789") != std::string::npos)
        return UsageError("undelete: ROW must be a row number counted from 0, not '" + rowText + "'");
    const int row = std::stoi(rowText);

    std::unique_ptr<Program> program = StartProgram(ctx);
    if (!program->disk.DiskReady) return 1;
    // The last argument completes the message for an item without a record: 'DIRPATH' is not a
    // directory.
    const Result<ResolvedItem> resolved = ResolveTreeRecord(*program, ctx.tree, args[0], "is not a directory");
    if (!resolved) return PathError(resolved.failure().message);
    const DiskItem* record = resolved->record;
    // The directory's own page, with neither display mode.
    DiskItem shown = *record;
    // The local copy is passed, so the record held by the tree is not the object handed over here.
    SelectionChanged(*program, &shown);
    // Having a record does not make an item a directory, so the page mode that results from the
    // selection decides. A DIRPATH naming something that opens another kind of page ends here,
    // before a row is selected.
    if (program->pages.PageMode != PageDirectory && program->pages.PageMode != PageExfatDirectory)
        return PathError("'" + args[0] + "' shows no directory page (is it a directory?)");
    // The digits check has already excluded negative rows, so the upper bound is enough. On a page
    // of 5 rows, row 4 passes and row 5 is refused.
    if (row >= ctx.list.rowCount())
        return PathError("undelete: the directory page has " + std::to_string(ctx.list.rowCount()) +
                         " rows (0 to " + std::to_string(ctx.list.rowCount() - 1) + "), no row " + rowText);
    ctx.list.selectRow(row);
    // One tool or the other is called, not both in turn. Either one's true becomes exit status 0
    // and its false 1.
    if (restoreName) return RestoreName(*program, prompt) ? 0 : 1;
    return Undelete(*program) ? 0 : 1;
}

}  // namespace

QUARNEL_CLI_COMMAND("undelete", "undelete DIRPATH ROW [--restore-name [--first-char C]]",
                    "give a deleted file of a directory its FAT chain, then its name, back",
                    "Runs Undelete on row ROW (counted from 0, in the order `page DIRPATH` prints)\n"
                    "of the directory page of DIRPATH: the file's clusters, from its starting\n"
                    "cluster on as many as its size needs, are chained again in both FAT copies.\n"
                    "The run is taken while its clusters are free: where it meets a cluster in use\n"
                    "it stops, the clusters before it are chained, and a message tells how many\n"
                    "bytes of the file are left out (exit status 1). A starting cluster in use is\n"
                    "refused. The directory entry is not changed: the deleted entry stays deleted.\n"
                    "Nothing is printed when the whole file was chained.\n"
                    "  --restore-name  instead, once the clusters are chained, give the deleted entry\n"
                    "                  its first character back: from its long name when one is\n"
                    "                  attached and its checksum matches (the long name comes back\n"
                    "                  too), else the character of --first-char (asked on a\n"
                    "                  terminal, default _). A name a live entry of the directory\n"
                    "                  has is refused. Asks before writing (--yes answers); only\n"
                    "                  the directory sectors of the entry and its long name change.\n"
                    "  --first-char C  the first character when no long name gives it\n"
                    "Example: quarnel-cli --demo undelete \"fd1/Root Directory\" 4\n"
                    "         quarnel-cli --demo --yes undelete \"fd1/Root Directory\" 4 --restore-name --first-char L\n",
                    runUndelete);

}  // namespace quarnel::cli
