// Undelete: gives the file of the selected directory-page row its cluster
// chain back, in both FAT copies, as the consecutive run of clusters its
// starting cluster and size describe. The directory entry is not changed.
#pragma once

#include "tools/program.h"
#include "tree/fat.h"

namespace quarnel {

// Where a deleted file's data is taken to lie: from its starting cluster on,
// as many clusters as its size needs (at least one), consecutively, for as
// long as they are clusters of the volume (up to lastCluster) and free in
// fat. Undelete chains this run again; Copy reads the file's bytes from it.
// count 0 when start is no cluster of the volume or is itself in use.
struct ClusterRun {
    uint32_t first = 0;
    uint32_t count = 0;
    uint64_t needed = 0;        // the clusters the file's size needs (at least one)
    uint64_t clusterBytes = 0;  // bytes a cluster holds
};
ClusterRun DeletedFileRun(uint32_t start, uint32_t size, FatKind kind, FatBytes fat, uint32_t lastCluster,
                          uint32_t sectorsPerCluster);

// The Undelete command (32793) on the list pane's selection. Returns false
// when it ended on a failure message (refusals included), true otherwise
// (also when it silently did nothing).
bool Undelete(Program& program);

}  // namespace quarnel
