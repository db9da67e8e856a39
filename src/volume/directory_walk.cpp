/*
 * Finds the clusters that hold a directory or an entry's data and reads directories into memory.
 * Live data takes its list from its run or its FAT chain, deleted data from the free clusters that
 * start at its first. VolumeReader ties these functions to one volume: readDirectory chooses the
 * route, directoryClusters makes the list, a guard may shorten it, and readClusters hands it
 * through ReadDirectoryClusters to ReadChain. What depends on the format is asked of format_; a
 * reader made without one gives empty lists, false or nullopt.
 */
#include "volume/directory_walk.h"

#include <algorithm>
#include <new>
#include <utility>

#include "disk/disk_access.h"
#include "volume/exfat_clusters.h"
#include "volume/free_run.h"

namespace quarnel {

std::vector<uint32_t> FreeClusterRun(uint32_t first, uint64_t needed, uint32_t lastCluster,
                                     const std::function<bool(uint32_t)>& isFree)
{
    // The run Undelete chains: one search for both.
    const uint64_t n = FreeRunLength(first, needed, lastCluster, isFree);
    std::vector<uint32_t> out;
    try {
        out.reserve(static_cast<std::size_t>(n));
        for (uint64_t i = 0; i < n; ++i) out.push_back(static_cast<uint32_t>(first + i));
    } catch (const std::bad_alloc&) {
        // Out of memory gives no run at all, as a first cluster in use does, rather than a
        // shortened one.
        out.clear();
    }
    return out;
}

std::vector<uint32_t> EntryClusters(const FatTable& fat, uint32_t first, uint32_t runClusters, uint64_t needed,
                                    bool deleted, uint32_t lastCluster, const std::function<bool(uint32_t)>& isFree)
{
    if (deleted) return FreeClusterRun(first, needed, lastCluster, isFree);
    return ExfatClusters(fat, first, runClusters, lastCluster, needed);
}

int ReadChain(DiskAccess& access, const uint32_t* list, const DiskItem& item, uint32_t count,
              uint8_t* buffer)
{
    const uint64_t clusterBytes = uint64_t(item.sectorsPerCluster) * 512;
    // The sector of cluster c from the volume's start, or nothing when c is
    // no cluster or its sector number does not fit 32 bits.
    auto sectorOf = [&](uint32_t c) -> std::optional<uint32_t> {
        if (c < 2 || item.sectorsPerCluster == 0) return std::nullopt;
        // With relativeSector 1000 and 8 sectors per cluster, cluster 5 lies at 1000 + 3 x 8 =
        // 1024. The product is formed in 64 bits so that a large cluster number reaches the check
        // below instead of wrapping to a low sector.
        uint64_t relative = item.relativeSector + uint64_t(c - 2) * item.sectorsPerCluster;
        if (relative > 0xFFFFFFFFu) return std::nullopt;
        return static_cast<uint32_t>(relative);
    };
    auto readRun = [&](uint32_t first, uint32_t clusters) {
        DiskItem copy = item;
        copy.sectorCount = clusters * item.sectorsPerCluster;
        // Here first is an index into list, not a cluster number. The dereference relies on the
        // loop below having passed every cluster of the run through sectorOf.
        copy.relativeSector = *sectorOf(list[first]);
        return ReadSectors(access, copy, buffer + first * clusterBytes) != 0;
    };
    // Clusters that follow each other on the disk are read in one transfer,
    // up to 1 MiB; a run that fails is read again cluster by cluster, so the
    // read stops at the same cluster as one cluster at a time.
    const uint32_t maxRun = static_cast<uint32_t>(std::max<uint64_t>(1, (1u << 20) / std::max<uint64_t>(clusterBytes, 1)));
    for (uint32_t i = 0; i < count;) {
        std::optional<uint32_t> at = sectorOf(list[i]);
        if (!at) return 0;
        // The list 10, 11, 12, 20 gives a run of 3, then one of 1. With 4096-byte clusters a run
        // stops at 256.
        uint32_t n = 1;
        while (i + n < count && n < maxRun && list[i + n] == list[i + n - 1] + 1 && sectorOf(list[i + n])) ++n;
        if (!readRun(i, n)) {
            if (n == 1) return 0;
            // Each cluster goes to its own place in buffer again, so those before the unreadable
            // one are filled when 0 is returned. If all succeed singly, the read goes on after the
            // run.
            for (uint32_t k = i; k < i + n; ++k)
                if (!readRun(k, 1)) return 0;
        }
        i += n;
    }
    return 1;
}

std::optional<std::vector<uint8_t>> ReadDirectoryClusters(DiskAccess& disk, const DiskItem& dir,
                                                          const std::vector<uint32_t>& clusters)
{
    std::vector<uint8_t> buffer;
    // No clusters is a success with no bytes, not a failure: a folder the guard cut to nothing
    // ends here.
    if (clusters.empty()) return buffer;
    const uint64_t bytes = uint64_t(clusters.size()) * dir.sectorsPerCluster * kSectorSize;
    // Checked before the allocation, so that a long list from a damaged disk cannot claim more
    // memory than the drive could fill. ReadChain counts in 32 bits, hence the first test.
    if (clusters.size() > UINT32_MAX || !FitsDrive(disk, bytes, dir.drive)) return std::nullopt;
    try {
        buffer.assign(static_cast<std::size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (!ReadChain(disk, clusters.data(), dir, static_cast<uint32_t>(clusters.size()), buffer.data()))
        return std::nullopt;
    return buffer;
}

VolumeReader::VolumeReader(DiskAccess& disk, const WalkVolume& volume)
    : disk_(&disk), volume_(volume.volume), format_(volume.format), last_(volume.lastCluster),
      clusterBytes_(volume.clusterBytes)
{
    if (volume_) fat_ = volume_->fat().upTo(last_);
}

std::vector<WalkEntry> VolumeReader::entries(const DiskItem& dir, format::Bytes bytes, bool includeDeleted) const
{
    return entries(dir, bytes, includeDeleted ? EntryListing::WithDeleted : EntryListing::Live);
}

std::vector<WalkEntry> VolumeReader::entries(const DiskItem& dir, format::Bytes bytes, EntryListing listing) const
{
    if (!format_) return {};
    return format_->entries(dir, bytes, listing);
}

bool VolumeReader::isFree(uint32_t c) const { return format_ && format_->isFree(fat_, c); }

uint64_t VolumeReader::clustersFor(uint64_t bytes) const
{
    // Rounds up without adding to bytes first, which could wrap: 4097 bytes in 4096-byte clusters
    // give 1 + 1 = 2.
    return clusterBytes_ ? bytes / clusterBytes_ + (bytes % clusterBytes_ != 0) : 0;
}

std::vector<uint32_t> VolumeReader::freeRun(uint32_t first, uint64_t needed) const
{
    return FreeClusterRun(first, needed, last_, [this](uint32_t c) { return isFree(c); });
}

std::vector<uint32_t> VolumeReader::fileClusters(const WalkEntry& e) const
{
    if (!format_) return {};
    return EntryClusters(fat_, e.startCluster, e.record.runClusters, clustersFor(e.size), e.deleted, last_,
                         [this](uint32_t c) { return isFree(c); });
}

std::vector<uint32_t> VolumeReader::directoryClusters(const DiskItem& dir) const
{
    // The fixed root lies outside the numbered clusters; readDirectory reads it by its sector
    // count.
    if (dir.kind == RootDirectory || !format_) return {};
    return ExfatClusters(fat_, dir.startCluster, dir.runClusters, last_, format_->maxDirectoryClusters());
}

std::optional<std::vector<uint8_t>> VolumeReader::readClusters(const DiskItem& dir,
                                                               const std::vector<uint32_t>& clusters) const
{
    // Cluster c lies at the data area's first sector + (c - 2) clusters.
    DiskItem at = dir;
    at.sectorsPerCluster = static_cast<uint16_t>(clusterBytes_ / kSectorSize);
    if (!disk_) return std::nullopt;
    return ReadDirectoryClusters(*disk_, at, clusters);
}

std::optional<std::vector<uint8_t>> VolumeReader::readDirectory(const DiskItem& dir, bool deleted, uint64_t bytes,
                                                                DirectoryLoopGuard* guard, DeletedDirectory* why)
{
    DeletedDirectory local;
    DeletedDirectory& reason = why ? *why : local;
    // Set first, so that no earlier value of the caller's survives. A live directory that fails
    // leaves it at Read; only the deleted route is handed it to change.
    reason = DeletedDirectory::Read;
    if (!format_ || !disk_) return std::nullopt;
    DiskAccess& disk = *disk_;
    if (dir.kind == RootDirectory) {
        std::vector<uint8_t> buffer;
        if (uint64_t(dir.sectorCount) > DriveSectors(disk, dir.drive)) return std::nullopt;
        try {
            buffer.assign(std::size_t(dir.sectorCount) * kSectorSize, 0);
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
        if (!ReadSectors(disk, dir, buffer.data())) return std::nullopt;
        return buffer;
    }
    if (deleted) return format_->readDeletedDirectory(*this, dir, bytes, reason, guard);
    std::vector<uint32_t> list = directoryClusters(dir);
    // Must come between listing and reading: a chain 5, 6, 9 with 9 walked already is read as 5,
    // 6. The clusters stay marked even when the read then fails.
    if (guard) guard->enterChain(list);
    return readClusters(dir, list);
}

}  // namespace quarnel
