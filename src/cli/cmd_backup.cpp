// quarnel-cli backup: the critical-area backup of a hard disk onto a floppy.
#include <iostream>

#include "cli/cli.h"
#include "cli/tool_args.h"
#include "cli/tree_path.h"
#include "tools/backup.h"
#include "ui/tool_dialogs_memory.h"

namespace quarnel::cli {

// Opens the backup or restore dialog in memory and selects both drives in it. Returns 0 when the
// dialog is ready for its start button, else the exit status the command should end with: 1 when
// the dialog did not stay open, 2 for a drive name that does not fit.
int OpenBackupDialog(Program& program, ui::MemoryToolDialog& dialog, const std::string& floppy,
                     const std::string& disk, bool restore)
{
    if (restore) RestoreDialogOpen(program, dialog);
    else BackupDialogOpen(program, dialog);
    // A dialog that is already closed at this point refused to open. The hint about the back end
    // is printed only when Win9xBackEnd is not set.
    if (dialog.closed()) {
        if (!program.disk.Win9xBackEnd)
            std::cerr << "quarnel-cli: " << (restore ? "restore" : "backup")
                      << " addresses the disks by cylinder/head/sector: run it with --backend bios\n";
        return 1;
    }
    // The two dialogs have control ids of their own, so the lists must be picked to match the
    // dialog opened above.
    const int floppyList = restore ? restore_ids::kFloppy : backup_ids::kFloppy;
    const int diskList = restore ? restore_ids::kDisk : backup_ids::kDisk;
    auto f = ToolDriveIndex(floppy, true);
    auto d = ToolDriveIndex(disk, false);
    // Indexes count from 0 but names from 1: with two floppies listed, index 2 is refused and the
    // message offers fd1 to fd2. The empty result is tested first, before it is dereferenced.
    if (!f || *f >= dialog.itemCount(floppyList))
        return UsageError("no floppy drive '" + floppy + "' (fd1 to fd" + std::to_string(dialog.itemCount(floppyList)) +
                          ")");
    if (!d || *d >= dialog.itemCount(diskList))
        return UsageError("no hard disk '" + disk + "' (hd1 to hd" + std::to_string(dialog.itemCount(diskList)) + ")");
    // Both names have been checked by now, so a bad disk name leaves neither list changed.
    dialog.selectItem(floppyList, *f);
    dialog.selectItem(diskList, *d);
    return 0;
}

namespace {

int runBackup(Context& ctx)
{
    std::vector<std::string>& args = ctx.args;
    // Taken out before the loop, so that anything still starting with "--" is unknown. A second
    // --verify is left behind and reported that way.
    bool verify = TakeFlag(args, "--verify");
    for (const auto& a : args)
        if (a.rfind("--", 0) == 0) return UsageError("backup: unknown option '" + a + "'");
    if (args.size() != 2) return UsageError("backup wants FLOPPY and DISK (see quarnel-cli backup --help)");
    // Started only after the argument checks, so a wrong option or count ends with status 2 before
    // any disk access.
    std::unique_ptr<Program> program = StartProgram(ctx);
    if (!program->disk.DiskReady) return 1;
    ui::MemoryToolDialog dialog;
    if (int status = OpenBackupDialog(*program, dialog, args[0], args[1], false)) return status;
    // BackupClicked gets its choices through the dialog, so the tick must be set before that call.
    dialog.setChecked(backup_ids::kVerify, verify);
    return BackupClicked(*program, dialog) ? 0 : 1;
}

}  // namespace

QUARNEL_CLI_COMMAND("backup", "backup FLOPPY DISK [--verify]",
                    "save a hard disk's critical areas onto a formatted floppy",
                    "Saves, record by record, every partition table of DISK's chain and, for each,\n"
                    "the boot record, first FAT and root directory of its first FAT partition\n"
                    "onto the formatted floppy FLOPPY, from its data cluster 2 on (skipping\n"
                    "clusters marked bad). The floppy's own files would be overwritten: when its\n"
                    "FAT shows files and its cluster 2 holds no earlier backup, it asks first\n"
                    "(--yes answers; unanswered off a terminal, nothing is written).\n"
                    "  FLOPPY   fd1, fd2, ... (or \"Floppy Disk 1\")\n"
                    "  DISK     hd1, hd2, ... (or \"Hard Disk 1\")\n"
                    "  --verify read each record back and compare it\n"
                    "Needs --backend bios: the disks are addressed by cylinder/head/sector.\n"
                    "Example: quarnel-cli --demo --backend bios backup fd2 hd1 --verify\n",
                    runBackup);

}  // namespace quarnel::cli
