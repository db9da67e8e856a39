// quarnel-cli restore: the critical-area restore of a hard disk from a floppy.
#include <iostream>
#include <sstream>

#include "cli/cli.h"
#include "cli/tool_args.h"
#include "cli/tree_path.h"
#include "tools/backup.h"
#include "ui/tool_dialogs_memory.h"

namespace quarnel::cli {

namespace {

// The command fills in the restore dialog in memory and then runs its Restore handler. Arguments
// are parsed completely before the program starts, and nothing is written before RestoreClicked.
int runRestore(Context& ctx)
{
    using namespace restore_ids;
    std::vector<std::string>& args = ctx.args;
    std::string only;
    bool missing = false;
    bool haveOnly = TakeOption(args, "--only", &only, &missing);
    if (missing) return UsageError("restore: --only wants a list, e.g. --only pt,br");
    // Without --only all four areas start on; with it all start off and the list turns them on one
    // by one. So "pt,br" gives tables and boots true, fats and roots false.
    bool tables = !haveOnly, boots = !haveOnly, fats = !haveOnly, roots = !haveOnly;
    if (haveOnly) {
        std::istringstream in(only);
        std::string area;
        // Splits at commas. Empty parts are skipped, so "pt,,br" reads as "pt,br", and a repeated
        // name just sets its flag again. One unknown name refuses the whole list before a disk is
        // opened.
        while (std::getline(in, area, ',')) {
            if (area == "pt") tables = true;
            else if (area == "br") boots = true;
            else if (area == "fat") fats = true;
            else if (area == "root") roots = true;
            else if (!area.empty())
                return UsageError("restore: --only takes pt, br, fat and root, not '" + area + "'");
        }
    }
    for (const auto& a : args)
        if (a.rfind("--", 0) == 0) return UsageError("restore: unknown option '" + a + "'");
    // The order matters: args[0] is the floppy read from, args[1] the disk written to.
    if (args.size() != 2) return UsageError("restore wants FLOPPY and DISK (see quarnel-cli restore --help)");
    std::unique_ptr<Program> program = StartProgram(ctx);
    if (!program->disk.DiskReady) return 1;
    ui::MemoryToolDialog dialog;
    // A nonzero result is already the exit status, so it is passed on unchanged; zero means the
    // dialog is open and can be filled in.
    if (int status = OpenBackupDialog(*program, dialog, args[0], args[1], true)) return status;
    // Set after the dialog is opened, and all four each time, false as well as true, so the boxes
    // follow the command line whatever state the opening left them in.
    dialog.setChecked(kPartitionTable, tables);
    dialog.setChecked(kBootRecords, boots);
    dialog.setChecked(kFats, fats);
    dialog.setChecked(kRootDirectory, roots);
    return RestoreClicked(*program, dialog) ? 0 : 1;
}

}  // namespace

QUARNEL_CLI_COMMAND("restore", "restore FLOPPY DISK [--only pt,br,fat,root]",
                    "write a hard disk's critical areas back from a backup floppy",
                    "Walks DISK's partition chain in step with the backup on FLOPPY, compares each\n"
                    "saved partition table (entries and signature) and boot record (parameter\n"
                    "block) with the disk's, and writes back the chosen areas; a table or boot\n"
                    "record that no longer compares equal ends the run before its areas are\n"
                    "written.\n"
                    "  --only LIST   the areas to write, comma-separated (default: all four):\n"
                    "                pt (partition tables), br (boot records), fat (both FAT\n"
                    "                copies from the saved first one), root (root directories)\n"
                    "Needs --backend bios: the disks are addressed by cylinder/head/sector.\n"
                    "Example: quarnel-cli --demo --backend bios restore fd2 hd1 --only fat,root\n",
                    runRestore);

}  // namespace quarnel::cli
