// Undelete on an exFAT directory page: a deleted entry set gets its clusters
// back in the allocation bitmap (and, for a chained file, a FAT chain), then
// the InUse bits of its entries and a new set checksum.
#include "tools/exfat_undelete.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "disk/write_extent.h"
#include "pages/exfat_pages.h"
#include "tools/tool_common.h"
#include "tree/exfat.h"

namespace quarnel {

namespace {

using format::ExfatEntrySet;

// One planned write: the sectors, the area of the volume they must lie in, the data, and the
// message if it fails. bytes points into a buffer that UndeleteExfat holds (bitmap, FAT or
// directory), so none of these buffers may be resized while the list is in use.
struct Write {
    SectorRun run;
    SectorRun structure;
    const uint8_t* bytes;
    const char* failure;
};

// The sector of cluster c of the heap.
uint64_t clusterSector(const ExfatVolume& v, uint32_t c)
{
    // Heap clusters are numbered from 2, so c must be at least 2. With the heap at sector 4096 and
    // 8 sectors per cluster, cluster 5 starts at 4096 + 3 * 8 = 4120. The casts keep the product
    // from wrapping at 32 bits.
    return uint64_t(v.boot.clusterHeapOffset) + uint64_t(c - 2) * v.sectorsPerCluster;
}

}  // namespace

// Works in four stages: compare the row with the disk, find the free clusters and ask, make all
// changes in memory, then check every run and write. Nothing in the buffers changes before the
// question is answered, and nothing reaches the disk before all runs have passed.
bool UndeleteExfat(Program& program, std::size_t rowIndex)
{
    PageState& pages = program.pages;
    if (rowIndex >= pages.ExfatRows.size()) return true;
    const ExfatEntrySet row = pages.ExfatRows[rowIndex];
    if (row.kind != ExfatEntrySet::Kind::File) return true;
    const std::string name = "\"" + row.diskName + "\"";
    if (!row.deleted) {
        Tell(program, name + " is not deleted: there is nothing to undelete.");
        return false;
    }
    if (!row.complete) {
        Tell(program, "The entries of " + name +
                          " are not whole (another file took some, or its name is longer than its entries): "
                          "undelete not possible!");
        return false;
    }
    const DiskItem page = pages.PageItem;
    std::optional<ExfatVolume> v = ReadExfatVolume(program, page);
    if (!v) return false;

    // The directory as it is on the disk now, and the set at its place.
    std::vector<uint32_t> dirClusters;
    std::optional<std::vector<uint8_t>> entries = ReadExfatDirectory(program, page, *v, &dirClusters);
    if (!entries) return false;
    const std::vector<ExfatEntrySet> now = format::DecodeExfatDirectory(*entries);
    // The page may be older than the disk. All these fields must still match, since row.index is
    // used below as the offset into the freshly read entries and row.firstCluster decides which
    // clusters are claimed.
    auto same = std::find_if(now.begin(), now.end(), [&](const ExfatEntrySet& s) {
        return s.index == row.index && s.deleted && s.kind == row.kind && s.entries == row.entries &&
               s.firstCluster == row.firstCluster && s.dataLength == row.dataLength;
    });
    if (same == now.end()) {
        Tell(program, "The entries of " + name + " have changed on the disk: nothing written.");
        return false;
    }

    // The allocation bitmap, as the root directory names it.
    DiskItem root = page;
    // The copy keeps the drive and volume of the page and only moves to the root's first cluster.
    // A run length of 0 means its clusters come from the FAT chain, not from a consecutive run.
    root.startCluster = v->boot.rootCluster;
    root.runClusters = 0;
    std::optional<std::vector<uint8_t>> rootEntries = ReadExfatDirectory(program, root, *v);
    if (!rootEntries) return false;
    const std::vector<ExfatEntrySet> rootSets = format::DecodeExfatDirectory(*rootEntries);
    auto bitmapSet = std::find_if(rootSets.begin(), rootSets.end(),
                                  [](const ExfatEntrySet& s) { return s.kind == ExfatEntrySet::Kind::Bitmap; });
    if (bitmapSet == rootSets.end()) {
        Tell(program, "The volume's allocation bitmap cannot be found: undelete not possible!");
        return false;
    }
    std::optional<std::vector<uint8_t>> fat = ReadExfatFat(program, page, *v);
    if (!fat) return false;
    // One bit per cluster, rounded up to whole bytes: 1000 clusters take 125 bytes, 1001 take 126.
    const uint64_t bitmapBytes = (uint64_t(v->clusterCount) + 7) / 8;
    const uint64_t bitmapClustersNeeded = ExfatClustersFor(bitmapBytes, *v);
    std::vector<uint32_t> bitmapClusters =
        ExfatClusters(*fat, bitmapSet->firstCluster, 0, v->lastCluster(), bitmapClustersNeeded);
    // When the FAT gives too short a chain for the bitmap, its clusters are taken as one
    // consecutive run from its first cluster instead.
    if (bitmapClusters.size() < bitmapClustersNeeded)
        bitmapClusters = ExfatClusters({}, bitmapSet->firstCluster, static_cast<uint32_t>(bitmapClustersNeeded),
                                       v->lastCluster(), bitmapClustersNeeded);
    std::vector<uint8_t> bitmap;
    // A bitmap that is not whole is refused here, because inUse below indexes the buffer without a
    // bounds check.
    if (bitmapClusters.size() < bitmapClustersNeeded ||
        !ReadExfatClusters(program, page, *v, bitmapClusters, bitmap, "The allocation bitmap cannot be read!"))
        return false;
    // Bit 0 of byte 0 stands for cluster 2. Cluster 13 is bit 11, so byte 1, bit 3. c must lie
    // between 2 and the last cluster.
    auto inUse = [&](uint32_t c) { return (bitmap[(c - 2) / 8] >> ((c - 2) % 8)) & 1; };

    // The clusters the size needs, taken consecutively from the first
    // cluster for as long as they lie in the heap and are free.
    const uint64_t needed = ExfatClustersFor(row.dataLength, *v);
    uint64_t given = 0;
    const uint32_t first = row.firstCluster;
    if (needed > 0) {
        // Has to come before inUse: for cluster 0 or 1 the subtraction of 2 would wrap to a huge
        // index.
        if (first < 2 || first > v->lastCluster()) {
            Tell(program, "The first cluster of " + name + " lies outside the volume: undelete not possible!");
            return false;
        }
        if (inUse(first)) {
            Tell(program, "File Cluster already occupied by another file!!  Undelete not possible!");
            return false;
        }
        // The range test stands before inUse for the same reason. With first 10, needed 4 and
        // cluster 12 in use, given ends at 2.
        while (given < needed && first + given <= v->lastCluster() && !inUse(static_cast<uint32_t>(first + given)))
            ++given;
    }
    // With 4096-byte clusters, a file of 14000 bytes needs 4; if it gets 2, 8192 bytes are kept.
    const uint64_t keptBytes = given < needed ? given * v->clusterBytes() : row.dataLength;

    std::string question = "Undelete " + name + "?";
    if (given > 0)
        question += " Clusters " + std::to_string(first) + " to " + std::to_string(first + given - 1) +
                    " are marked in use" + (row.noFatChain() ? "." : " and chained in the FAT.");
    if (given < needed)
        question += " Only " + std::to_string(given) + " of its " + std::to_string(needed) +
                    " clusters are free: the file is cut to " + std::to_string(keptBytes) + " bytes.";
    // Declining is no failure, so it gives true.
    if (!ui::AskYesNo(*program.port.messages, question)) return true;

    // The changes, in memory.
    std::vector<bool> bitmapClusterChanged(bitmapClusters.size(), false);
    for (uint64_t k = 0; k < given; ++k) {
        const uint32_t bit = static_cast<uint32_t>(first + k - 2);
        bitmap[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        // Marks which cluster of the bitmap has to be written back. With 4096-byte clusters each
        // one covers 32768 bits, so bit 40000 is in byte 5000 and flags bitmap cluster 1.
        bitmapClusterChanged[(bit / 8) / v->clusterBytes()] = true;
    }
    const bool chained = !row.noFatChain() && given > 0;
    uint32_t fatFirstSector = 0, fatLastSector = 0;  // the FAT sectors the chain touches
    if (chained) {
        for (uint64_t k = 0; k < given; ++k) {
            const uint32_t c = static_cast<uint32_t>(first + k);
            // Each 4-byte entry names the next cluster. For first 10 and given 3, entry 10 holds
            // 11, entry 11 holds 12 and entry 12 the end mark.
            format::PutLe(*fat, std::size_t(c) * 4, 4, k + 1 < given ? c + 1 : format::exfat::kEndOfChain);
        }
        fatFirstSector = static_cast<uint32_t>(uint64_t(first) * 4 / kSectorSize);
        // The + 3 reaches the last byte of the last entry. With 512-byte sectors, clusters 120 to
        // 130 cover bytes 480 to 523, so sectors 0 and 1.
        fatLastSector = static_cast<uint32_t>((uint64_t(first + given - 1) * 4 + 3) / kSectorSize);
    }
    const std::size_t setAt = std::size_t(row.index) * format::exfat::kEntrySize;
    const std::size_t setBytes = std::size_t(row.entries) * format::exfat::kEntrySize;
    // A view into entries, not a copy: what is changed through it goes out with the directory
    // clusters below.
    format::MutableBytes set(entries->data() + setAt, setBytes);
    for (std::size_t k = 0; k < row.entries; ++k) set[k * format::exfat::kEntrySize] |= format::exfat::kInUse;
    if (given < needed) {
        // The second entry of the set is the stream extension, which holds the lengths and the
        // first cluster.
        format::MutableBytes stream = set.subspan(format::exfat::kEntrySize, format::exfat::kEntrySize);
        format::Put(stream, format::exfat::kDataLength, keptBytes);
        // The valid length may not exceed the data length: cut to 8192, a valid length of 10000
        // becomes 8192, while 5000 stays.
        format::Put(stream, format::exfat::kValidDataLength, std::min<uint64_t>(row.validDataLength, keptBytes));
        if (given == 0) format::Put(stream, format::exfat::kFirstClusterField, 0);
    }
    // Must follow every other change to the set, since the checksum covers the InUse bits and the
    // lengths.
    format::Put(set, format::exfat::kSetChecksum, format::ExfatSetChecksum(set));

    // Every run checked against the volume and its structure before the first write.
    const SectorRun heap{v->boot.clusterHeapOffset, uint64_t(v->clusterCount) * v->sectorsPerCluster};
    // The order of this list is the order on the disk: bitmap, FAT, directory.
    std::vector<Write> writes;
    for (std::size_t i = 0; i < bitmapClusters.size(); ++i)
        if (bitmapClusterChanged[i])
            writes.push_back({{clusterSector(*v, bitmapClusters[i]), v->sectorsPerCluster}, heap,
                              bitmap.data() + i * v->clusterBytes(), "The allocation bitmap cannot be written!"});
    if (chained) {
        const unsigned copies = v->boot.numberOfFats == 2 ? 2 : 1;
        for (unsigned i = 0; i < copies; ++i)
            writes.push_back({{uint64_t(v->fatStart(i)) + fatFirstSector, uint64_t(fatLastSector - fatFirstSector) + 1},
                              {v->fatStart(i), v->boot.fatLength},
                              fat->data() + std::size_t(fatFirstSector) * kSectorSize,
                              i == 0 ? "FAT 1 cannot be written successfully!" : "FAT 2 cannot be written successfully!"});
    }
    const std::size_t firstDirCluster = setAt / v->clusterBytes();
    // A set can straddle two clusters. With 4096-byte clusters, 4 entries from index 126 cover
    // bytes 4032 to 4159, so directory clusters 0 and 1 are both written.
    const std::size_t lastDirCluster = (setAt + setBytes - 1) / v->clusterBytes();
    for (std::size_t i = firstDirCluster; i <= lastDirCluster && i < dirClusters.size(); ++i)
        writes.push_back({{clusterSector(*v, dirClusters[i]), v->sectorsPerCluster}, heap,
                          entries->data() + i * v->clusterBytes(), "The directory cannot be written!"});
    for (const Write& w : writes) {
        // One run outside its area stops the whole undelete, so this loop has to finish before the
        // first write.
        if (CheckWrite(VolumeExtent(program.disk, page, w.structure), w.run) != WriteFit::Inside) {
            Tell(program, "A sector to write lies outside where the exFAT boot sector places its area!  Nothing written.");
            return false;
        }
        // The FAT buffer holds the entries of the volume's clusters only.
        if (w.bytes >= fat->data() && w.bytes < fat->data() + fat->size() &&
            (w.run.count * kSectorSize > fat->size() - std::size_t(w.bytes - fat->data()))) {
            Tell(program, "A sector to write lies outside where the exFAT boot sector places its area!  Nothing written.");
            return false;
        }
    }

    // Done ahead of the writes, so that the early return after a failed one leaves no FAT kept
    // from before the change.
    ForgetVolumeFats(program, page.drive);
    for (const Write& w : writes) {
        DiskItem item = page;
        item.relativeSector = static_cast<uint32_t>(w.run.first);
        item.sectorCount = static_cast<uint32_t>(w.run.count);
        // The first failure ends the loop, and writes already made stay. With the directory last,
        // a failed bitmap or FAT write leaves the set still deleted on the disk.
        if (!WriteSectors(program.disk, item, w.bytes)) {
            Tell(program, w.failure);
            return false;
        }
    }
    BuildExfatDirectoryPage(program, page);
    return true;
}

}  // namespace quarnel
