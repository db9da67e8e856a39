// The modal tool dialogs, opened by the main frame's commands.
#pragma once

class QWidget;

namespace quarnel {
struct Program;

// Runs the dialog of a tool command (32783 Disk Copy, 32784 Search Raw
// Disk, 32776 Backup, 32777 Restore) until it closes. Returns false for a
// command that has no dialog.
bool RunToolDialog(int command, QWidget* parent, Program& program);

// The Undelete command (32793) on the directory page's selection.
void RunUndelete(QWidget* parent, Program& program);

// Restore Name (33000) on the directory page's selection; the first
// character, where no long name gives it, is asked in a small input box.
void RunRestoreName(QWidget* parent, Program& program);

}  // namespace quarnel
