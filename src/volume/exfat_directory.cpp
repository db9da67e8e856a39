#include "volume/exfat_directory.h"

#include <algorithm>
#include <utility>

#include "format/utf16.h"
#include "volume/exfat_clusters.h"

namespace quarnel {

namespace {

bool FreeInBitmap(const ExfatBitmapBits& bitmap, uint32_t c) { return !bitmap.inUse(c); }

// The clusters a deleted directory of `bytes` bytes is read from: the free
// run from its first cluster, at least one cluster and at most the largest
// directory.
std::vector<uint32_t> DeletedDirectoryClusters(const ExfatWalkVolume& x, const DiskItem& dir, uint64_t bytes)
{
    const uint64_t needed = std::clamp<uint64_t>(ExfatClustersFor(bytes, x.volume), 1, ExfatMaxDirectoryClusters(x.volume));
    return ExfatFreeRun(x, dir.startCluster, needed);
}

class ExfatFormat final : public WalkFormat {
public:
    ExfatFormat(ExfatWalkVolume x, bool bitmapRead) : x_(std::move(x)), bitmapRead_(bitmapRead) {}
    std::vector<WalkEntry> entries(const DiskItem& dir, format::Bytes bytes, EntryListing listing) const override
    {
        return ExfatDirectoryEntries(dir, x_.volume, bytes, listing);
    }
    // Without the bitmap no cluster is known to be free.
    bool isFree(const FatTable&, uint32_t c) const override { return bitmapRead_ && FreeInBitmap(x_.bitmap, c); }
    uint64_t maxDirectoryClusters() const override { return ExfatMaxDirectoryClusters(x_.volume); }
    // A deleted set keeps its size: the directory is read for it, with
    // nothing more to tell than that it was read.
    std::optional<std::vector<uint8_t>> readDeletedDirectory(const VolumeReader& reader, const DiskItem& dir,
                                                             uint64_t bytes, DeletedDirectory&,
                                                             DirectoryLoopGuard* guard) const override
    {
        if (!bitmapRead_) return std::vector<uint8_t>();
        std::vector<uint32_t> clusters = DeletedDirectoryClusters(x_, dir, bytes);
        if (guard) guard->enterChain(clusters);
        return reader.readClusters(dir, clusters);
    }

private:
    ExfatWalkVolume x_;
    bool bitmapRead_;
};

}  // namespace

std::shared_ptr<const WalkFormat> ExfatWalkFormat(ExfatWalkVolume x)
{
    return std::make_shared<const ExfatFormat>(std::move(x), true);
}

std::shared_ptr<const WalkFormat> ExfatListingFormat(const ExfatVolume& v)
{
    ExfatWalkVolume x;
    x.volume = v;
    return std::make_shared<const ExfatFormat>(std::move(x), false);
}

std::vector<WalkEntry> ExfatDirectoryEntries(const DiskItem& dir, const ExfatVolume& v, format::Bytes entries,
                                             EntryListing listing)
{
    std::vector<WalkEntry> out;
    int position = 0;
    for (const format::ExfatEntrySet& s : format::DecodeExfatDirectory(entries)) {
        if (s.kind != format::ExfatEntrySet::Kind::File) continue;
        const int treePosition = s.deleted ? -1 : position++;
        if (s.deleted && listing != EntryListing::WithDeleted) continue;
        WalkEntry w;
        w.name = s.name;
        w.attributes = static_cast<uint8_t>(s.attributes & 0xFF);
        w.record = ExfatEntryItem(dir, v, s);
        w.startCluster = s.firstCluster;
        w.size = s.dataLength;
        w.validSize = std::min(s.validDataLength, s.dataLength);
        w.writeDate = static_cast<uint16_t>(s.modified.stamp >> 16);
        w.writeTime = static_cast<uint16_t>(s.modified.stamp & 0xFFFF);
        w.writeTenMs = s.modified.tenMs;
        w.writeUtcOffset = s.modified.utcOffset;
        w.deleted = s.deleted;
        w.setIndex = s.index;
        w.treePosition = treePosition;
        // The name in UTF-8, as FAT long names are shown and matched; cut at
        // a character's end to the text a tree item holds (255 characters
        // may take up to 765 bytes).
        if (listing == EntryListing::Tree)
            w.label = s.diskName.substr(0, format::Utf8CutLength(s.diskName, kItemTextSize - 1));
        out.push_back(std::move(w));
    }
    return out;
}

std::vector<uint32_t> ExfatFreeRun(const ExfatWalkVolume& x, uint32_t first, uint64_t needed)
{
    return FreeClusterRun(first, needed, x.volume.lastCluster(), [&](uint32_t c) { return FreeInBitmap(x.bitmap, c); });
}

std::vector<uint32_t> ExfatEntryClusters(const ExfatWalkVolume& x, uint32_t first, uint32_t runClusters,
                                         uint64_t bytes, bool deleted)
{
    return EntryClusters(x.fat(), first, runClusters, ExfatClustersFor(bytes, x.volume), deleted,
                         x.volume.lastCluster(), [&](uint32_t c) { return FreeInBitmap(x.bitmap, c); });
}

std::optional<std::vector<uint8_t>> ReadExfatWalkDirectory(DiskAccess& disk, const ExfatWalkVolume& x,
                                                           const DiskItem& dir, bool deleted, uint64_t bytes,
                                                           DirectoryLoopGuard* guard)
{
    std::vector<uint32_t> clusters =
        deleted ? DeletedDirectoryClusters(x, dir, bytes)
                : ExfatClusters(x.fat(), dir.startCluster, dir.runClusters, x.volume.lastCluster(),
                                ExfatMaxDirectoryClusters(x.volume));
    if (guard) guard->enterChain(clusters);
    // The clusters lie in the volume's cluster heap.
    DiskItem heap = dir;
    heap.relativeSector = x.volume.boot.clusterHeapOffset;
    heap.sectorsPerCluster = static_cast<uint16_t>(x.volume.sectorsPerCluster);
    return ReadDirectoryClusters(disk, heap, clusters);
}

}  // namespace quarnel
