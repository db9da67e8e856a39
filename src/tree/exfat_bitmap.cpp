/*
 * Finds the bitmap entries in the root directory, turns the chosen one's first cluster into a
 * cluster list, and reads those clusters whole into the result. A step that fails ends the read
 * with nullopt.
 */
#include "tree/exfat_bitmap.h"

namespace quarnel {

std::optional<ExfatBitmapBits> ReadExfatBitmap(TreeCore& program, const DiskItem& item, const ExfatVolume& v,
                                           format::Bytes fat)
{
    // The root has no entry set of its own, so its item is built from the boot region; runClusters
    // 0 makes the read follow the FAT chain.
    DiskItem root = item;
    root.kind = ExfatDirectory;
    root.relativeSector = v.boot.clusterHeapOffset;
    root.startCluster = v.boot.rootCluster;
    root.runClusters = 0;
    std::optional<std::vector<uint8_t>> entries = ReadExfatDirectory(program, root, v);
    if (!entries) return std::nullopt;
    // Points into sets, which must stay alive and unchanged while set is used.
    std::vector<const format::ExfatEntrySet*> found;
    const std::vector<format::ExfatEntrySet> sets = format::DecodeExfatDirectory(*entries);
    for (const format::ExfatEntrySet& s : sets)
        if (s.kind == format::ExfatEntrySet::Kind::Bitmap) found.push_back(&s);
    if (found.empty()) {
        Tell(program, "The volume's allocation bitmap cannot be found!");
        return std::nullopt;
    }
    const bool second = found.size() > 1 && v.boot.numberOfFats == 2 && (v.boot.volumeFlags & format::exfat::kActiveFat);
    const format::ExfatEntrySet& set = *found[second ? 1 : 0];
    ExfatBitmapBits out;
    out.firstCluster = set.firstCluster;
    out.dataLength = set.dataLength;
    // Sized from clusterCount, not the entry's dataLength: 1,000,000 clusters need 125,000 bytes,
    // so 4 clusters of 32 KiB.
    const uint64_t needed = ExfatClustersFor((uint64_t(v.clusterCount) + 7) / 8, v);
    out.clusters = ExfatClusters(fat, set.firstCluster, 0, v.lastCluster(), needed);
    // A chain shorter than needed is dropped whole and replaced by consecutive clusters from the
    // same start.
    if (out.clusters.size() < needed)
        out.clusters = ExfatClusters({}, set.firstCluster, static_cast<uint32_t>(needed), v.lastCluster(), needed);
    if (out.clusters.size() < needed) {
        Tell(program, "The allocation bitmap lies outside the cluster heap!");
        return std::nullopt;
    }
    if (!ReadExfatClusters(program, item, v, out.clusters, out.bytes, "The allocation bitmap cannot be read!"))
        return std::nullopt;
    return out;
}

}  // namespace quarnel
