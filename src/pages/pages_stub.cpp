// Placeholder until the page builders land: selection shows nothing.
#include "pages/pages.h"

namespace quarnel {

// Keeps the right pane empty whatever is selected and gives the list its fixed context menu, while
// the display-mode toggle flips its check mark and selects the same tree item again.
void SelectionChanged(Program& program, const DiskItem*)
{
    if (program.pages.SuppressSelection) return;
}

std::string CellText(Program&, uint32_t, int) { return {}; }

std::vector<MenuEntry> ListContextMenu()
{
    return {{"&Copy", 32800}, {"&Paste", 32799}, {"&Safe Paste", 32798},
            {"&Delete", 32801}, {"S&afe Delete", 32803}, {"D&oomed Delete", 32804}};
}

void ToggleDisplayMode(Program& program, int command)
{
    program.checks.setChecked(command, !program.checks.checked(command));
    ui::TreePane* tree = program.port.tree;
    if (!tree) return;
    ui::TreeItem remembered = tree->selected();
    // The flag is raised only while the selection is emptied, so SelectionChanged returns early
    // for that step and not for the one that brings the item back.
    program.pages.SuppressSelection = true;
    tree->select(ui::kNoTreeItem);
    program.pages.SuppressSelection = false;
    tree->select(remembered);
}

}  // namespace quarnel
