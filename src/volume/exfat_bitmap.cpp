/*
 * Turns a table's first cluster and byte size into the clusters to read.
 */
#include "volume/exfat_bitmap.h"

#include <algorithm>

#include "volume/exfat_clusters.h"

namespace quarnel {

std::vector<uint32_t> ExfatTableClusters(const FatTable& fat, uint32_t first, uint64_t bytes, const ExfatVolume& v)
{
    const uint64_t needed = ExfatClustersFor(bytes, v);
    std::vector<uint32_t> clusters = ExfatClusters(fat, first, 0, v.lastCluster(), needed);
    // With an empty FatTable and a nonzero run length, ExfatClusters counts upward from first
    // instead of following entries.
    if (clusters.size() < needed)
        clusters = ExfatClusters({}, first, static_cast<uint32_t>(std::min<uint64_t>(needed, UINT32_MAX)),
                                 v.lastCluster(), needed);
    return clusters;
}

}  // namespace quarnel
