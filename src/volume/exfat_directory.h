// The exFAT side of the directory iteration (volume/directory_walk.h): the
// volume a walk holds (its checked boot region, the volume the tree keeps
// and the allocation bitmap), the entry sets of a directory as WalkEntry
// rows, and the format's side of a walk (ExfatWalkFormat): a cluster is
// free when its bitmap bit is clear, a directory holds at most 256 MiB, a
// deleted directory is read for its size. Chains, runs and directory reads
// are the walk's own (directory_walk.h), the same as on a FAT volume. The
// volume is opened with the program's messages by tools/exfat_walk.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "volume/directory_walk.h"
#include "volume/exfat_bitmap.h"
#include "volume/exfat_layout.h"

namespace quarnel {

// An exFAT volume opened for walks (tools/exfat_walk.h: OpenExfatWalk).
struct ExfatWalkVolume {
    ExfatVolume volume;
    // The volume as OpenExfatVolumeOf (tree/exfat.h) gives it: the tree's
    // kept one, shared. Never null in a walk OpenExfatWalk gave out.
    std::shared_ptr<const Volume> fatVolume;
    FatTable fat() const { return fatVolume->fat(); }
    ExfatBitmapBits bitmap;
};

// The format's side of a walk of the volume x (WalkVolume::format).
std::shared_ptr<const WalkFormat> ExfatWalkFormat(ExfatWalkVolume x);
// The format's side of a listing of v's directories without its bitmap
// (the tree's expansions): no cluster counts as free, so no deleted
// directory is read.
std::shared_ptr<const WalkFormat> ExfatListingFormat(const ExfatVolume& v);

// The entry sets of an exFAT directory's bytes as walk entries: files and
// directories (deleted ones for WithDeleted), with their UTF-8 names,
// sizes, modification times and items as the tree makes them. The tree
// shows a directory's live sets in their order: treePosition counts them.
std::vector<WalkEntry> ExfatDirectoryEntries(const DiskItem& dir, const ExfatVolume& v, format::Bytes entries,
                                             EntryListing listing);

// FreeClusterRun on x's bitmap: the clusters from first on that it has
// free, at most `needed`: the run Undelete gives back for a deleted set.
std::vector<uint32_t> ExfatFreeRun(const ExfatWalkVolume& x, uint32_t first, uint64_t needed);

// EntryClusters on x: the clusters of an entry's data, as many as its
// size needs and no more.
std::vector<uint32_t> ExfatEntryClusters(const ExfatWalkVolume& x, uint32_t first, uint32_t runClusters,
                                         uint64_t bytes, bool deleted);

// The bytes of a directory item (deleted: the free run its size needs),
// as VolumeReader::readDirectory reads them. With a guard, only the
// clusters not walked before, marked walked (DirectoryLoopGuard::enterChain).
std::optional<std::vector<uint8_t>> ReadExfatWalkDirectory(DiskAccess& disk, const ExfatWalkVolume& x,
                                                           const DiskItem& dir, bool deleted, uint64_t bytes,
                                                           DirectoryLoopGuard* guard = nullptr);

}  // namespace quarnel
