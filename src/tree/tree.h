// The disk structure tree: expansion of each kind of item, the context menu
// entries and Refresh, written against the tree pane of the port.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "format/directory.h"
#include "item/failure.h"
#include "tree/tree_state.h"
#include "ui/commands.h"
#include "ui/port.h"

namespace quarnel {

// Called when an item is about to expand. The first call reads and inserts
// its children; later calls until Refresh do nothing (the program's
// TreeState remembers the items expanded once). Returns false only when the
// expansion must be refused ("Drive not accessible!"): the item is then not
// counted as expanded and can be tried again.
bool ExpandTreeItem(TreeCore& program, ui::TreeItem item);

// The commands of the tree's context menu for the item under the mouse:
// Disk Copy (32783) for floppies, Raw Search (32784) where relativeSector
// is not 0. Text and command id, in menu order.
std::vector<MenuEntry> TreeContextMenu(const DiskItem* item);

// The volume of dir (a record carrying the volume's drive, boot record
// address, reservedSectors and fatSectors, as its directories do), its FAT
// read in runs as its readers ask: the one kept from an earlier use, or one
// opened now and kept for the next (a floppy's is opened each time). Null
// after the message when the FAT is larger than the drive or neither copy
// can give its first sectors. A write to the drive drops the kept volume,
// so the next call reads the FAT anew.
std::shared_ptr<const Volume> OpenVolumeOf(TreeCore& program, const DiskItem& dir);
// The same, telling nothing: the failure is the message OpenVolumeOf tells.
Result<std::shared_ptr<const Volume>> OpenFatVolume(TreeCore& program, const DiskItem& dir);
// The volume OpenVolumeOf keeps for dir's, or null when none is kept;
// nothing is read and nothing is told.
std::shared_ptr<const Volume> KeptVolumeOf(TreeCore& program, const DiskItem& dir);

// The label of a partition type in the tree ("16-Bit FAT Disk", "Unknown", ...).
const char* PartitionTypeLabel(uint8_t type);

// Inserts one child per used slot of the partition table of item: the master
// table of a hard disk (isExtended false) or an extended table, decoded and
// placed by the partition model (format/partitions.h). Each extended child
// carries the start of its own chain (DiskItem::chainExtendedStart). A link
// that leads back to a table of its own chain is listed without an expand
// button, so the chain cannot be walked in circles; so is a link of a chain
// that has passed partition::ChainGuard's limit of tables.
void ExpandPartitionTable(TreeCore& program, ui::TreeItem item, bool isExtended);

// Inserts a hard disk's children: when its sector 0 holds a FAT boot record
// (format::ProbeFatBoot) and no plausible partition table, that one volume,
// labelled by its FAT kind as a partition is; else the partitions of its
// master table (ExpandPartitionTable). Then, last, "Whole Disk" (WholeDisk):
// every sector of the drive. A drive whose sectors are not 512 bytes gets
// the message that says so and no children.
void ExpandHardDisk(TreeCore& program, ui::TreeItem item);

// The FAT kind of a volume whose boot record alone tells it (a floppy, a
// disk without a partition table): 32-bit when the boot record has the
// FAT32 layout, else as FatKindOf gives it.
FatKind BootRecordFatKind(format::Bytes bootSector, FatKind itemFatType);

}  // namespace quarnel
