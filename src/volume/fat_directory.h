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

// Joins the long name before the short entry at index `entry` of a
// directory buffer of whole 32-byte entries; never walks before entry 0 or reads past
// the buffer's end (an entry outside it is no long-name part).
// The text is UTF-8 (format::Utf16ToUtf8: surrogate pairs joined, even
// across two parts, a half without its pair as U+FFFD). Copies at most
// capacity - 1 bytes, cut at the end of a character, and a closing NUL;
// returns the number of bytes copied, 0 when no long-name part precedes the
// entry. The parts are taken from the one just before the entry backwards,
// up to the part marked last (0x40), entry 0, or an entry that is not a
// long-name part, whichever comes first. A part's 0 is copied and counted
// and ends that part, so the count can exceed the length of the text, which
// ends at its first 0 (a first character 0 leaves the text empty with a
// count of 1 or more). Callers tell a long name by text[0] != 0, not by the
// count.
std::size_t JoinLongName(format::Bytes directory, std::size_t entry, char* text, std::size_t capacity);

// The entries of a directory buffer of whole 32-byte entries, long-name
// slots left out: Live and WithDeleted leave out dot entries and volume
// labels too, and deleted entries unless WithDeleted; the walk ends at the
// end-of-directory mark. Tree gives the tree's children of the directory
// (EntryListing::Tree).
std::vector<WalkEntry> DirectoryEntries(const DiskItem& dir, format::Bytes entries, EntryListing listing);

// The FAT side of a walk (WalkVolume::format of a FAT volume).
std::shared_ptr<const WalkFormat> FatWalkFormat();

}  // namespace quarnel
