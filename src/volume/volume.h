// An opened volume: where it lies on its drive, the width of its FAT's
// entries, its last cluster and its FAT, read through a bounded cache of
// FAT runs and shared read-only by every reader of the volume (the tree's
// expansions, the pages, the map, Find and Copy, on the window's thread or
// a worker's). A volume is opened once and kept until Refresh or a write to
// its drive drops it (tree/tree_state.h); a writer takes a fresh FAT of its
// own, never this one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "disk/disk_access.h"
#include "item/disk_item.h"
#include "volume/fat_cache.h"
#include "volume/fat_table.h"

namespace quarnel {

// Where a volume's FAT copies lie, in sectors from the volume's first
// sector, and the order they are read in: the first that gives a run's
// sectors is taken.
struct FatPlacement {
    std::array<uint32_t, 2> start{};  // the copies in reading order
    unsigned copies = 1;              // 1 or 2
    uint32_t sectors = 0;             // the sectors of one copy that are read
};

class Volume {
public:
    // The volume whose boot record `place` names (drive, its address and
    // baseLba; the FAT copies counted from it), of FAT kind `kind` with
    // clusters up to lastCluster. Its sectors are read through `disk`,
    // which outlives the volume.
    Volume(DiskAccess& disk, const DiskItem& place, FatKind kind, const FatPlacement& fat, uint32_t lastCluster,
           uint64_t cacheBytes = FatCache::kDefaultBudget);

    const DiskItem& place() const { return place_; }
    FatKind kind() const { return kind_; }
    uint32_t lastCluster() const { return lastCluster_; }
    const FatPlacement& fatPlacement() const { return fat_; }
    // The FAT in use, its entries ending at the last cluster: a reader's own
    // table (one per thread).
    FatTable fat() const { return FatTable(kind_, cache_).upTo(lastCluster_); }
    const FatCache& fatCache() const { return *cache_; }
    // Whether the first run of the FAT can be read from one of its copies:
    // what the open of a volume checks before it is used.
    bool fatReadable() const { return cache_->run(0)->readable; }

private:
    DiskItem place_;
    FatKind kind_;
    FatPlacement fat_;
    uint32_t lastCluster_;
    std::shared_ptr<const FatCache> cache_;
};

}  // namespace quarnel
