// Undelete's exFAT side: a deleted entry set gets its clusters back in the
// allocation bitmap (and, for a chained file, a FAT chain), then the InUse
// bits of its entries and a new set checksum. A file that gets fewer
// clusters than its size needs is cut to them, and the question says so.

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "disk/disk_access.h"
#include "disk/write_extent.h"
#include "pages/exfat_pages.h"
#include "tools/fat_write_plan.h"
#include "tools/undelete_format.h"
#include "tree/exfat.h"
#include "tree/exfat_bitmap.h"
#include "volume/exfat_clusters.h"
#include "volume/exfat_directory.h"
#include "volume/free_run.h"

namespace quarnel {

namespace {

using format::ExfatEntrySet;

// The largest directory the format allows.
constexpr uint64_t kMaxDirectoryBytes = uint64_t(256) << 20;
// The most directories the walk of the volume looks at.
constexpr std::size_t kMaxWalkedDirectories = 1u << 16;

// The sector of cluster c of the heap.
uint64_t clusterSector(const ExfatVolume& v, uint32_t c)
{
    // Heap clusters are numbered from 2, so c must be at least 2. With the heap at sector 4096 and
    // 8 sectors per cluster, cluster 5 starts at 4096 + 3 * 8 = 4120. The casts keep the product
    // from wrapping at 32 bits.
    return uint64_t(v.boot.clusterHeapOffset) + uint64_t(c - 2) * v.sectorsPerCluster;
}

// The first structure of the volume, as far as its directories can be read,
// that has a cluster of the bitmap: the up-case table, another bitmap, a
// directory (the root among them) or a file in use. Its name for a message
// and the cluster; nullopt when none has. The walk reads every directory
// once (a loop ends it), at most kMaxWalkedDirectories of them.
std::optional<std::pair<std::string, uint32_t>> walkSharing(Program& program, const DiskItem& page,
                                                            const ExfatWalkVolume& x, const ExfatBitmapGuard& guard)
{
    const ExfatVolume& v = x.volume;
    const uint64_t maxClusters = std::max<uint64_t>(1, kMaxDirectoryBytes / v.clusterBytes());
    DiskItem root = page;
    root.kind = ExfatDirectory;
    root.relativeSector = v.boot.clusterHeapOffset;
    root.startCluster = v.boot.rootCluster;
    root.runClusters = 0;
    std::vector<std::pair<DiskItem, std::string>> pending{{root, "the root directory"}};
    std::set<std::pair<uint32_t, uint32_t>> seen{{root.startCluster, 0}};
    for (std::size_t next = 0; next < pending.size(); ++next) {
        const DiskItem dir = pending[next].first;
        const std::string dirName = pending[next].second;
        std::vector<uint32_t> clusters = ExfatClusters(x.fat(), dir.startCluster, dir.runClusters, v.lastCluster(), maxClusters);
        if (std::optional<uint32_t> c = guard.shared(clusters)) return std::make_pair(dirName, *c);
        std::optional<std::vector<uint8_t>> entries = ReadExfatWalkDirectory(program.disk, x, dir, false, 0);
        if (!entries) continue;
        const bool isRoot = next == 0;
        for (const ExfatEntrySet& s : format::DecodeExfatDirectory(*entries)) {
            std::string name;
            std::vector<uint32_t> held;
            if (isRoot && s.kind == ExfatEntrySet::Kind::Upcase) {
                name = "the up-case table";
                held = ExfatTableClusters(x.fat(), s.firstCluster, std::min<uint64_t>(s.dataLength, 1u << 20), v);
            } else if (isRoot && s.kind == ExfatEntrySet::Kind::Bitmap && s.firstCluster != x.bitmap.firstCluster) {
                name = "the other allocation bitmap";
                held = ExfatTableClusters(x.fat(), s.firstCluster, ExfatBitmapBytes(v), v);
            } else if (s.kind == ExfatEntrySet::Kind::File && !s.deleted) {
                const DiskItem item = ExfatEntryItem(dir, v, s);
                name = std::string(s.isDirectory() ? "the directory" : "the file") + " \"" + s.diskName + "\"";
                if (s.isDirectory()) {
                    if (seen.size() < kMaxWalkedDirectories && seen.insert({item.startCluster, item.runClusters}).second)
                        pending.push_back({item, name});
                    continue;  // its clusters are looked at when it is walked
                }
                held = ExfatEntryClusters(x, s.firstCluster, item.runClusters, s.dataLength, false);
            } else {
                continue;
            }
            if (std::optional<uint32_t> c = guard.shared(held)) return std::make_pair(name, *c);
        }
    }
    return std::nullopt;
}

class ExfatSide final : public UndeleteFormat {
public:
    ExfatSide(Program& program, std::size_t rowIndex)
        : program_(program), rowIndex_(rowIndex), page_(program.pages.PageItem)
    {
    }

    Stop entry() override
    {
        if (rowIndex_ >= program_.pages.ExfatRows.size()) return true;
        row_ = program_.pages.ExfatRows[rowIndex_];
        if (row_.kind != ExfatEntrySet::Kind::File) return true;
        name_ = "\"" + row_.diskName + "\"";
        if (!row_.deleted) {
            Tell(program_, name_ + " is not deleted: there is nothing to undelete.");
            return false;
        }
        if (!row_.complete) {
            Tell(program_, "The entries of " + name_ +
                               " are not whole (another file took some, or its name is longer than its entries): "
                               "undelete not possible!");
            return false;
        }
        return std::nullopt;
    }

    Stop open() override
    {
        v_ = ReadExfatVolume(program_, page_);
        if (!v_) return false;
        const ExfatVolume& v = *v_;

        // The directory as it is on the disk now, and the set at its place.
        entries_ = ReadExfatDirectory(program_, page_, v, &dirClusters_);
        if (!entries_) return false;
        const std::vector<ExfatEntrySet> now = format::DecodeExfatDirectory(*entries_);
        auto same = std::find_if(now.begin(), now.end(), [&](const ExfatEntrySet& s) {
            return s.index == row_.index && s.deleted && s.kind == row_.kind && s.entries == row_.entries &&
                   s.firstCluster == row_.firstCluster && s.dataLength == row_.dataLength;
        });
        if (same == now.end()) {
            Tell(program_, "The entries of " + name_ + " have changed on the disk: nothing written.");
            return false;
        }

        // The FAT to change and the allocation bitmap, as the root directory
        // names it. The FAT is a fresh one of this writer's own, read in runs
        // from the copies in the order the volume kept for reading gives them
        // (the one in use first), never that volume's FAT itself.
        std::shared_ptr<const Volume> kept = OpenExfatVolumeOf(program_, page_, v);
        if (!kept) return false;
        const FatPlacement& placed = kept->fatPlacement();
        std::vector<uint32_t> copyStarts(placed.start.begin(),
                                         placed.start.begin() + std::min<std::size_t>(placed.copies, 2));
        fresh_ = FreshFatCache(program_.disk, page_, copyStarts, placed.sectors);
        if (!fresh_->run(0)->readable) {
            Tell(program_, "FAT not accessible!");
            return false;
        }
        std::optional<ExfatBitmapBits> bits =
            ReadExfatBitmap(program_, page_, v, FatTable(FatKind::Exfat, fresh_),
                            "The volume's allocation bitmap cannot be found: undelete not possible!");
        if (!bits) return false;
        x_.emplace(ExfatWalkVolume{v, kept, std::move(*bits)});
        guard_.emplace(x_->bitmap, v);
        if (std::optional<std::string> fault = guard_->fault()) {
            Tell(program_, *fault + "  Undelete not possible!  Nothing written.");
            return false;
        }

        // A bit set in the bitmap changes the cluster it lies in: none of
        // them may be a cluster of the directory written here, of any other
        // structure the volume's directories name, or of the clusters given
        // back (check).
        if (std::optional<uint32_t> c = guard_->shared(dirClusters_))
            return refuseShared("the directory written here", *c);
        if (auto sharing = walkSharing(program_, page_, *x_, *guard_))
            return refuseShared(sharing->first, sharing->second);
        return std::nullopt;
    }

    uint32_t firstCluster() const override { return row_.firstCluster; }
    uint64_t clustersNeeded() const override { return ExfatClustersFor(row_.dataLength, *v_); }
    uint32_t lastCluster() const override { return v_->lastCluster(); }
    Stop outside(uint32_t first) override
    {
        if (first >= 2 && first <= v_->lastCluster()) return std::nullopt;
        Tell(program_, "The first cluster of " + name_ + " lies outside the volume: undelete not possible!");
        return false;
    }
    bool occupied(uint32_t c) const override { return x_->bitmap.inUse(c); }
    bool free(uint32_t c) const override { return !x_->bitmap.inUse(c); }

    Stop check(const UndeleteRun& run) override
    {
        for (uint64_t k = 0; k < run.taken; ++k)
            if (guard_->holds(static_cast<uint32_t>(run.first + k)))
                return refuseShared("the clusters " + name_ + " gets back", static_cast<uint32_t>(run.first + k));
        // The FAT sectors the chain changes, read before anything is asked.
        chained_ = !row_.noFatChain() && run.taken > 0;
        plan_ = std::make_unique<FatWritePlan>(fresh_, FatKind::Exfat, ChainedRun{run.first, chained_ ? run.taken : 0});
        fatSectors_ = plan_->changedSectors();
        if (chained_ &&
            !plan_->readable(static_cast<uint32_t>(fatSectors_.first), static_cast<uint32_t>(fatSectors_.count))) {
            Tell(program_, "FAT not accessible!");
            return false;
        }
        return std::nullopt;
    }

    bool confirm(const UndeleteRun& run) override
    {
        std::string question = "Undelete " + name_ + "?";
        if (run.taken > 0)
            question += " Clusters " + std::to_string(run.first) + " to " + std::to_string(run.first + run.taken - 1) +
                        " are marked in use" + (row_.noFatChain() ? "." : " and chained in the FAT.");
        if (run.taken < run.needed)
            question += " Only " + std::to_string(run.taken) + " of its " + std::to_string(run.needed) +
                        " clusters are free: the file is cut to " + std::to_string(keptBytes(run)) + " bytes.";
        return ui::AskYesNo(*program_.port.messages, question);
    }

    std::vector<UndeleteWrite> writes(const UndeleteRun& run) override
    {
        const ExfatVolume& v = *v_;
        ExfatBitmapBits& bitmap = x_->bitmap;
        // The changes, in memory.
        std::vector<bool> bitmapClusterChanged(bitmap.clusters.size(), false);
        for (uint64_t k = 0; k < run.taken; ++k) {
            const uint32_t bit = static_cast<uint32_t>(run.first + k - 2);
            bitmap.bytes[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
            bitmapClusterChanged[(bit / 8) / v.clusterBytes()] = true;
        }
        const std::size_t setAt = std::size_t(row_.index) * format::exfat::kEntrySize;
        const std::size_t setBytes = std::size_t(row_.entries) * format::exfat::kEntrySize;
        format::MutableBytes set(entries_->data() + setAt, setBytes);
        for (std::size_t k = 0; k < row_.entries; ++k) set[k * format::exfat::kEntrySize] |= format::exfat::kInUse;
        if (run.taken < run.needed) {
            format::MutableBytes stream = set.subspan(format::exfat::kEntrySize, format::exfat::kEntrySize);
            format::Put(stream, format::exfat::kDataLength, keptBytes(run));
            format::Put(stream, format::exfat::kValidDataLength,
                        std::min<uint64_t>(row_.validDataLength, keptBytes(run)));
            if (run.taken == 0) format::Put(stream, format::exfat::kFirstClusterField, 0);
        }
        format::Put(set, format::exfat::kSetChecksum, format::ExfatSetChecksum(set));

        // The bitmap's in its own checked clusters, in the heap; the FAT's in
        // its copy; the directory's in the heap.
        const std::string misplaced =
            "A sector to write lies outside where the exFAT boot sector places its area!  Nothing written.";
        const SectorRun heap{v.boot.clusterHeapOffset, uint64_t(v.clusterCount) * v.sectorsPerCluster};
        std::vector<UndeleteWrite> out;
        for (std::size_t i = 0; i < bitmap.clusters.size(); ++i) {
            if (!bitmapClusterChanged[i]) continue;
            const SectorRun at{clusterSector(v, bitmap.clusters[i]), v.sectorsPerCluster};
            out.push_back({.run = at, .structure = at, .placed = guard_->holds(bitmap.clusters[i]) && heap.contains(at),
                           .misplaced = misplaced, .what = "the allocation bitmap",
                           .failure = "The allocation bitmap cannot be written!",
                           .bytes = bitmap.bytes.data() + i * v.clusterBytes()});
        }
        for (unsigned i = 0; chained_ && i < (v.boot.numberOfFats == 2 ? 2u : 1u); ++i) {
            const std::string fat = "FAT " + std::to_string(i + 1);
            out.push_back({.run = {uint64_t(v.fatStart(i)) + fatSectors_.first, fatSectors_.count},
                           .structure = {v.fatStart(i), v.boot.fatLength}, .misplaced = misplaced, .what = fat,
                           .failure = fat + " cannot be written successfully!", .fat = plan_.get(),
                           .fatCopyStart = v.fatStart(i)});
        }
        const std::size_t firstDirCluster = setAt / v.clusterBytes();
        const std::size_t lastDirCluster = (setAt + setBytes - 1) / v.clusterBytes();
        for (std::size_t i = firstDirCluster; i <= lastDirCluster && i < dirClusters_.size(); ++i)
            out.push_back({.run = {clusterSector(v, dirClusters_[i]), v.sectorsPerCluster}, .structure = heap,
                           .misplaced = misplaced, .what = "the directory",
                           .failure = "The directory cannot be written!",
                           .bytes = entries_->data() + i * v.clusterBytes()});
        return out;
    }

    // The bitmap and the FAT are written before the entries that say the
    // clusters are the file's: a failure stops the rest.
    bool writesOnAfterAFailure() const override { return false; }

    bool finish(const UndeleteRun&, std::size_t, bool whole) override
    {
        if (whole) BuildExfatDirectoryPage(program_, page_);
        return true;
    }

    void ended() override {}

private:
    Stop refuseShared(const std::string& owner, uint32_t c)
    {
        Tell(program_, "The allocation bitmap's cluster " + std::to_string(c) + " is also one of " + owner +
                           "!  Undelete not possible!  Nothing written.");
        return false;
    }
    // The bytes the file keeps: all of them, or those of the clusters it got.
    uint64_t keptBytes(const UndeleteRun& run) const
    {
        return run.taken < run.needed ? run.taken * v_->clusterBytes() : row_.dataLength;
    }

    Program& program_;
    const std::size_t rowIndex_;
    const DiskItem page_;
    ExfatEntrySet row_;
    std::string name_;
    std::optional<ExfatVolume> v_;
    std::vector<uint32_t> dirClusters_;
    std::optional<std::vector<uint8_t>> entries_;
    std::shared_ptr<const FatCache> fresh_;
    std::optional<ExfatWalkVolume> x_;
    std::optional<ExfatBitmapGuard> guard_;
    bool chained_ = false;
    std::unique_ptr<FatWritePlan> plan_;
    SectorRun fatSectors_;
};

}  // namespace

std::unique_ptr<UndeleteFormat> ExfatUndelete(Program& program, std::size_t rowIndex)
{
    return std::make_unique<ExfatSide>(program, rowIndex);
}

}  // namespace quarnel
