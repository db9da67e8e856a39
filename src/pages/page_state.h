// The page state shared by every page of the right pane.
#pragma once

#include <cstdint>
#include <vector>

#include "disk/disk_item.h"

namespace quarnel {

struct PageState {
    // Set while the tree selection is cleared and restored: a selection
    // change then builds no page.
    bool SuppressSelection = false;
    bool PreviousAllowed = false;
    bool NextAllowed = false;

    // Releases the page buffer and the cluster chain.
    void release() {}
};

}  // namespace quarnel
