// Helpers shared by the files of the tree expansion.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "tree/tree_state.h"

namespace quarnel::tree {

// Stores the record (with its name when `name` is given) and inserts it under
// parent after the children inserted before. False, after the store's
// message, when the record cannot be stored.
bool InsertChild(TreeCore& program, ui::TreeItem parent, std::string_view label, bool textOnDemand,
                 const DiskItem& record, bool expandButton, const char* name = nullptr);

// The FAT kept for the volume at `place` (the record a read went by) whose
// FAT starts at firstSector and covers `sectors`, marked as used; null when
// none is kept, or for a floppy's, which is never kept: the disk in the
// drive can change behind the program.
std::shared_ptr<const std::vector<uint8_t>> FindKeptFat(TreeState& state, const DiskItem& place, uint32_t firstSector,
                                                        uint32_t sectors);
// Keeps a FAT just read for the next uses (nothing for a floppy's),
// dropping the least recently used copies when all of them would hold more
// than 256 MiB.
void KeepFat(TreeState& state, const DiskItem& place, uint32_t firstSector, uint32_t sectors,
             std::shared_ptr<const std::vector<uint8_t>> fat);

}  // namespace quarnel::tree
