// Disk Information (32792) and Scan Disks (32787) in the window: thin
// dialogs over tools/disk_info.h and tools/scan_volume.h, on the item
// selected in the tree.
#pragma once

#include "ui/port.h"

class QWidget;

namespace quarnel {
struct Program;
namespace app {
class CDiskInfoDlg;
class CScanDisksDlg;
}  // namespace app

// Shows the information of the drive or volume of the tree's item `item`
// (the selection when none is given).
void RunDiskInformation(QWidget* parent, Program& program, ui::TreeItem item = ui::kNoTreeItem);
// Checks the FAT volume of the selected item and lists the findings; choosing
// one shows its sector.
void RunScanDisks(QWidget* parent, Program& program);

}  // namespace quarnel
