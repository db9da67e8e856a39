// The tree's own bookkeeping, one per program (Program::treeState): which
// items have been expanded once since the last Refresh, and the parent of
// every item the expansion inserted, so that a partition chain that points
// back into itself can be recognised.
#pragma once

#include <unordered_map>
#include <unordered_set>

#include "disk/disk_access.h"
#include "ui/port.h"

namespace quarnel {

struct TreeState {
    // Items whose expansion ran (children are read once per item).
    std::unordered_set<ui::TreeItem> expandedOnce;
    // The parent of each item inserted by an expansion (drives have none).
    std::unordered_map<ui::TreeItem, ui::TreeItem> parentOf;

    void clear()
    {
        expandedOnce.clear();
        parentOf.clear();
    }
};

// What the tree works on: the port, disk access and the tree's own
// bookkeeping. The page and tool layers build on it (see pages/page_state.h
// and tools/program.h), so every layer reaches only its own state and that
// of the layers below.
struct TreeCore {
    TreeCore(ui::Port p, DriveTable drives) : port(p), disk(p, std::move(drives)) {}
    ui::Port port;
    DiskAccess disk;
    TreeState treeState;  // what the tree has expanded since the last Refresh
};

// Shows text in an OK box with the exclamation icon (refusals, failures,
// completions): the one way every layer above the port tells the user.
inline void Tell(TreeCore& program, std::string_view text) { ui::Tell(*program.port.messages, text); }

}  // namespace quarnel
