// The exFAT side of the tools' directory walks (tools/fat_walk.h): the
// volume a walk holds (its checked boot region, the FAT in use and the
// allocation bitmap), the entry sets of a directory as WalkEntry rows, and
// the clusters of a file or directory: its FAT chain, its NoFatChain run,
// or, deleted, the clusters from its first that the bitmap has free.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tools/fat_walk.h"
#include "tree/exfat.h"
#include "tree/exfat_bitmap.h"

namespace quarnel {

struct ExfatWalkVolume {
    ExfatVolume volume;
    // The volume as OpenExfatVolumeOf gives it: the tree's kept one,
    // shared. Never null in a walk OpenExfatWalk gave out.
    std::shared_ptr<const Volume> fatVolume;
    FatTable fat() const { return fatVolume->fat(); }
    ExfatBitmapBits bitmap;
};

// Reads the volume of item dir. nullopt after the message.
std::optional<ExfatWalkVolume> OpenExfatWalk(Program& program, const DiskItem& dir);

// The entry sets of an exFAT directory's bytes as walk entries: files and
// directories (deleted ones when includeDeleted), with their UTF-8 names,
// sizes, modification times and items as the tree makes them. The tree
// shows a directory's live sets in their order: treePosition counts them.
std::vector<WalkEntry> ExfatDirectoryEntries(const DiskItem& dir, const ExfatVolume& v, format::Bytes entries,
                                             bool includeDeleted);

// The clusters from first on that the bitmap has free, at most `needed`
// (none when first itself is in use or outside the heap): the run Undelete
// gives back for a deleted set.
std::vector<uint32_t> ExfatFreeRun(const ExfatWalkVolume& x, uint32_t first, uint64_t needed);

// The clusters of an entry's data, as many as its size needs and no more.
std::vector<uint32_t> ExfatEntryClusters(const ExfatWalkVolume& x, uint32_t first, uint32_t runClusters,
                                         uint64_t bytes, bool deleted);

// The clusters of a live directory item: its run or FAT chain, at most the
// largest directory the format allows.
std::vector<uint32_t> ExfatWalkDirectoryClusters(const ExfatWalkVolume& x, const DiskItem& dir);

// The bytes of a directory item (deleted: the free run its size needs).
// With a guard, only the clusters not walked before, marked walked
// (DirectoryLoopGuard::enterChain).
std::optional<std::vector<uint8_t>> ReadExfatWalkDirectory(Program& program, const ExfatWalkVolume& x,
                                                           const DiskItem& dir, bool deleted, uint64_t bytes,
                                                           DirectoryLoopGuard* guard = nullptr);

}  // namespace quarnel
