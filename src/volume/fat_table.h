// A FAT's entries as one reader sees them: entries of 12, 16 and 32 bits
// and exFAT's, their values, and the walks of cluster chains, written once
// over either a FAT held whole in memory (a writer's fresh copy, a test's
// bytes) or an opened volume's FatCache. No value read from a FAT makes a
// walk read outside the FAT or run without end.
//
// A table is a small value, cheap to copy; it remembers the last run of the
// cache it read, so a table is used by one thread at a time (each worker
// takes its own copy).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "item/disk_item.h"
#include "format/bytes.h"
#include "volume/fat_cache.h"

namespace quarnel {

class FatTable {
public:
    FatTable() = default;
    // The entries of a FAT held whole; the bytes outlive the table.
    FatTable(FatKind kind, format::Bytes whole);
    // The entries of a cached FAT.
    FatTable(FatKind kind, std::shared_ptr<const FatCache> cache);

    FatKind kind() const { return kind_; }
    // The FAT's bytes the table reads (a bound set by upTo included).
    uint64_t bytes() const { return bytes_; }
    // The number of whole entries the table holds.
    uint64_t entryCount() const;
    // The same table, its entries ending after lastCluster's (no whole entry
    // after it): a chain walked in it ends at the volume's last cluster.
    FatTable upTo(uint32_t lastCluster) const;

    // The value stored in entry n (32-bit FAT entries masked to 28 bits),
    // free, reserved, bad and end values included; nothing when the entry
    // lies outside the table or its sectors could not be read.
    std::optional<uint32_t> value(uint32_t n) const;
    // -1 end of chain, -9 bad cluster, 0 free or no entry, else the next
    // cluster (the classic FAT-entry result).
    int32_t entry(uint32_t cluster) const;
    // Whether c can stand for a cluster in a chain: 2 up to the last number
    // below the bad-cluster value, with its entry inside the table.
    bool isChainCluster(uint32_t c) const;
    // The cluster after c in its chain, 0 when the chain ends at c.
    uint32_t next(uint32_t c) const;
    // The number of distinct clusters of the chain from start; 0 when there
    // is none. A chain that comes back to a cluster it passed ends there.
    uint32_t chainLength(uint32_t start) const;
    // Fills list with the first count clusters of the chain; returns the
    // value that followed the last one (as entry gives it); the rest of the
    // list is 0, and 0 returned, when the chain ends before count clusters.
    int32_t chainClusters(uint32_t start, uint32_t* list, uint32_t count) const;
    // Advances cluster past bad clusters (12- and 16-bit FATs).
    void skipBadClusters(uint32_t* cluster) const;

    // The FAT's bytes from byte at on that lie in one piece of memory (to
    // the end of the table, or of the cache's run that holds them): what a
    // count over many entries reads at once. Empty when at lies outside the
    // table or its run could not be read. Valid until the table reads
    // another run or is dropped.
    format::Bytes contiguous(uint64_t at) const;

    // The bits of one entry of a kind: 12, 16, 32 (exFAT's too), 0 for Unknown.
    static unsigned EntryBits(FatKind kind);
    // The end-of-chain and bad-cluster values of a kind (0 for Unknown).
    static uint32_t EndValue(FatKind kind);
    static uint32_t BadValue(FatKind kind);

private:
    // Copies n bytes of the FAT from byte at; false when they lie outside
    // the table or could not be read.
    bool copyBytes(uint64_t at, unsigned n, uint8_t* out) const;
    // The n bytes of the FAT from byte at: in the table's memory where they
    // lie in one piece, else copied into scratch; null as copyBytes fails.
    const uint8_t* bytesAt(uint64_t at, unsigned n, uint8_t* scratch) const;

    FatKind kind_ = kFatUnknown;
    format::Bytes whole_;
    std::shared_ptr<const FatCache> cache_;
    uint64_t bytes_ = 0;
    mutable std::shared_ptr<const FatCache::Run> run_;
    mutable uint64_t runIndex_ = UINT64_MAX;
};

}  // namespace quarnel
