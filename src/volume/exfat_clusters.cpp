#include "volume/exfat_clusters.h"

#include <algorithm>
#include <new>

namespace quarnel {

using format::exfat::kFirstCluster;

namespace {

// The largest directory the format allows.
constexpr uint64_t kMaxDirectoryBytes = uint64_t(256) << 20;

}  // namespace

std::vector<uint32_t> ExfatClusters(const FatTable& fat, uint32_t start, uint32_t runClusters, uint32_t lastCluster,
                                    uint64_t maxClusters)
{
    std::vector<uint32_t> out;
    // A 32-bit FAT's cluster numbers count in their low 28 bits, as its
    // entries do (FatTable's chains take a start so).
    if (fat.kind() == kFat32) start &= 0x0FFFFFFFu;
    if (start < kFirstCluster || start > lastCluster || maxClusters == 0) return out;
    try {
        if (runClusters != 0) {
            const uint64_t n = std::min<uint64_t>({runClusters, uint64_t(lastCluster) - start + 1, maxClusters});
            out.reserve(static_cast<std::size_t>(n));
            for (uint64_t i = 0; i < n; ++i) out.push_back(static_cast<uint32_t>(start + i));
            return out;
        }
        // Entries past the FAT's or the volume's end the chain; so does a
        // cluster seen before.
        const FatTable entries = fat.upTo(lastCluster);
        const uint64_t n = std::min<uint64_t>(entries.chainLength(start), maxClusters);
        out.resize(static_cast<std::size_t>(n));
        if (n) entries.chainClusters(start, out.data(), static_cast<uint32_t>(n));
    } catch (const std::bad_alloc&) {
        out.clear();
    }
    return out;
}

uint64_t ExfatClustersFor(uint64_t bytes, const ExfatVolume& v)
{
    const uint64_t cluster = v.clusterBytes();
    return cluster ? bytes / cluster + (bytes % cluster != 0) : 0;
}

uint64_t ExfatMaxDirectoryClusters(const ExfatVolume& v)
{
    return std::max<uint64_t>(1, kMaxDirectoryBytes / v.clusterBytes());
}

DiskItem ExfatEntryItem(const DiskItem& parent, const ExfatVolume& v, const format::ExfatEntrySet& set)
{
    DiskItem child = parent;
    child.name = nullptr;
    child.sectorCount = 0;
    child.kind = set.isDirectory() ? ExfatDirectory : ExfatFile;
    child.relativeSector = v.boot.clusterHeapOffset;
    child.startCluster = set.firstCluster;
    child.attributes = set.attributes;
    child.runClusters = 0;
    if (set.noFatChain())
        child.runClusters = static_cast<uint32_t>(std::min<uint64_t>(ExfatClustersFor(set.dataLength, v), v.clusterCount));
    return child;
}

}  // namespace quarnel
