// Copy (32800) and Search Files or Folders (32794) in the window: the
// folder and file choosers, the progress with Stop, and the search dialog
// with its list of hits. The work is the core's (tools/copy_out.h,
// tools/find_files.h), run on a worker thread.
#pragma once

#include "ui/port.h"

class QWidget;

namespace quarnel {
struct Program;
namespace app {
class CLeftView;
}

// True when Copy has something to act on: the tree's selection is a file,
// a folder, a volume's root or a raw item.
bool CopyHasSource(Program& program);

// Copy: the list pane's selected rows when it has the focus and shows a
// directory page, else the tree's item `item` (the selection when none is
// given: the tree's context menu gives the item it was opened on).
void RunCopy(QWidget* parent, Program& program, bool listHasFocus, ui::TreeItem item = ui::kNoTreeItem);

// The Search Files or Folders dialog.
void RunSearchFiles(QWidget* parent, Program& program, app::CLeftView& tree);

}  // namespace quarnel
