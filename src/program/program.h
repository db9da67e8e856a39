// The program-wide state, one object per program: disk access, the page
// state, the mode check marks, and the state of the worker tools. A test
// makes a fresh one over a port of its own.
#pragma once

#include <map>
#include <memory>

#include "disk/disk_access.h"
#include "pages/page_state.h"
#include "tools/tool_state.h"
#include "tree/tree_state.h"
#include "ui/port.h"

namespace quarnel {

// Command ids that the core reads or changes.
enum CommandId : int {
    kCmdPrevious = 32772,
    kCmdNext = 32773,
    kCmdRefresh = 32774,
    kCmdSectorClusterDumping = 32775,
    kCmdBackup = 32776,
    kCmdRestore = 32777,
    kCmdWriteChanges = 32778,
    kCmdRawSectorDumping = 32780,
    kCmdGotoSector = 32781,
    kCmdUsage = 32782,
    kCmdDiskCopy = 32783,
    kCmdSearchRawDisk = 32784,
    kCmdUndelete = 32793,
    kCmdAbout = 57664,
};

// The check marks of the menu's commands. The two display modes live here
// as the marks of 32775 and 32780; the window's menu shows these marks.
class CommandChecks {
public:
    bool checked(int id) const
    {
        auto it = marks_.find(id);
        return it != marks_.end() && it->second;
    }
    void setChecked(int id, bool on) { marks_[id] = on; }

private:
    std::map<int, bool> marks_;
};

struct Program {
    Program(ui::Port port, DriveTable drives);
    // Runs the close of disk access while the page state still exists (the
    // close releases the page buffer through DiskAccess::releasePageState).
    ~Program();
    ui::Port port;
    DiskAccess disk;
    CommandChecks checks;
    PageState pages;
    ToolState tools;
    TreeState treeState;  // what the tree has expanded since the last Refresh

    bool SectorClusterDumping() const { return checks.checked(kCmdSectorClusterDumping); }
    bool RawSectorDumping() const { return checks.checked(kCmdRawSectorDumping); }
};

}  // namespace quarnel
