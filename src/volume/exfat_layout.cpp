/*
 * Turns raw boot region sectors into a checked ExfatVolume, or into a Failure with its text. It
 * picks the main or backup region, rejects shifts and area positions it cannot work with, and last
 * lowers the cluster count to what the volume and the FAT can hold. Each step relies on the checks
 * before it.
 */
#include "volume/exfat_layout.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quarnel {

Result<ExfatVolume> ExfatVolumeOf(format::Bytes sectors, uint64_t limit)
{
    constexpr unsigned kRegions = 2 * format::exfat::kRegionSectors;
    std::vector<uint8_t> padded;
    format::Bytes all = sectors;
    if (all.size() < kRegions * kSectorSize) {
        // Fewer sectors than both regions: the rest reads as zeros.
        padded.assign(kRegions * kSectorSize, 0);
        std::copy(all.begin(), all.begin() + std::min<std::size_t>(all.size(), padded.size()), padded.begin());
        // From here all refers to padded's memory, so padded must stay alive and unresized while
        // all or chosen is read.
        all = padded;
    }
    ExfatVolume v;
    v.check = format::CheckExfatRegions(all);
    format::Bytes chosen = v.check.usedBackup ? all.subspan(format::exfat::kBackupRegionStart * kSectorSize) : all;
    if (!v.check.mainIsExfat && !v.check.usedBackup) return Failure{"Boot Record holds no exFAT volume!"};
    v.boot = format::ReadExfatBoot(chosen);
    const format::ExfatBoot& b = v.boot;
    if (b.bytesPerSectorShift != 9) {
        const unsigned shift = b.bytesPerSectorShift;
        if (shift >= 9 && shift <= 12)
            return Failure{"This exFAT volume has " + std::to_string(1u << shift) +
                           "-byte sectors: only volumes of 512-byte sectors are shown."};
        return Failure{"This exFAT volume's sector size (shift " + std::to_string(shift) +
                       ") is none that exFAT allows: it is not shown."};
    }
    // The bound also keeps the shift below within 32 bits: 15 gives 32768 sectors, a 16 MiB
    // cluster.
    if (b.sectorsPerClusterShift > 15) {
        return Failure{"This exFAT volume's clusters of 2^" + std::to_string(b.sectorsPerClusterShift) +
                       " sectors are too large to be shown."};
    }
    v.sectorsPerCluster = 1u << b.sectorsPerClusterShift;
    // The areas must lie in the volume as the boot sector and the partition
    // both give it: the FAT after the boot regions, the heap after the FATs.
    const uint64_t volume = std::min<uint64_t>(b.volumeLength, limit);
    const unsigned fats = b.numberOfFats == 2 ? 2 : 1;
    const uint64_t fatEnd = uint64_t(b.fatOffset) + uint64_t(fats) * b.fatLength;
    // Passing these tests keeps the later arithmetic from wrapping: volume exceeds
    // clusterHeapOffset, and fatLength is at least 1.
    if (b.fatOffset < kRegions || b.fatLength == 0 || fatEnd > b.clusterHeapOffset || b.clusterHeapOffset >= volume ||
        (b.numberOfFats != 1 && b.numberOfFats != 2)) {
        return Failure{"The exFAT boot sector places its FAT or cluster heap outside the volume!"};
    }
    uint64_t clusters = b.clusterCount;
    clusters = std::min<uint64_t>(clusters, (volume - b.clusterHeapOffset) / v.sectorsPerCluster);
    // Cluster numbers start at 2, so the first two entries serve no cluster: a one-sector FAT has
    // 128 entries and allows 126 clusters, which makes lastCluster 127.
    clusters = std::min<uint64_t>(clusters, uint64_t(b.fatLength) * (kSectorSize / 4) - 2);
    clusters = std::min<uint64_t>(clusters, format::exfat::kMaxClusterCount);
    v.clusterCount = static_cast<uint32_t>(clusters);
    return v;
}

}  // namespace quarnel
