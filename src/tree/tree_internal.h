// Helpers shared by the files of the tree expansion.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "item/failure.h"
#include "tree/tree_state.h"
#include "volume/directory_walk.h"

namespace quarnel::tree {

// Stores the record (with its name when `name` is given) and inserts it under
// parent after the children inserted before. False, after the store's
// message, when the record cannot be stored.
bool InsertChild(TreeCore& program, ui::TreeItem parent, std::string_view label, bool textOnDemand,
                 const DiskItem& record, bool expandButton, const char* name = nullptr);

// A directory as its expansion read it: the reader of its volume, whose
// format gives the entries, the record they are listed under, its bytes.
struct DirectoryRead {
    VolumeReader reader;
    DiskItem dir;
    std::vector<uint8_t> bytes;
};
// The format's side of a directory's expansion: opens the volume of dir and
// reads its bytes, telling what stops it; nullopt when nothing is listed.
using ReadForTree = std::optional<DirectoryRead> (*)(TreeCore& program, const DiskItem& dir);

// The one expansion of a directory item of either format: the loop guard
// of the folders above it, its bytes as `read` gives them, one child per
// entry the tree shows (EntryListing::Tree) in their order, labelled and
// recorded as the format gives them; a folder whose entry leads back to a
// folder above gets no expand button.
void ExpandDirectory(TreeCore& program, ui::TreeItem item, const DiskItem& dir, ReadForTree read);

// The clusters of a directory's chain or run (reader.directoryClusters)
// read for its expansion: nullopt for none, and after "Fatal Error! Not
// able to allocate a Buffer!" when they are more than the drive holds. A
// cluster that cannot be read is told ("Not able to load the
// sub-directory"): nothing is listed then, or, with listPartial, what was
// read.
std::optional<std::vector<uint8_t>> ReadDirectoryForTree(TreeCore& program, const VolumeReader& reader,
                                                         const DiskItem& dir, bool listPartial);

// The record every item below the boot record `boot` starts from: the
// boot record's drive, address and volume extent, nothing of its own.
inline DiskItem VolumeItemBase(const DiskItem& boot)
{
    DiskItem base;
    base.drive = boot.drive;
    base.cylinder = boot.cylinder;
    base.head = boot.head;
    base.sector = boot.sector;
    base.baseLba = boot.baseLba;
    base.int13Ext = boot.int13Ext;
    base.volumeSectors = boot.volumeSectors;
    return base;
}

// Whether two records name the same boot record: the fields a volume's
// reads go by (drive, address, geometry).
inline bool SamePlace(const DiskItem& a, const DiskItem& b)
{
    return a.drive == b.drive && a.baseLba == b.baseLba && a.cylinder == b.cylinder && a.head == b.head &&
           a.sector == b.sector && a.heads == b.heads && a.sectorsPerTrack == b.sectorsPerTrack &&
           a.int13Ext == b.int13Ext;
}

// The volume kept for the boot record at `place` (the record a read goes
// by) whose FAT is read as `fat` says, marked as used; null when none is
// kept, or for a floppy's, which is never kept: the disk in the drive can
// change behind the program.
std::shared_ptr<const Volume> FindKeptVolume(TreeState& state, const DiskItem& place, FatKind kind,
                                             const FatPlacement& fat);
// Keeps a volume just opened for the next uses (nothing for a floppy's),
// dropping the least recently used when more are kept than kKeptVolumes.
void KeepVolume(TreeState& state, std::shared_ptr<const Volume> volume);
// Opens the volume at `place` with its FAT as `fat` says: the one kept, or
// a new one kept for the next use. The failure is "Fatal Error!  Not able
// to allocate a Buffer For FAT!" when the FAT is larger than the drive, or
// "FAT not accessible!" when no copy can give its first sectors.
Result<std::shared_ptr<const Volume>> OpenVolume(TreeCore& program, const DiskItem& place, FatKind kind,
                                         const FatPlacement& fat, uint32_t lastCluster);

}  // namespace quarnel::tree
