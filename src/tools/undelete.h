// Undelete: gives the file of the selected directory-page row its cluster
// chain back, in both FAT copies, as the consecutive run of clusters its
// starting cluster and size describe. The directory entry is not changed.
#pragma once

#include "tools/program.h"

namespace quarnel {

// The Undelete command (32793) on the list pane's selection. Returns false
// when it ended on a failure message (refusals included), true otherwise
// (also when it silently did nothing).
bool Undelete(Program& program);

}  // namespace quarnel
