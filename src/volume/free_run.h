// Where a deleted file's data is taken to lie, on a FAT volume and an exFAT
// one alike: the consecutive free clusters from its first cluster on.
#pragma once

#include <cstdint>
#include <functional>

namespace quarnel {

// How many clusters, from first on, are clusters of the volume (2 ..
// lastCluster) and free as isFree says, consecutively, at most `needed`:
// the run Undelete chains again and Copy reads a deleted file from. 0 when
// first is no cluster of the volume or is itself in use. Counted, not
// listed, so that a file of millions of clusters costs no memory.
uint64_t FreeRunLength(uint32_t first, uint64_t needed, uint32_t lastCluster,
                       const std::function<bool(uint32_t)>& isFree);

}  // namespace quarnel
