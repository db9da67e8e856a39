// The FAT side of the directory iteration (volume/directory_walk.h): a
// directory's 32-byte entries as WalkEntry records (long names joined, dot
// entries and volume labels left out), the items the tree makes of them, and
// the format's side of a walk (FatWalkFormat): a cluster is free when its
// FAT entry is 0, a deleted directory is found again from its "." entry.
#pragma once

#include <memory>
#include <vector>

#include "format/directory.h"
#include "item/disk_item.h"
#include "volume/directory_walk.h"

namespace quarnel {

// The record of the item of entry e of the directory item dir (a root
// directory or a directory's DirEntry item): dir's volume fields, the
// entry's start cluster (its high word on a 32-bit FAT only) and
// attributes, and the data area's first sector.
DiskItem EntryRecord(const DiskItem& dir, const format::DirectoryEntry& e);

// The entries of a directory buffer of whole 32-byte entries: long-name
// slots, dot entries and volume labels left out, deleted entries only when
// includeDeleted. The walk ends at the end-of-directory mark.
std::vector<WalkEntry> DirectoryEntries(const DiskItem& dir, format::Bytes entries, bool includeDeleted);

// The FAT side of a walk (WalkVolume::format of a FAT volume).
std::shared_ptr<const WalkFormat> FatWalkFormat();

}  // namespace quarnel
