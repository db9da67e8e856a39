// The disk structure tree: expansion of each kind of item, the context menu
// entries and Refresh, written against the tree pane of the port.
#pragma once

#include <vector>

#include "program/program.h"
#include "ui/port.h"

namespace quarnel {

// Called when an item is about to expand for the first time. Returns false
// only when the expansion must be refused (the item can be tried again).
bool ExpandTreeItem(Program& program, ui::TreeItem item);

// The commands of the tree's context menu for the item under the mouse:
// Disk Copy (32783) for floppies, Raw Search (32784) where relativeSector
// is not 0. Text and command id, in menu order.
struct MenuEntry {
    const char* text;
    int command;
};
std::vector<MenuEntry> TreeContextMenu(const DiskItem* item);

// The Refresh command: rebuilds the tree from the drives.
void RefreshTree(Program& program);

}  // namespace quarnel
