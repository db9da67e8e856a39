// Placeholder until tree expansion lands.
#include "tree/tree.h"

namespace quarnel {

bool ExpandTreeItem(Program&, ui::TreeItem) { return true; }

std::vector<MenuEntry> TreeContextMenu(const DiskItem* item)
{
    std::vector<MenuEntry> entries;
    if (!item) return entries;
    // Drive numbers below 0x80 are floppies.
    if (item->drive < 0x80) entries.push_back({"Disk Copy", 32783});
    if (item->relativeSector != 0) entries.push_back({"Raw Search", 32784});
    return entries;
}

void RefreshTree(Program& program)
{
    // The flag is up while the items go and the drives are enumerated, and down again before
    // select, so the closing selection runs without it.
    program.pages.SuppressSelection = true;
    if (program.port.tree) program.port.tree->deleteAll();
    EnumerateDrives(program.disk);
    program.pages.SuppressSelection = false;
    // Read after EnumerateDrives, since deleteAll has ended the earlier items.
    if (program.port.tree) program.port.tree->select(program.disk.LastHardDiskItem);
}

}  // namespace quarnel
