#include "volume/allocation.h"

#include <algorithm>

#include "volume/fat_count.h"

namespace quarnel {

namespace {

class FatTableAllocation final : public ClusterAllocation {
public:
    explicit FatTableAllocation(FatTable fat) : fat_(std::move(fat)) {}

    AllocationCounts count(uint32_t first, uint32_t last) const override
    {
        const FatCounts n = CountFatEntries(fat_, first, last);
        AllocationCounts out;
        // An entry that could not be read is free, as FatTable::entry gives it.
        out.free = n.free + n.unreadable + n.outside;
        out.used = n.used;
        out.bad = n.bad;
        out.unreadableEntries = n.unreadable;
        return out;
    }

private:
    FatTable fat_;
};

class ExfatBitmapAllocation final : public ClusterAllocation {
public:
    ExfatBitmapAllocation(FatTable fat, std::shared_ptr<const FatCache> bitmap)
        : fat_(std::move(fat)), bitmap_(std::move(bitmap))
    {
    }

    AllocationCounts count(uint32_t first, uint32_t last) const override
    {
        AllocationCounts out;
        if (last < first) return out;
        const uint64_t clusters = uint64_t(last) - first + 1;
        const FatCounts entries = CountFatEntries(fat_, first, last);
        uint64_t set = 0;
        countBits(uint64_t(first) - 2, clusters, set, out.unreadableBits);
        // A bad cluster whose bit is set is counted as bad alone: the few bad
        // ones are looked up one by one.
        uint64_t badSet = 0;
        for (uint64_t c = first; entries.bad && c <= last; ++c)
            if (fat_.value(static_cast<uint32_t>(c)) == FatTable::BadValue(FatKind::Exfat)) badSet += bit(c - 2);
        out.bad = entries.bad;
        out.used = set - badSet;
        out.free = clusters - out.bad - out.used;
        out.badMarkedInUse = badSet;
        out.badMarkedFree = out.bad - badSet;
        out.unreadableEntries = entries.unreadable;
        return out;
    }

private:
    // The run of the bitmap that holds bit b's byte; null past the bitmap.
    const FatCache::Run* runOf(uint64_t b) const
    {
        const uint64_t at = b / 8;
        if (!bitmap_ || at >= bitmap_->bytes()) return nullptr;
        const uint64_t index = at / FatCache::kRunBytes;
        if (index != runIndex_ || !run_) {
            run_ = bitmap_->run(index);
            runIndex_ = index;
        }
        return run_.get();
    }

    // The set bits of bits b .. b + n - 1, and those that could not be read.
    void countBits(uint64_t b, uint64_t n, uint64_t& set, uint64_t& unreadable) const
    {
        constexpr uint64_t kRunBits = FatCache::kRunBytes * 8;
        const uint64_t end = b + n;
        while (b < end) {
            const FatCache::Run* run = runOf(b);
            if (!run) return;  // past the bitmap: clear
            const uint64_t runFirst = b / kRunBits * kRunBits;
            const uint64_t piece = std::min(end, runFirst + kRunBits) - b;
            if (run->readable)
                set += CountSetBits(run->bytes, b - runFirst, piece);
            else
                unreadable += std::min(piece, bitmap_->bytes() * 8 - b);
            b += piece;
        }
    }

    // Bit b, 0 where it lies past the bitmap or could not be read.
    uint64_t bit(uint64_t b) const
    {
        const FatCache::Run* run = runOf(b);
        if (!run || !run->readable) return 0;
        return CountSetBits(run->bytes, b - b / (FatCache::kRunBytes * 8) * (FatCache::kRunBytes * 8), 1);
    }

    FatTable fat_;
    std::shared_ptr<const FatCache> bitmap_;
    mutable std::shared_ptr<const FatCache::Run> run_;
    mutable uint64_t runIndex_ = UINT64_MAX;
};

}  // namespace

std::unique_ptr<ClusterAllocation> FatAllocation(FatTable fat)
{
    return std::make_unique<FatTableAllocation>(std::move(fat));
}

std::unique_ptr<ClusterAllocation> ExfatAllocation(FatTable fat, std::shared_ptr<const FatCache> bitmap)
{
    return std::make_unique<ExfatBitmapAllocation>(std::move(fat), std::move(bitmap));
}

std::shared_ptr<const FatCache> ExfatBitmapRuns(const ExfatVolume& v, std::vector<uint32_t> clusters,
                                                ReadVolumeSectors read, uint64_t budgetBytes)
{
    const uint32_t perCluster = v.sectorsPerCluster;
    const uint64_t heap = v.boot.clusterHeapOffset;
    const uint64_t sectors = std::min<uint64_t>(uint64_t(clusters.size()) * perCluster, UINT32_MAX);
    auto held = std::make_shared<const std::vector<uint32_t>>(std::move(clusters));
    return std::make_shared<const FatCache>(
        static_cast<uint32_t>(sectors),
        [held, perCluster, heap, read = std::move(read)](uint32_t first, uint32_t count, uint8_t* out) {
            const std::vector<uint32_t>& list = *held;
            if (perCluster == 0) return false;
            const uint64_t end = uint64_t(first) + count;
            for (uint64_t s = first; s < end;) {
                const uint64_t index = s / perCluster;
                if (index >= list.size() || list[index] < 2) return false;
                // This cluster's sectors from s on, and those of the clusters
                // that follow it on the disk.
                uint64_t n = perCluster - s % perCluster;
                for (uint64_t k = index + 1; s + n < end && k < list.size() && list[k] == list[k - 1] + 1; ++k)
                    n += perCluster;
                n = std::min(n, end - s);
                const uint64_t sector = heap + uint64_t(list[index] - 2) * perCluster + s % perCluster;
                if (!read(sector, static_cast<uint32_t>(n), out + (s - first) * 512)) return false;
                s += n;
            }
            return true;
        },
        budgetBytes);
}

}  // namespace quarnel
