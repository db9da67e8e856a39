// Helpers shared by the files of the tree expansion.
#pragma once

#include <cstdint>
#include <string_view>

#include "tree/tree_state.h"

namespace quarnel::tree {

// Stores the record (with its name when `name` is given) and inserts it under
// parent after the children inserted before. False, after the store's
// message, when the record cannot be stored.
bool InsertChild(TreeCore& program, ui::TreeItem parent, std::string_view label, bool textOnDemand,
                 const DiskItem& record, bool expandButton, const char* name = nullptr);

}  // namespace quarnel::tree
