// What Undelete writes to a FAT, on a FAT volume and an exFAT one alike: a
// fresh view of the FAT of its own (never the tree's kept volume), read in
// runs of FatCache as the write asks for them, and the plan of its sectors
// as they are to be: the fresh FAT's bytes with one run of clusters chained
// again. The same bytes go to each copy. Neither holds the FAT whole, so a
// writer's memory does not grow with the volume.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "disk/disk_access.h"
#include "item/disk_item.h"
#include "disk/write_extent.h"
#include "volume/fat_cache.h"

namespace quarnel {

// The FAT of `sectors` sectors a copy whose copies start at copyStarts
// (sectors from place's boot record, baseLba and drive), each run read
// through ReadSectors from the first copy of the list that gives it whole.
std::shared_ptr<const FatCache> FreshFatCache(DiskAccess& disk, const DiskItem& place,
                                              const std::vector<uint32_t>& copyStarts, uint32_t sectors);

// Whether every run of fat can be read; each is read now (the cache keeps
// what its budget holds).
bool EveryFatRunReadable(const FatCache& fat);

// Clusters chained again in order: each entry names the cluster after it,
// the last one the end of the chain (every bit set).
struct ChainedRun {
    uint32_t first = 0;
    uint64_t count = 0;
};

class FatWritePlan {
public:
    // fat's bytes with run's entries chained, as a FAT of kind (12, 16 or
    // 32 bits, or exFAT's) holds them.
    FatWritePlan(std::shared_ptr<const FatCache> fat, FatKind kind, ChainedRun run);

    // The FAT sectors that hold the run's entries (empty for an empty run).
    SectorRun changedSectors() const;
    // Whether sectors first .. first + count - 1 lie in the FAT (nothing
    // read).
    bool holds(uint64_t first, uint64_t count) const;
    // Whether the fresh FAT gives sectors first .. first + count - 1 (their
    // runs are read now): what a writer checks before its first write.
    bool readable(uint32_t first, uint32_t count) const;
    // Sectors first .. first + count - 1 of the FAT as the plan writes them,
    // into out (count x 512 bytes); false when the fresh FAT cannot give
    // one of them.
    bool sectors(uint32_t first, uint32_t count, uint8_t* out) const;
    // Writes sectors first .. first + count - 1 of the plan to the copy
    // whose first sector is copyStart (counted as FreshFatCache's are), a
    // run of the cache at a time (WriteSectorsTellingFailures). The drive
    // sectors that were not written (those of a run the fresh FAT no longer
    // gives among them); empty when every one was.
    std::vector<uint64_t> write(DiskAccess& disk, const DiskItem& place, uint32_t copyStart, uint32_t first,
                                uint32_t count) const;

private:
    std::shared_ptr<const FatCache> fat_;
    FatKind kind_;
    ChainedRun run_;
};

}  // namespace quarnel
