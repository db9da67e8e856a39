// Walks everything a user could reach on an image: every tree item expanded,
// every item selected in each display mode, the cells of its page drawn and
// its pages stepped through. Used by the fuzz target and by the robustness
// tests on damaged images: whatever the bytes, nothing may crash, hang or
// touch memory outside its buffers.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "pages/pages.h"
#include "tools/program.h"
#include "imaging/imaging.h"
#include "support/image_drives.h"
#include "tree/tree.h"
#include "ui/memory_port.h"

namespace quarnel::fuzz {

struct WalkLimits {
    std::size_t items = 300;     // tree items expanded and selected at most
    int rows = 40;               // rows of each page whose cells are drawn
    int steps = 3;               // Next presses on each dump page
};

struct WalkResult {
    std::size_t itemsVisited = 0;
    std::size_t cellsDrawn = 0;
};

inline WalkResult WalkEverything(std::vector<uint8_t> image, bool floppy, Backend backend,
                                 const std::string& biosLibrary, WalkLimits limits = {})
{
    image.resize((image.size() + 511) / 512 * 512);
    DriveTable table;
    table.backend = backend;
    table.biosLibraryPath = biosLibrary;
    auto shared = imaging::SectorImage::fromBytes(image);
    DriveConfig drive = testkit::ImageDrive(shared, floppy);
    drive.heads = 255;
    drive.sectorsPerTrack = 63;
    (floppy ? table.floppies : table.disks).push_back(drive);

    ui::MemoryPort port;
    Program program(port.port(), table);
    InitialiseDiskAccess(program.disk);
    WalkResult result;
    const std::vector<ui::TreeItem> drives = port.tree.children(ui::kNoTreeItem);
    std::deque<ui::TreeItem> queue(drives.begin(), drives.end());
    const int modes[][2] = {{0, 0}, {kCmdSectorClusterDumping, 0}, {kCmdRawSectorDumping, 0}};
    while (!queue.empty() && result.itemsVisited < limits.items) {
        ui::TreeItem item = queue.front();
        queue.pop_front();
        ++result.itemsVisited;
        if (port.tree.node(item).expandButton && ExpandTreeItem(program, item))
            for (ui::TreeItem child : port.tree.children(item)) queue.push_back(child);
        for (const auto& mode : modes) {
            program.checks.setChecked(kCmdSectorClusterDumping, mode[0] == kCmdSectorClusterDumping);
            program.checks.setChecked(kCmdRawSectorDumping, mode[0] == kCmdRawSectorDumping);
            port.tree.select(item);
            SelectionChanged(program, port.tree.itemData(item));
            for (int step = 0; step <= limits.steps; ++step) {
                int rows = std::min(port.list.rowCount(), limits.rows);
                for (int r = 0; r < rows; ++r) {
                    const auto& row = port.list.rows[static_cast<std::size_t>(r)];
                    if (row.hasText) continue;
                    for (int c = 0; c < static_cast<int>(port.list.columns.size()); ++c) {
                        CellText(program, row.data, c);
                        ++result.cellsDrawn;
                    }
                }
                if (!program.pages.NextAllowed) break;
                NextPage(program);
            }
        }
    }
    program.checks.setChecked(kCmdSectorClusterDumping, false);
    program.checks.setChecked(kCmdRawSectorDumping, false);
    CloseDiskAccess(program.disk);
    return result;
}

}  // namespace quarnel::fuzz
