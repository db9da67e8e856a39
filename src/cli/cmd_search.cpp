// quarnel-cli search: the raw disk search from PATH's raw sector page.
#include <cstdio>
#include <iostream>
#include <sstream>

#include "cli/cli.h"
#include "cli/tool_args.h"
#include "cli/tree_path.h"
#include "pages/pages.h"
#include "tools/search_dialog.h"
#include "ui/tool_dialogs_memory.h"

namespace quarnel::cli {
namespace {

using namespace search_ids;

int runSearch(Context& ctx)
{
    std::vector<std::string>& args = ctx.args;
    std::string hex, text, from;
    bool missing = false;
    // Each call takes its option and value out of args and reports a lacking value through the
    // shared flag, so one test after the last of them covers all four.
    bool haveHex = TakeOption(args, "--hex", &hex, &missing);
    bool haveText = TakeOption(args, "--text", &text, &missing);
    bool haveFrom = TakeOption(args, "--from", &from, &missing);
    std::string after;
    bool haveAfter = TakeOption(args, "--next-after", &after, &missing);
    const bool backward = TakeFlag(args, "--backward");
    const bool ignoreCase = TakeFlag(args, "--ignore-case");
    const bool all = TakeFlag(args, "--all");
    if (missing) return UsageError("search: --hex, --text, --from and --next-after want a value");
    for (const auto& a : args)
        if (a.rfind("--", 0) == 0) return UsageError("search: unknown option '" + a + "'");
    if (args.size() != 1) return UsageError("search wants one PATH (see quarnel-cli search --help)");
    // Equal flags mean neither or both were given, and both cases are refused. After this line
    // exactly one of the two is set.
    if (haveHex == haveText) return UsageError("search wants either --hex \"HH ...\" or --text STRING");
    std::vector<std::string> fields;
    if (haveHex) {
        // Splits on any run of white space: "41  42 1FF" gives three fields. The tokens are not
        // checked as hexadecimal here; they go as text into the dialog's byte fields.
        std::istringstream in(hex);
        std::string token;
        while (in >> token) fields.push_back(token);
        if (fields.empty()) return UsageError("search: --hex wants 1 to 16 hexadecimal byte values");
        // This limit also keeps the index into kByteFields below at 15 or less.
        if (fields.size() > 16) return UsageError("search: --hex takes at most 16 byte values");
    }
    if (haveText && text.empty()) return UsageError("search: --text wants a string");
    if (ignoreCase && !haveText) return UsageError("search: --ignore-case is for --text");
    if (haveAfter && haveFrom) return UsageError("search: --from and --next-after do not go together");
    unsigned long long afterSector = 0, afterByte = 0;
    if (haveAfter) {
        // rest catches trailing text: "12:5" converts two values and passes, "12:5x" converts
        // three and "12" only one, and both are refused. The scan would accept a minus sign for an
        // unsigned value, so "-1:5" and "1:-5" have tests of their own.
        char rest = 0;
        if (std::sscanf(after.c_str(), "%llu:%llu%c", &afterSector, &afterByte, &rest) != 2 || after[0] == '-' ||
            after.find(":-") != std::string::npos || afterByte > 511)
            return UsageError("search: --next-after wants SECTOR:BYTE, BYTE 0 to 511");
    }

    // The order of these locals matters: box refers to progress and the program holds a pointer to
    // box, so each must be declared before its user in order to outlive it.
    ProgressLine progress;
    ToolMessageBox box(ctx.messages, progress);
    // Built by hand and not through StartProgram, so that messages go through box, which knows the
    // progress line. Disk access must therefore be initialised explicitly before DiskReady is
    // tested.
    auto program = std::make_unique<Program>(ui::Port{&box, &ctx.status, &ctx.tree, &ctx.list}, ctx.options.table);
    InitialiseDiskAccess(program->disk);
    if (!program->disk.DiskReady) return 1;
    const Result<ResolvedItem> resolved = ResolveTreeRecord(*program, ctx.tree, args[0], "has no record to search from");
    if (!resolved) return PathError(resolved.failure().message);
    const DiskItem* record = resolved->record;

    // The search runs from the raw sector page of the item.
    program->checks.setChecked(kCmdRawSectorDumping, true);
    // A copy, because SelectionChanged takes a pointer to a non-const item. The raw mode is
    // checked before the call, so that the page opened for the item is the raw sector one.
    DiskItem shown = *record;
    SelectionChanged(*program, &shown);

    ui::MemoryToolDialog dialog;
    // The progress moves once a chunk: 22 million times over a 1 TB disk.
    dialog.keepHistory = false;
    SearchDialogOpen(*program, dialog);
    // A dialog that is closed right after opening was refused, so there is nothing to fill in or
    // start.
    if (dialog.closed()) return 1;
    if (haveHex) {
        for (std::size_t i = 0; i < fields.size(); ++i) dialog.setText(kByteFields[i], fields[i]);
    } else {
        SearchStringClicked(*program, dialog);
        dialog.setText(kStringBox, text);
    }
    // Without --from the start box keeps what opening the dialog put there.
    if (haveFrom) dialog.setText(kStartBox, from);
    if (backward) dialog.setChecked(kBackward, true);
    if (ignoreCase) dialog.setChecked(kIgnoreCase, true);
    // Set only after the fields are filled, so the entries made above do not pass through it.
    // Other changes in the dialog are ignored; just the progress text is shown.
    dialog.onChange = [&](const ui::MemoryToolDialog::Event& e) {
        if (e.change == ui::MemoryToolDialog::Change::Text && e.id == kProgressText) {
            // Every hit's line is out before the progress moves on.
            if (all) std::cout.flush();
            progress.show("Scanning: " + e.text);
        }
    };
    if (all) {
        // Each occurrence on a line of its own as the search comes to it.
        program->tools.search.everyHit = [&](uint64_t sector, uint32_t byte) {
            // Ends the progress line, so the hit starts on a line of its own.
            progress.finish();
            // A row of the sector page holds 16 bytes: byte 35 lies in row 2, and byte 511 in row
            // 31, the last.
            std::cout << "found sector=" << sector << " byte=" << byte << " row=" << byte / 16 << "\n";
            return true;
        };
    }
    // The argument check has limited afterByte to 511, so the cast loses nothing.
    if (haveAfter) SearchAfter(*program, dialog, afterSector, static_cast<uint32_t>(afterByte));
    else SearchClicked(*program, dialog);
    if (!SearchRunning(*program)) return 1;  // refused, with its message
    // The search state is read only after this wait, when the counts and the hit no longer change.
    SearchWait(*program);
    progress.finish();

    const SearchState& s = program->tools.search;
    for (uint32_t sector : s.unreadableChunks)
        std::cerr << "quarnel-cli: warning: Sector " << sector << " not accessible!\n";
    // The list may hold fewer chunks than were counted. With 100 listed of 130 counted, this
    // reports the other 30. The warnings go to standard error and leave the exit status alone.
    if (s.unreadableCount > s.unreadableChunks.size())
        std::cerr << "quarnel-cli: warning: " << s.unreadableCount - s.unreadableChunks.size()
                  << " more chunks not accessible\n";
    if (all) {
        std::cout.flush();
        // The hits were printed as they came, so only the status is left. A search that was
        // stopped gives 1 even after hits, because its list may be incomplete.
        return s.hitCount && !s.stopped ? 0 : 1;
    }
    if (!s.found || s.stopped) return 1;
    std::cout << "found sector=" << s.foundSector << " byte=" << s.foundByte << " row=" << s.foundByte / 16
              << "\n";
    return 0;
}

}  // namespace

// Of the limits named here, runSearch itself checks the 16 byte values; a longer --text string is
// handed to the dialog whole.
QUARNEL_CLI_COMMAND("search", "search PATH (--hex \"HH ...\" | --text STRING) [--from SECTOR] [OPTIONS]",
                    "search the raw sectors from PATH to the end of its volume",
                    "Searches the raw sectors of the logical disk, from the raw sector page of the\n"
                    "item PATH names (Raw Sector Dumping) to the last sector of its volume, for\n"
                    "up to 16 hexadecimal byte values or a string of up to 89 characters (longer\n"
                    "strings are searched by their first 89), and stops at the first occurrence.\n"
                    "  --hex \"HH ...\"   the byte values, separated by spaces (41 42, 1FF is FF)\n"
                    "  --text STRING    the string, byte for byte, case-sensitive\n"
                    "  --ignore-case    with --text: ASCII letters match in either case\n"
                    "  --from SECTOR    the starting sector, counted from the volume's first\n"
                    "                   (default: the item's first sector)\n"
                    "  --next-after SECTOR:BYTE  from the byte after that one (an earlier hit),\n"
                    "                   as the window's Find Next does\n"
                    "  --backward       towards the item's first sector: the last occurrence\n"
                    "                   before the start (--from: in or before that sector)\n"
                    "  --all            every occurrence to the end (or, --backward, the\n"
                    "                   first sector), one line each, as they are found\n"
                    "On a hit prints: found sector=H byte=Q row=R (sector counted from the\n"
                    "volume's first, byte 0-511 within it, row 0-31 of the sector page).\n"
                    "Exit status 0 when found, 1 when not found, refused or not readable.\n"
                    "PATH must lie below a boot record, e.g.\n"
                    "  quarnel-cli --demo search \"fd1/FAT 1\" --text \"Hello\"\n",
                    runSearch);

}  // namespace quarnel::cli
