#include "tools/exfat_info.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "format/exfat.h"
#include "tree/exfat.h"

namespace quarnel {

VolumeInfo DescribeExfatVolume(BlockDevice& device, uint64_t firstSector, uint64_t sectors)
{
    VolumeInfo v;
    v.firstSector = firstSector;
    v.sectors = sectors;
    auto read = [&](uint64_t sector, uint32_t count, uint8_t* buffer) {
        return count > 0 && sector + count <= sectors &&
               device.read(firstSector + sector, count, buffer) == uint64_t(count) * kSectorSize;
    };
    constexpr unsigned kRegions = 2 * format::exfat::kRegionSectors;
    std::vector<uint8_t> regions(std::size_t(kRegions) * kSectorSize, 0);
    if (!read(0, kRegions, regions.data())) {
        std::fill(regions.begin(), regions.end(), 0);
        if (!read(0, format::exfat::kRegionSectors, regions.data())) {
            v.why = "its boot region could not be read";
            return v;
        }
    }
    std::optional<ExfatVolume> x = ExfatVolumeOf(regions, sectors, &v.why);
    if (!x) return v;
    v.fat = true;
    v.kind = "exFAT";
    v.sectorsPerCluster = x->sectorsPerCluster;
    v.clusterBytes = static_cast<uint32_t>(x->clusterBytes());
    v.clusters = x->clusterCount;
    v.totalSectors = static_cast<uint32_t>(std::min<uint64_t>(x->boot.volumeLength, UINT32_MAX));
    char text[16];
    std::snprintf(text, sizeof text, "%04X-%04X", unsigned(x->boot.serialNumber >> 16),
                  unsigned(x->boot.serialNumber & 0xFFFF));
    v.serial = text;

    try {
        const uint64_t fatBytes = (uint64_t(x->lastCluster()) + 1) * 4;
        const uint32_t fatSectors = static_cast<uint32_t>((fatBytes + kSectorSize - 1) / kSectorSize);
        std::vector<uint8_t> fat(std::size_t(fatSectors) * kSectorSize, 0);
        const unsigned active = x->boot.numberOfFats == 2 && (x->boot.volumeFlags & format::exfat::kActiveFat) ? 1 : 0;
        if (!read(x->fatStart(active), fatSectors, fat.data())) return v;
        auto readClusters = [&](const std::vector<uint32_t>& clusters, std::vector<uint8_t>& out) {
            out.assign(clusters.size() * x->clusterBytes(), 0);
            for (std::size_t i = 0; i < clusters.size(); ++i)
                if (!read(x->boot.clusterHeapOffset + uint64_t(clusters[i] - 2) * x->sectorsPerCluster,
                          x->sectorsPerCluster, out.data() + i * x->clusterBytes()))
                    return false;
            return true;
        };
        // The root directory: its label and the bitmap's entry.
        const uint64_t maxRoot = std::max<uint64_t>(1, (uint64_t(1) << 24) / x->clusterBytes());
        std::vector<uint8_t> root;
        if (!readClusters(ExfatClusters(FatTable(FatKind::Exfat, fat), x->boot.rootCluster, 0, x->lastCluster(), maxRoot), root)) return v;
        const format::ExfatEntrySet* bitmapSet = nullptr;
        const std::vector<format::ExfatEntrySet> sets = format::DecodeExfatDirectory(root);
        for (const format::ExfatEntrySet& s : sets) {
            if (s.deleted) continue;
            if (s.kind == format::ExfatEntrySet::Kind::Label && v.label.empty()) v.label = s.name;
            const bool second = x->boot.numberOfFats == 2 && (x->boot.volumeFlags & format::exfat::kActiveFat);
            if (s.kind == format::ExfatEntrySet::Kind::Bitmap && (!bitmapSet || second)) bitmapSet = &s;
        }
        if (!bitmapSet) return v;
        const uint64_t need = ExfatClustersFor((uint64_t(x->clusterCount) + 7) / 8, *x);
        std::vector<uint32_t> clusters = ExfatClusters(FatTable(FatKind::Exfat, fat), bitmapSet->firstCluster, 0, x->lastCluster(), need);
        if (clusters.size() < need)
            clusters = ExfatClusters({}, bitmapSet->firstCluster, static_cast<uint32_t>(need), x->lastCluster(), need);
        std::vector<uint8_t> bitmap;
        if (clusters.size() < need || !readClusters(clusters, bitmap)) return v;
        for (uint32_t c = 2; c <= x->lastCluster(); ++c) {
            const bool used = (bitmap[(c - 2) / 8] >> ((c - 2) % 8)) & 1;
            if (used) ++v.used; else ++v.free;
            if (format::Le32(fat, std::size_t(c) * 4) == format::exfat::kBadCluster) ++v.bad;
        }
        v.fatRead = true;
    } catch (const std::bad_alloc&) {
    }
    return v;
}

}  // namespace quarnel
