// An exFAT volume's allocation bitmap: found through the root directory's
// bitmap entry, read through its FAT chain (or as a run of clusters where
// the FAT holds none), one bit a cluster from cluster 2.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tree/exfat.h"

namespace quarnel {

struct ExfatBitmapBits {
    uint32_t firstCluster = 0;
    uint64_t dataLength = 0;         // as its entry gives it
    std::vector<uint32_t> clusters;  // the clusters it lies in
    std::vector<uint8_t> bytes;      // whole clusters; at least (clusterCount + 7) / 8 bytes
    // Whether cluster c (2 .. lastCluster) is marked in use.
    bool inUse(uint32_t c) const
    {
        const uint64_t bit = uint64_t(c) - 2;
        return c >= 2 && bit / 8 < bytes.size() && ((bytes[bit / 8] >> (bit % 8)) & 1) != 0;
    }
};

// The bytes the bitmap of the volume's clusters needs: one bit a cluster.
inline uint64_t ExfatBitmapBytes(const ExfatVolume& v) { return (uint64_t(v.clusterCount) + 7) / 8; }

// The clusters of a table the root directory names (the bitmap, the
// up-case table) for `bytes` bytes: its FAT chain, or, where the FAT holds
// fewer, the run from its first cluster. Only clusters of the heap; fewer
// than the bytes need when the run reaches the heap's end.
std::vector<uint32_t> ExfatTableClusters(const FatTable& fat, uint32_t first, uint64_t bytes, const ExfatVolume& v);

// The bitmap of the FAT in use (the second bitmap entry when the volume
// flags make FAT 2 the active one and the root names two). nullopt after
// the message (notFound when the root names none) when it cannot be read
// whole.
std::optional<ExfatBitmapBits> ReadExfatBitmap(TreeCore& program, const DiskItem& item, const ExfatVolume& v,
                                           const FatTable& fat,
                                           const char* notFound = "The volume's allocation bitmap cannot be found!");
// The same, telling nothing: the failure is the last message ReadExfatBitmap
// tells. A root directory read in part is searched as far as it was read,
// its failure passed over.
Result<ExfatBitmapBits> LoadExfatBitmap(TreeCore& program, const DiskItem& item, const ExfatVolume& v,
                                        const FatTable& fat,
                                        const char* notFound = "The volume's allocation bitmap cannot be found!");

// The bitmap LoadExfatBitmap finds, read a run at a time as it is asked for
// (volume/allocation.h) and at most budgetBytes of it kept, through reads
// that tell nothing and may run on any thread: what the cluster map counts
// with. The failure LoadExfatBitmap gives, here when the bitmap's first run
// cannot be read.
Result<std::shared_ptr<const FatCache>> OpenExfatBitmapRuns(TreeCore& program, const DiskItem& item,
                                                            const ExfatVolume& v, const FatTable& fat,
                                                            uint64_t budgetBytes,
                                                            const char* notFound = "The volume's allocation bitmap cannot be found!");

// What a writer of the bitmap checks before its first write: that the
// bitmap is a sound one, and that none of its clusters is one of another
// structure's, which a write of a bit would change.
class ExfatBitmapGuard {
public:
    ExfatBitmapGuard(const ExfatBitmapBits& bitmap, const ExfatVolume& v);
    // Why the bitmap is none to write (nullopt: it is): fewer distinct heap
    // clusters than ExfatBitmapBytes needs, or an entry whose DataLength is
    // less than those bytes.
    std::optional<std::string> fault() const;
    // The first of `clusters` that is also a cluster of the bitmap.
    std::optional<uint32_t> shared(const std::vector<uint32_t>& clusters) const;
    // Whether cluster c is one of the bitmap's checked clusters.
    bool holds(uint32_t c) const;

private:
    ExfatVolume volume_;
    uint64_t dataLength_ = 0;       // as the bitmap's entry gives it
    std::size_t count_ = 0;         // the clusters it lies in
    uint64_t bytesHeld_ = 0;        // the bytes read of them
    std::vector<uint32_t> sorted_;  // its clusters, in order
};

}  // namespace quarnel
