// The pages of the right pane: selection dispatch, the cell-text request,
// navigation, byte editing and Write Changes, written against the list pane
// of the port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "program/program.h"
#include "tree/tree.h"

namespace quarnel {

// The tree's selection changed to item (null when none is selected).
void SelectionChanged(Program& program, const DiskItem* item);

// The text of one cell of the current page, for a row's data and a column.
std::string CellText(Program& program, uint32_t rowData, int column);

// The list's context menu: its six entries, in order.
std::vector<MenuEntry> ListContextMenu();

// The display-mode toggles (32775, 32780): flip the check mark, then select
// the same tree item again so that its page is built in the new mode.
void ToggleDisplayMode(Program& program, int command);

}  // namespace quarnel
