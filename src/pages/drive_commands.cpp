#include "pages/drive_commands.h"

#include "pages/edits.h"
#include "pages/pages.h"

namespace quarnel {

std::optional<uint16_t> SelectedRootDrive(PageCore& program)
{
    return DriveOfRootItem(program.disk, program.port.tree->selected());
}

bool OpenDiskImage(PageCore& program, const std::string& path, ImageKind kind)
{
    if (!program.disk.driveStore) return false;  // disk access never started
    if (!MayLeavePage(program)) return false;
    std::optional<uint16_t> drive = AddImageDrive(program.disk, path, kind);
    if (!drive) return false;
    RebuildTree(program);
    ui::TreePane* tree = program.port.tree;
    for (ui::TreeItem item : tree->childrenOf(ui::kNoTreeItem))
        if (DriveOfRootItem(program.disk, item) == drive) {
            tree->select(item);
            break;
        }
    return true;
}

bool CloseSelectedDrive(PageCore& program)
{
    std::optional<uint16_t> drive = SelectedRootDrive(program);
    if (!drive) return false;
    if (!MayLeavePage(program)) return false;
    // The page shown may be of the drive that goes: it is emptied, and
    // Previous and Next have nothing to step to until a page is built again.
    ResetList(program);
    program.pages.Edits.clear();
    program.pages.PageMode = PageNone;
    program.pages.PreviousAllowed = false;
    program.pages.NextAllowed = false;
    bool removed = RemoveDrive(program.disk, *drive);
    RebuildTree(program);
    return removed;
}

}  // namespace quarnel
