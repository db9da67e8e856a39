// The critical-area backup (CBackupDlg) and restore (CRestoreDlg) of a hard
// disk: every partition table of the chain from the master boot record and,
// for each table, the boot record, first FAT and root directory of its first
// FAT partition, saved record by record onto a formatted floppy in the
// backup layout (backup_layout.h) and written back from it. Both run to
// completion on the user-interface thread and need the BIOS back-end.
#pragma once

#include "tools/program.h"
#include "ui/tool_dialogs.h"

namespace quarnel {

// The line the window adds under the refusal on the device back-end.
constexpr const char* kBackEndAdvice = "Start Quarnel with --backend bios to back up or restore.";

namespace backup_ids {
constexpr int kDialog = 131;
constexpr int kFloppy = 1001;   // "Select Destination Floppy Drive:"
constexpr int kVerify = 1014;   // "&Verify while backup"
constexpr int kDisk = 1002;     // "Select Source Hard Drive:"
constexpr int kStatus = 1008;   // the step under way
constexpr int kBackup = 1004;   // "&Backup"
constexpr int kClose = 1005;    // "&Close"
}  // namespace backup_ids

namespace restore_ids {
constexpr int kDialog = 132;
constexpr int kFloppy = 1001;          // "Select Source Floppy Drive:"
constexpr int kDisk = 1002;            // "Select Destination Hard Drive:"
constexpr int kStatus = 1009;          // the step under way
constexpr int kPartitionTable = 1013;  // "&Partition Table"
constexpr int kBootRecords = 1017;     // "&Boot Records"
constexpr int kFats = 1015;            // "&File Allocation Tables"
constexpr int kRootDirectory = 1016;   // "&Root Directory Entries"
constexpr int kRestore = 1006;         // "&Restore"
constexpr int kClose = 1005;           // "&Close"
}  // namespace restore_ids

// Initialisation: refuses (and closes the dialog) on the device back-end,
// without floppy drives or without a readable hard disk; else fills the two
// drive lists and selects their first entries.
void BackupDialogOpen(Program& program, ui::ToolDialog& dialog);
// "&Backup": one run; true when it ended with "Backup completed successfully!".
bool BackupClicked(Program& program, ui::ToolDialog& dialog);

// As BackupDialogOpen, with the restore's messages; then ticks all four boxes.
void RestoreDialogOpen(Program& program, ui::ToolDialog& dialog);
// "&Restore": one run; true when it ended with "Restore completed successfully!".
bool RestoreClicked(Program& program, ui::ToolDialog& dialog);

}  // namespace quarnel
