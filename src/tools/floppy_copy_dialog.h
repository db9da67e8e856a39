// The floppy copy dialog (CCopyFloppyDlg), driven through its controls by
// their ids: the one driver the window's dialog, quarnel-cli's diskcopy and
// the tests all go through. Copy reads the source's boot sector into a
// CopyRequest and starts the copy job (tools/floppy_copy.h) on the program's
// runner; the job's progress goes to the progress bar, and its completion,
// on the user-interface thread, keeps its result and gives the controls
// back.
#pragma once

#include "tools/floppy_copy.h"
#include "tools/program.h"
#include "ui/tool_dialogs.h"

namespace quarnel {

namespace copy_ids {
constexpr int kDialog = 102;
constexpr int kDrive = 1000;     // drop-down list: "Floppy Disk %d"
constexpr int kVerify = 1004;    // "&Verify Write"
constexpr int kCopy = 1001;      // "&Copy"
constexpr int kStop = 1006;      // "&Stop Copy"
constexpr int kProgress = 1017;  // progress by cylinder
}  // namespace copy_ids

// The refusal of Copy with no drive chosen.
inline constexpr const char* kNoFloppyToCopy = "No Floppy drive to copy from!";

// The dialog opens: the drive list, its first entry, Stop Copy disabled.
void CopyDialogOpen(Program& program, ui::ToolDialog& dialog);
// Copy: reads the source's boot sector and starts the job.
void CopyClicked(Program& program, ui::ToolDialog& dialog);
// Stop Copy: asks the job to stop at its next track step.
void CopyStopClicked(Program& program);
// The close box or Escape: true when the dialog may close; while a copy
// runs it warns, asks the copy to stop and returns false.
bool CopyCloseRequested(Program& program);
// Waits until the job has ended and its completion has run (tests,
// quarnel-cli, closing).
void CopyWait(Program& program);
// From Copy until the completion has given the controls back.
bool CopyRunning(const Program& program);

}  // namespace quarnel
