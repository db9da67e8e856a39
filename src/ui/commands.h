// The menu's command ids that the core reads or changes, the check marks
// of the menu's commands, and the entries of a context menu.
#pragma once

#include <map>

namespace quarnel {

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
    kCmdDiskInformation = 32792,
    kCmdUndelete = 32793,
    kCmdCopy = 32800,
    kCmdDiscardChanges = 32806,
    kCmdUndo = 57643,
    kCmdRedo = 33001,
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

// One entry of a context menu: its text and the command it gives.
struct MenuEntry {
    const char* text;
    int command;
    // The command acts on the item the menu was opened on, which need not
    // be the selected one (the tree's Copy and Disk Information).
    bool onItem = false;
};

}  // namespace quarnel
