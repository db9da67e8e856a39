/*
 * Describes one exFAT volume for display, filling a VolumeInfo in stages from what can be read.
 * The boot regions come first, as the cluster size, FAT place and root cluster all derive from
 * them. The FAT then gives the bad clusters and the chain of the root directory, and the root
 * names the label and the allocation bitmap, whose set bits are counted. Each stage needs the one
 * before, so a failed read returns the fields filled so far.
 */
#include "tools/exfat_info.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "format/exfat.h"
#include "tree/exfat.h"
#include "volume/exfat_clusters.h"
#include "volume/fat_count.h"

namespace quarnel {

namespace {

// The counts read the FAT once from its start, and the root's walk a few
// entries: a few runs kept are plenty.
constexpr uint64_t kInfoFatBudget = 4 * FatCache::kRunBytes;
// The allocation bitmap is read and counted 1 MiB at a time.
constexpr uint32_t kBitmapPieceSectors = 2048;

}  // namespace

VolumeInfo DescribeExfatVolume(BlockDevice& device, uint64_t firstSector, uint64_t sectors)
{
    VolumeInfo v;
    v.firstSector = firstSector;
    v.sectors = sectors;
    // Takes sectors relative to the volume and refuses a request that passes its end, so a damaged
    // boot sector cannot lead a read into the next partition. A short read counts as a failure.
    auto read = [&](uint64_t sector, uint32_t count, uint8_t* buffer) {
        return count > 0 && sector + count <= sectors &&
               device.read(firstSector + sector, count, buffer) == uint64_t(count) * kSectorSize;
    };
    constexpr unsigned kRegions = 2 * format::exfat::kRegionSectors;
    std::vector<uint8_t> regions(std::size_t(kRegions) * kSectorSize, 0);
    // The main and backup regions are asked for together. If that fails, the buffer is cleared of
    // a partial read and the main region is read alone, leaving zeros where the backup would be.
    if (!read(0, kRegions, regions.data())) {
        std::fill(regions.begin(), regions.end(), 0);
        if (!read(0, format::exfat::kRegionSectors, regions.data())) {
            v.why = "its boot region could not be read";
            return v;
        }
    }
    const Result<ExfatVolume> x = ExfatVolumeOf(regions, sectors);
    if (!x) {
        v.why = x.failure().message;
        return v;
    }
    v.fat = true;
    v.kind = "exFAT";
    v.sectorsPerCluster = x->sectorsPerCluster;
    v.clusterBytes = static_cast<uint32_t>(x->clusterBytes());
    v.clusters = x->clusterCount;
    v.totalSectors = static_cast<uint32_t>(std::min<uint64_t>(x->boot.volumeLength, UINT32_MAX));
    // Two groups of four hex digits: 0x1234ABCD gives "1234-ABCD".
    char text[16];
    std::snprintf(text, sizeof text, "%04X-%04X", unsigned(x->boot.serialNumber >> 16),
                  unsigned(x->boot.serialNumber & 0xFFFF));
    v.serial = text;

    try {
        // The FAT in use, read a run at a time as the walks and the count
        // ask for it.
        const uint64_t fatBytes = (uint64_t(x->lastCluster()) + 1) * 4;
        // Rounded up to whole sectors: a last cluster of 1001 needs 1002 entries, 4008 bytes, so 8
        // sectors of 512 bytes.
        const uint32_t fatSectors = static_cast<uint32_t>((fatBytes + kSectorSize - 1) / kSectorSize);
        const unsigned active = x->activeFat();
        // The lambda holds `read` by reference, so the cache must not outlive this call.
        auto cache = std::make_shared<const FatCache>(
            fatSectors,
            [&read, start = x->fatStart(active)](uint32_t first, uint32_t count, uint8_t* out) {
                return read(uint64_t(start) + first, count, out);
            },
            kInfoFatBudget);
        const FatTable fat(FatKind::Exfat, cache);
        // The bad clusters, by the FAT; a FAT not read whole gives no counts.
        const FatCounts entries = CountFatEntries(fat, 2, x->lastCluster());
        if (entries.unreadable) return v;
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
        // The root is cut at 16 MiB, but at least one cluster, so a damaged chain cannot ask for
        // unbounded memory.
        if (!readClusters(ExfatClusters(fat, x->boot.rootCluster, 0, x->lastCluster(), maxRoot), root)) return v;
        const format::ExfatEntrySet* bitmapSet = nullptr;
        const std::vector<format::ExfatEntrySet> sets = format::DecodeExfatDirectory(root);
        for (const format::ExfatEntrySet& s : sets) {
            if (s.deleted) continue;
            if (s.kind == format::ExfatEntrySet::Kind::Label && v.label.empty()) v.label = s.name;
            const bool second = x->activeFat() == 1;
            // With FAT 0 active the first bitmap entry stays; with FAT 1 active a later one
            // replaces it, so the second bitmap is counted. The pointer leads into `sets`, which
            // must stay unchanged.
            if (s.kind == format::ExfatEntrySet::Kind::Bitmap && (!bitmapSet || second)) bitmapSet = &s;
        }
        if (!bitmapSet) return v;
        const uint64_t need = ExfatClustersFor((uint64_t(x->clusterCount) + 7) / 8, *x);
        std::vector<uint32_t> clusters = ExfatClusters(fat, bitmapSet->firstCluster, 0, x->lastCluster(), need);
        // When the FAT gives too short a chain, the bitmap is taken as one contiguous run from its
        // first cluster.
        if (clusters.size() < need)
            clusters = ExfatClusters({}, bitmapSet->firstCluster, static_cast<uint32_t>(need), x->lastCluster(), need);
        if (clusters.size() < need) return v;
        // The bitmap's clusters in runs of consecutive sectors, read and
        // counted a piece at a time: the bitmap of a volume of 2^32 clusters
        // is 512 MiB.
        std::vector<std::pair<uint64_t, uint64_t>> runs;  // first sector, sectors
        for (uint32_t c : clusters) {
            const uint64_t first = x->boot.clusterHeapOffset + uint64_t(c - 2) * x->sectorsPerCluster;
            // Clusters 10, 11, 12 and 20 of 8 sectors become two runs, of 24 and 8 sectors.
            if (!runs.empty() && runs.back().first + runs.back().second == first)
                runs.back().second += x->sectorsPerCluster;
            else
                runs.push_back({first, x->sectorsPerCluster});
        }
        std::vector<uint8_t> piece(std::size_t(kBitmapPieceSectors) * kSectorSize);
        const uint64_t bits = x->clusterCount;
        uint64_t bitAt = 0, used = 0;
        for (const auto& [first, count] : runs) {
            for (uint64_t done = 0; done < count;) {
                const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kBitmapPieceSectors, count - done));
                if (!read(first + done, n, piece.data())) return v;
                const uint64_t pieceBits = uint64_t(n) * kSectorSize * 8;
                // Bits past the last cluster are padding and must not count: with 1000 clusters, a
                // 4096-byte piece holds 32768 bits, of which 1000 are counted. The test also keeps
                // `bits - bitAt` from wrapping below zero.
                if (bitAt < bits)
                    used += CountSetBits(format::Bytes(piece.data(), std::size_t(n) * kSectorSize), 0,
                                         std::min(pieceBits, bits - bitAt));
                bitAt += pieceBits;
                done += n;
            }
        }
        v.used = static_cast<uint32_t>(used);
        v.free = static_cast<uint32_t>(bits - used);
        v.bad = static_cast<uint32_t>(entries.bad);
        // Set last, so an early return or a failed allocation never presents partial counts as
        // read.
        v.fatRead = true;
    } catch (const std::bad_alloc&) {
    }
    return v;
}

}  // namespace quarnel
