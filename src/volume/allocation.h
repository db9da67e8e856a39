// Which clusters of a volume are free, in use and bad: one query for FAT and
// exFAT volumes, what Disk Information and the cluster map count with. A FAT
// volume tells it by its FAT alone; an exFAT volume by its allocation bitmap
// (in use where a cluster's bit is set) and its FAT (bad where a cluster's
// entry holds the bad-cluster value). Both are read a run at a time through
// bounded caches, so that no count holds a FAT or a bitmap whole: the bitmap
// of an exFAT volume of 2^32 clusters is 512 MiB, its FAT 16 GiB.
//
// A query remembers the runs it read last (as a FatTable does), so each
// thread takes its own; the caches under it are shared.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "volume/exfat_layout.h"
#include "volume/fat_cache.h"
#include "volume/fat_table.h"

namespace quarnel {

// The clusters of a range, each counted once as free, used or bad (bad by
// the FAT's bad-cluster value, else used or free), and how the volume's own
// record of allocation tells the bad ones: a FAT entry holds one value, so a
// bad cluster of a FAT volume is neither free nor in use; an exFAT bitmap
// marks every cluster, the bad ones too, free or in use.
struct AllocationCounts {
    uint64_t free = 0, used = 0, bad = 0;
    uint64_t badMarkedInUse = 0;  // of the bad ones, those the record marks in use
    uint64_t badMarkedFree = 0;   // of the bad ones, those the record marks free
    // The FAT entries, and the bitmap bits, that could not be read: an
    // entry counts as free (not bad), a bit as clear.
    uint64_t unreadableEntries = 0;
    uint64_t unreadableBits = 0;

    // The clusters the record marks in use and free.
    uint64_t markedInUse() const { return used + badMarkedInUse; }
    uint64_t markedFree() const { return free + badMarkedFree; }
    // Whether every entry and bit of the range could be read.
    bool whole() const { return unreadableEntries == 0 && unreadableBits == 0; }
};

class ClusterAllocation {
public:
    virtual ~ClusterAllocation() = default;
    // The clusters first..last (from 2), counted a piece of the FAT and of
    // the bitmap at a time. A cluster number past the volume's record counts
    // as free.
    virtual AllocationCounts count(uint32_t first, uint32_t last) const = 0;
};

// The allocation of a FAT volume: its FAT's entries (0 free, the kind's bad
// value bad, any other value used; an entry past the table free).
std::unique_ptr<ClusterAllocation> FatAllocation(FatTable fat);

// The allocation of an exFAT volume: bad where the FAT entry is FFFFFFF7h,
// else in use where the bitmap's bit is set (bit 0 of byte 0 for cluster
// 2), else free. `bitmap` holds the bitmap's bytes, read in runs (see
// ExfatBitmapRuns); bits past them count as clear.
std::unique_ptr<ClusterAllocation> ExfatAllocation(FatTable fat, std::shared_ptr<const FatCache> bitmap);

// Reads `count` sectors of a volume from its sector `first` into out; false
// when they cannot be read.
using ReadVolumeSectors = std::function<bool(uint64_t first, uint32_t count, uint8_t* out)>;

// The allocation bitmap of volume v that lies in `clusters` (whole clusters,
// in the bitmap's order) as a cache of runs of FatCache::kRunSectors of its
// sectors, read through `read` as they are asked for: consecutive clusters
// in one transfer, never more than a run at once, and no more than
// budgetBytes of runs kept.
std::shared_ptr<const FatCache> ExfatBitmapRuns(const ExfatVolume& v, std::vector<uint32_t> clusters,
                                                ReadVolumeSectors read, uint64_t budgetBytes);

}  // namespace quarnel
