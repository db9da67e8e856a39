// Helpers shared by the files of the tree expansion.
#pragma once

#include <cstdint>
#include <string_view>

#include "tree/tree_state.h"

namespace quarnel::tree {

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Stores the record (with its name when `name` is given) and inserts it under
// parent after the children inserted before. False, after the store's
// message, when the record cannot be stored.
bool InsertChild(TreeCore& program, ui::TreeItem parent, std::string_view label, bool textOnDemand,
                 const DiskItem& record, bool expandButton, const char* name = nullptr);

}  // namespace quarnel::tree
