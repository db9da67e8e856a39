// The GUID partition table in the tree: the item a protective master table
// leads to, and one child per used entry of the table.
#pragma once

#include <cstdint>
#include <string>

#include "format/gpt_table.h"
#include "tree/tree_state.h"
#include "ui/port.h"

namespace quarnel {

// Reads the GUID partition table of a drive (format/gpt_table.h) through its
// back-end: sectors beyond 32 bits through the device, where one is open.
partition::GptLayout ReadDriveGpt(TreeCore& program, uint16_t drive);

// The whole layout of a drive (format/gpt_table.h, WalkDisk), read the same way.
partition::DiskLayout ReadDriveLayout(TreeCore& program, uint16_t drive);

// "Hard Disk 1" (or "Floppy Disk 1"): how messages name the drive.
std::string DriveName(uint16_t drive);

// An item for a sector of the drive, with its cylinder/head/sector address
// in the drive's BIOS geometry, so that either back-end reaches it.
DiskItem DriveSectorItem(TreeCore& program, uint16_t drive, uint32_t lba);

// Inserts the "GUID Partition Table" item (ItemKind GptTable) under a hard
// disk whose master table holds the protective slot alone. Its raw sectors
// are the header and array in use; its page is the header and the entries.
bool InsertGptTableItem(TreeCore& program, ui::TreeItem disk, const DiskItem& diskRecord);

// One child per used entry: a partition whose first sector holds a FAT boot
// record is a BootRecord item (it expands as a FAT partition of a master
// table does, its volume the entry's extent); any other is a GptPartition
// item over its extent. When the primary table is damaged the backup is
// used, and a message names the drive and the reason; entries beyond what a
// 32-bit sector number reaches are left out or cut at sector 4294967295,
// with a message. Entries that overlap or leave the header's usable sectors
// are labelled so (GptEntryFaultNote) and named in a message.
void ExpandGptTable(TreeCore& program, ui::TreeItem item);

// The label of a GPT partition in the tree: the common name of its type,
// or "Unknown".
std::string GptPartitionLabel(const partition::GptPartition& p);

// What is wrong with an entry against the others and its header, empty
// when nothing is: "overlaps GPT partition 2", "outside the usable
// sectors", or both, parted by "; ". The tree puts it in parentheses after
// the entry's label; Disk Information, the map and Scan Disks name it too.
std::string GptEntryFaultNote(const partition::GptPartition& p);
// The first part alone: "overlaps GPT partitions 1, 3", empty when the
// entry overlaps none.
std::string GptOverlapNote(const partition::GptPartition& p);

}  // namespace quarnel
