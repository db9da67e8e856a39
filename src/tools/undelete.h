// Undelete: gives the file of the selected directory-page row its cluster
// chain back, in both FAT copies, as the consecutive run of clusters its
// starting cluster and size describe. The directory entry is not changed.
#pragma once

#include <string>
#include <vector>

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

// Writes item's sectors from buffer in one transfer; when it fails, each
// sector again alone, so that all those that can be written are. The
// sectors that could not be (as drive sectors, baseLba + relativeSector);
// empty when every one was written.
std::vector<uint64_t> WriteSectorsTellingFailures(DiskAccess& access, const DiskItem& item, const uint8_t* buffer);

// What a writer adds to the failure message of a run of `sectors` sectors
// when only some of them failed: "  Of its 9 sectors written, sector 3 of
// Floppy Disk 1 could not be written; the others were." (up to eight
// sectors named); empty when every sector of it failed.
std::string PartlyWrittenText(const std::vector<uint64_t>& failed, uint64_t sectors, uint16_t drive);

// The Undelete command (32793) on the list pane's selection. Returns false
// when it ended on a failure message (refusals included), true otherwise
// (also when it silently did nothing).
bool Undelete(Program& program);

}  // namespace quarnel
