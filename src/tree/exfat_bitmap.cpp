/*
 * Finds a volume's allocation bitmap by decoding the root directory's entries, takes its clusters
 * from the FAT, and then either reads its bytes whole or wraps the clusters in a cache that reads
 * runs on demand. One search serves the telling reader, the silent loader and the run opener,
 * which differ in how the root is read and how a failure is passed on. Before a write, the guard
 * takes a sorted copy of the clusters and tests the bitmap's soundness and its overlap with other
 * structures.
 */
#include "tree/exfat_bitmap.h"

#include <algorithm>

#include "volume/allocation.h"
#include "volume/exfat_clusters.h"

namespace quarnel {

namespace {

// The bitmap named by the root directory's entries (read whole or in part):
// its entry and clusters, its bytes not read.
Result<ExfatBitmapBits> placeOfRoot(const ExfatVolume& v, const FatTable& fat, format::Bytes entries,
                                    const char* notFound)
{
    // These pointers refer to elements of `sets`, so that vector must stay alive and unchanged
    // until the chosen entry has been copied into `out`.
    std::vector<const format::ExfatEntrySet*> found;
    const std::vector<format::ExfatEntrySet> sets = format::DecodeExfatDirectory(entries);
    for (const format::ExfatEntrySet& s : sets)
        if (s.kind == format::ExfatEntrySet::Kind::Bitmap) found.push_back(&s);
    if (found.empty()) return Failure{notFound};
    // With a single bitmap entry the first is used even when activeFat() is 1, and entries after
    // the second are never chosen.
    const bool second = found.size() > 1 && v.activeFat() == 1;
    const format::ExfatEntrySet& set = *found[second ? 1 : 0];
    ExfatBitmapBits out;
    out.firstCluster = set.firstCluster;
    out.dataLength = set.dataLength;
    // The clusters are sought for the size the volume needs, not for the entry's own dataLength,
    // which is only carried along for ExfatBitmapGuard::fault to judge.
    out.clusters = ExfatTableClusters(fat, set.firstCluster, ExfatBitmapBytes(v), v);
    if (out.clusters.size() < ExfatClustersFor(ExfatBitmapBytes(v), v))
        return Failure{"The allocation bitmap lies outside the cluster heap!"};
    return out;
}

constexpr const char* kBitmapUnreadable = "The allocation bitmap cannot be read!";

DiskItem rootOf(const DiskItem& item, const ExfatVolume& v)
{
    // The copy keeps the item's drive and addressing. relativeSector becomes the start of the
    // cluster heap, not the root's own sector; startCluster says where in the heap the root
    // begins.
    DiskItem root = item;
    root.kind = ExfatDirectory;
    root.relativeSector = v.boot.clusterHeapOffset;
    root.startCluster = v.boot.rootCluster;
    root.runClusters = 0;
    return root;
}

}  // namespace

std::optional<ExfatBitmapBits> ReadExfatBitmap(TreeCore& program, const DiskItem& item, const ExfatVolume& v,
                                           const FatTable& fat, const char* notFound)
{
    // A root read in part is told, and searched as far as it was read.
    std::optional<std::vector<uint8_t>> entries = ReadExfatDirectory(program, rootOf(item, v), v);
    if (!entries) return std::nullopt;
    Result<ExfatBitmapBits> bits = placeOfRoot(v, fat, *entries, notFound);
    // Both ways to fail end in one optional, so a single message is told below. On success the
    // bytes are read straight into bits->bytes.
    std::optional<Failure> failure = bits ? ReadExfatClusterBytes(program, item, v, bits->clusters, bits->bytes,
                                                                  kBitmapUnreadable)
                                          : bits.failure();
    if (failure) {
        Tell(program, failure->message);
        return std::nullopt;
    }
    return std::move(*bits);
}

namespace {

// The bitmap's entry and clusters, its root read telling nothing.
Result<ExfatBitmapBits> loadPlace(TreeCore& program, const DiskItem& item, const ExfatVolume& v, const FatTable& fat,
                                  const char* notFound)
{
    ExfatDirectoryRead root = ReadExfatDirectoryBytes(program, rootOf(item, v), v);
    // Entries are tested before the failure: a root read in part carries both, and its entries are
    // still searched.
    if (!root.entries) return root.failure ? *root.failure : Failure{"Not able to load the sub-directory"};
    return placeOfRoot(v, fat, *root.entries, notFound);
}

}  // namespace

Result<ExfatBitmapBits> LoadExfatBitmap(TreeCore& program, const DiskItem& item, const ExfatVolume& v,
                                        const FatTable& fat, const char* notFound)
{
    Result<ExfatBitmapBits> out = loadPlace(program, item, v, fat, notFound);
    if (!out) return out;
    if (std::optional<Failure> f = ReadExfatClusterBytes(program, item, v, out->clusters, out->bytes, kBitmapUnreadable))
        return *f;
    return out;
}

Result<std::shared_ptr<const FatCache>> OpenExfatBitmapRuns(TreeCore& program, const DiskItem& item,
                                                            const ExfatVolume& v, const FatTable& fat,
                                                            uint64_t budgetBytes, const char* notFound)
{
    Result<ExfatBitmapBits> place = loadPlace(program, item, v, fat, notFound);
    if (!place) return place.failure();
    // Read silently, as a volume's FAT is: the runs are read on a worker's
    // thread too.
    DiskAccess* access = &program.disk;
    // The reader outlives this call inside the returned cache, so it holds its own copy of the
    // item. The disk is held by pointer only, so `program` must outlive the cache.
    DiskItem at = item;
    at.name = nullptr;  // a record's name points into the tree's store
    std::shared_ptr<const FatCache> runs = ExfatBitmapRuns(
        v, std::move(place->clusters),
        [access, at](uint64_t first, uint32_t count, uint8_t* out) {
            // relativeSector has 32 bits: without this test sector 4294967296 would wrap to 0 and
            // the wrong sector would be read as bitmap.
            if (first > UINT32_MAX) return false;
            DiskItem run = at;
            run.relativeSector = static_cast<uint32_t>(first);
            run.sectorCount = count;
            return ReadSectorsSilently(*access, run, out) != 0;
        },
        budgetBytes);
    // Asking for run 0 now makes an unreadable start fail at opening; a later run is not tested
    // here.
    if (!runs->run(0)->readable) return Failure{kBitmapUnreadable};
    return runs;
}

ExfatBitmapGuard::ExfatBitmapGuard(const ExfatBitmapBits& bitmap, const ExfatVolume& v)
    : volume_(v), dataLength_(bitmap.dataLength), count_(bitmap.clusters.size()), bytesHeld_(bitmap.bytes.size()),
      sorted_(bitmap.clusters)
{
    // The duplicate test, the range test and the binary search in holds all depend on this order.
    std::sort(sorted_.begin(), sorted_.end());
}

std::optional<std::string> ExfatBitmapGuard::fault() const
{
    const uint64_t bytes = ExfatBitmapBytes(volume_);
    const uint64_t needed = ExfatClustersFor(bytes, volume_);
    // Equal clusters are neighbours only once sorted: 5, 9, 5 becomes 5, 5, 9 and is caught.
    const bool distinct = std::adjacent_find(sorted_.begin(), sorted_.end()) == sorted_.end();
    // In sorted order the two ends bound all the others, so only they are compared.
    const bool inHeap = sorted_.empty() || (sorted_.front() >= format::exfat::kFirstCluster &&
                                            sorted_.back() <= volume_.lastCluster());
    // Whole clusters must be held, not just the bitmap's bytes: two needed clusters of 4096 bytes
    // ask for 8192.
    if (count_ < needed || !distinct || !inHeap || bytesHeld_ < needed * volume_.clusterBytes())
        return "The allocation bitmap lies outside the cluster heap!";
    // A longer entry passes: where 125 bytes are needed, 124 is a fault, while 125 and 4096 are
    // not.
    if (dataLength_ < bytes)
        return "The allocation bitmap's entry gives it " + std::to_string(dataLength_) +
               (dataLength_ == 1 ? " byte" : " bytes") + ", fewer than the " + std::to_string(bytes) + " the volume's " +
               std::to_string(volume_.clusterCount) + " clusters need!";
    return std::nullopt;
}

std::optional<uint32_t> ExfatBitmapGuard::shared(const std::vector<uint32_t>& clusters) const
{
    // "First" follows the caller's order, not the sorted one; an empty list gives nullopt.
    for (uint32_t c : clusters)
        if (holds(c)) return c;
    return std::nullopt;
}

bool ExfatBitmapGuard::holds(uint32_t c) const { return std::binary_search(sorted_.begin(), sorted_.end(), c); }

}  // namespace quarnel
