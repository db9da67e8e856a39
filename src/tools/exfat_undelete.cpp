// Undelete on an exFAT directory page: a deleted entry set gets its clusters
// back in the allocation bitmap (and, for a chained file, a FAT chain), then
// the InUse bits of its entries and a new set checksum.
#include "tools/exfat_undelete.h"

#include <algorithm>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "disk/disk_access.h"
#include "disk/write_extent.h"
#include "disk/write_guard.h"
#include "pages/exfat_pages.h"
#include "tools/fat_write_plan.h"
#include "tools/tool_common.h"
#include "tools/undelete.h"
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

struct Write {
    SectorRun run;
    SectorRun structure;
    const uint8_t* bytes;
    const char* what;     // what it writes, as a message names it after its start
    const char* failure;  // what is told when it fails
    bool bitmapCluster = false;  // a cluster of the bitmap: its run is the structure, in the heap
    // A FAT copy's sectors: written from the plan (bytes is null), the
    // FAT's sectors of the run counted from the copy's start.
    const FatWritePlan* fat = nullptr;
    uint32_t fatCopyStart = 0;
};

// The sector of cluster c of the heap.
uint64_t clusterSector(const ExfatVolume& v, uint32_t c)
{
    return uint64_t(v.boot.clusterHeapOffset) + uint64_t(c - 2) * v.sectorsPerCluster;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names)
{
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out;
}

std::string capitalised(std::string text)
{
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// What is told when write `failed` of `writes` fails: what was written
// before it, its own failure, what is left unwritten after it.
std::string failureText(const std::vector<Write>& writes, std::size_t failed, const std::string& partly)
{
    const std::string what = writes[failed].what;
    std::vector<std::string> before, after;
    auto add = [&](std::vector<std::string>& list, const char* name) {
        if (name != what && std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
    };
    for (std::size_t i = 0; i < failed; ++i) add(before, writes[i].what);
    for (std::size_t i = failed + 1; i < writes.size(); ++i) add(after, writes[i].what);
    std::string text = writes[failed].failure + partly;
    if (!before.empty()) {
        if (text.rfind("The ", 0) == 0) text[0] = 't';
        text = listed(before) + (before.size() == 1 ? " was" : " were") + " written; " + text;
    }
    if (!after.empty()) text += "  " + capitalised(listed(after)) + (after.size() == 1 ? " was" : " were") + " not written.";
    return capitalised(text);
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

}  // namespace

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
    // A drive that takes no writes is told before anything is read or asked.
    if (!MayWriteDrive(program.disk, page.drive)) return false;
    std::optional<ExfatVolume> v = ReadExfatVolume(program, page);
    if (!v) return false;

    // The directory as it is on the disk now, and the set at its place.
    std::vector<uint32_t> dirClusters;
    std::optional<std::vector<uint8_t>> entries = ReadExfatDirectory(program, page, *v, &dirClusters);
    if (!entries) return false;
    const std::vector<ExfatEntrySet> now = format::DecodeExfatDirectory(*entries);
    auto same = std::find_if(now.begin(), now.end(), [&](const ExfatEntrySet& s) {
        return s.index == row.index && s.deleted && s.kind == row.kind && s.entries == row.entries &&
               s.firstCluster == row.firstCluster && s.dataLength == row.dataLength;
    });
    if (same == now.end()) {
        Tell(program, "The entries of " + name + " have changed on the disk: nothing written.");
        return false;
    }

    // The FAT to change and the allocation bitmap, as the root directory
    // names it. The FAT is a fresh one of this writer's own, read in runs
    // from the copies in the order the volume kept for reading gives them
    // (the one in use first), never that volume's FAT itself.
    std::shared_ptr<const Volume> kept = OpenExfatVolumeOf(program, page, *v);
    if (!kept) return false;
    const FatPlacement& placed = kept->fatPlacement();
    std::vector<uint32_t> copyStarts(placed.start.begin(), placed.start.begin() + std::min<std::size_t>(placed.copies, 2));
    const std::shared_ptr<const FatCache> fresh = FreshFatCache(program.disk, page, copyStarts, placed.sectors);
    if (!fresh->run(0)->readable) {
        Tell(program, "FAT not accessible!");
        return false;
    }
    std::optional<ExfatBitmapBits> bits = ReadExfatBitmap(
        program, page, *v, FatTable(FatKind::Exfat, fresh), "The volume's allocation bitmap cannot be found: undelete not possible!");
    if (!bits) return false;
    ExfatWalkVolume x{*v, kept, std::move(*bits)};
    ExfatBitmapBits& bitmap = x.bitmap;
    const ExfatBitmapGuard guard(bitmap, *v);
    if (std::optional<std::string> fault = guard.fault()) {
        Tell(program, *fault + "  Undelete not possible!  Nothing written.");
        return false;
    }

    // A bit set in the bitmap changes the cluster it lies in: none of them
    // may be a cluster of the directory written here, of any other
    // structure the volume's directories name, or of the clusters given back.
    auto refuseShared = [&](const std::string& owner, uint32_t c) {
        Tell(program, "The allocation bitmap's cluster " + std::to_string(c) + " is also one of " + owner +
                          "!  Undelete not possible!  Nothing written.");
        return false;
    };
    if (std::optional<uint32_t> c = guard.shared(dirClusters)) return refuseShared("the directory written here", *c);
    if (auto sharing = walkSharing(program, page, x, guard)) return refuseShared(sharing->first, sharing->second);

    // The clusters the size needs, taken consecutively from the first
    // cluster for as long as they lie in the heap and are free.
    const uint64_t needed = ExfatClustersFor(row.dataLength, *v);
    uint64_t given = 0;
    const uint32_t first = row.firstCluster;
    if (needed > 0) {
        if (first < 2 || first > v->lastCluster()) {
            Tell(program, "The first cluster of " + name + " lies outside the volume: undelete not possible!");
            return false;
        }
        if (bitmap.inUse(first)) {
            Tell(program, "File Cluster already occupied by another file!!  Undelete not possible!");
            return false;
        }
        given = FreeRunLength(first, needed, v->lastCluster(), [&](uint32_t c) { return !bitmap.inUse(c); });
    }
    const uint64_t keptBytes = given < needed ? given * v->clusterBytes() : row.dataLength;
    for (uint64_t k = 0; k < given; ++k)
        if (guard.holds(static_cast<uint32_t>(first + k)))
            return refuseShared("the clusters " + name + " gets back", static_cast<uint32_t>(first + k));

    // The FAT sectors the chain changes, read before anything is asked.
    const bool chained = !row.noFatChain() && given > 0;
    const FatWritePlan plan(fresh, FatKind::Exfat, ChainedRun{first, chained ? given : 0});
    const SectorRun fatSectors = plan.changedSectors();
    if (chained && !plan.readable(static_cast<uint32_t>(fatSectors.first), static_cast<uint32_t>(fatSectors.count))) {
        Tell(program, "FAT not accessible!");
        return false;
    }

    std::string question = "Undelete " + name + "?";
    if (given > 0)
        question += " Clusters " + std::to_string(first) + " to " + std::to_string(first + given - 1) +
                    " are marked in use" + (row.noFatChain() ? "." : " and chained in the FAT.");
    if (given < needed)
        question += " Only " + std::to_string(given) + " of its " + std::to_string(needed) +
                    " clusters are free: the file is cut to " + std::to_string(keptBytes) + " bytes.";
    if (!ui::AskYesNo(*program.port.messages, question)) return true;

    // The changes, in memory.
    std::vector<bool> bitmapClusterChanged(bitmap.clusters.size(), false);
    for (uint64_t k = 0; k < given; ++k) {
        const uint32_t bit = static_cast<uint32_t>(first + k - 2);
        bitmap.bytes[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        bitmapClusterChanged[(bit / 8) / v->clusterBytes()] = true;
    }
    const std::size_t setAt = std::size_t(row.index) * format::exfat::kEntrySize;
    const std::size_t setBytes = std::size_t(row.entries) * format::exfat::kEntrySize;
    format::MutableBytes set(entries->data() + setAt, setBytes);
    for (std::size_t k = 0; k < row.entries; ++k) set[k * format::exfat::kEntrySize] |= format::exfat::kInUse;
    if (given < needed) {
        format::MutableBytes stream = set.subspan(format::exfat::kEntrySize, format::exfat::kEntrySize);
        format::Put(stream, format::exfat::kDataLength, keptBytes);
        format::Put(stream, format::exfat::kValidDataLength, std::min<uint64_t>(row.validDataLength, keptBytes));
        if (given == 0) format::Put(stream, format::exfat::kFirstClusterField, 0);
    }
    format::Put(set, format::exfat::kSetChecksum, format::ExfatSetChecksum(set));

    // Every run checked against the volume and its structure before the
    // first write: the bitmap's in its own checked clusters, the FAT's in
    // its copy, the directory's in its clusters.
    const SectorRun heap{v->boot.clusterHeapOffset, uint64_t(v->clusterCount) * v->sectorsPerCluster};
    std::vector<Write> writes;
    for (std::size_t i = 0; i < bitmap.clusters.size(); ++i)
        if (bitmapClusterChanged[i])
            writes.push_back({{clusterSector(*v, bitmap.clusters[i]), v->sectorsPerCluster},
                              {clusterSector(*v, bitmap.clusters[i]), v->sectorsPerCluster},
                              bitmap.bytes.data() + i * v->clusterBytes(), "the allocation bitmap",
                              "The allocation bitmap cannot be written!", guard.holds(bitmap.clusters[i])});
    if (chained) {
        const unsigned copies = v->boot.numberOfFats == 2 ? 2 : 1;
        for (unsigned i = 0; i < copies; ++i)
            writes.push_back({{uint64_t(v->fatStart(i)) + fatSectors.first, fatSectors.count},
                              {v->fatStart(i), v->boot.fatLength},
                              nullptr, i == 0 ? "FAT 1" : "FAT 2",
                              i == 0 ? "FAT 1 cannot be written successfully!" : "FAT 2 cannot be written successfully!",
                              false, &plan, v->fatStart(i)});
    }
    const std::size_t firstDirCluster = setAt / v->clusterBytes();
    const std::size_t lastDirCluster = (setAt + setBytes - 1) / v->clusterBytes();
    for (std::size_t i = firstDirCluster; i <= lastDirCluster && i < dirClusters.size(); ++i)
        writes.push_back({{clusterSector(*v, dirClusters[i]), v->sectorsPerCluster}, heap,
                          entries->data() + i * v->clusterBytes(), "the directory", "The directory cannot be written!"});
    for (const Write& w : writes) {
        const bool bitmapOutsideHeap = w.what == std::string("the allocation bitmap") &&
                                       (!w.bitmapCluster || !heap.contains(w.run));
        if (CheckWrite(VolumeExtent(program.disk, page, w.structure), w.run) != WriteFit::Inside || bitmapOutsideHeap) {
            Tell(program, "A sector to write lies outside where the exFAT boot sector places its area!  Nothing written.");
            return false;
        }
        // The FAT read holds the entries of the volume's clusters only.
        if (w.fat && fatSectors.end() * kSectorSize > fresh->bytes()) {
            Tell(program, "A sector to write lies outside where the exFAT boot sector places its area!  Nothing written.");
            return false;
        }
    }

    ForgetVolumeFats(program, page.drive);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const Write& w = writes[i];
        DiskItem item = page;
        item.relativeSector = static_cast<uint32_t>(w.run.first);
        item.sectorCount = static_cast<uint32_t>(w.run.count);
        const std::vector<uint64_t> unwritten =
            w.fat ? w.fat->write(program.disk, page, w.fatCopyStart, static_cast<uint32_t>(fatSectors.first),
                                 static_cast<uint32_t>(fatSectors.count))
                  : WriteSectorsTellingFailures(program.disk, item, w.bytes);
        if (!unwritten.empty()) {
            Tell(program, failureText(writes, i, PartlyWrittenText(unwritten, w.run.count, page.drive)));
            return false;
        }
    }
    BuildExfatDirectoryPage(program, page);
    return true;
}

}  // namespace quarnel
