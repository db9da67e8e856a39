// The directory iteration of a volume, one for FAT and exFAT alike: a
// directory's entries as WalkEntry records (host names, sizes, times, start
// clusters, the tree's items, deleted ones on request), read through the
// opened volume (its FAT read in runs as the walk asks). What differs lies
// in the format's side (WalkFormat: fat_directory.h, exfat_directory.h).
// Every chain is walked in the volume's clusters only, so a damaged FAT or
// directory cannot make a walk read outside the volume or run without end.
// Opening a volume for a walk (with the program's messages) is the tools'
// (tools/fat_walk.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/directory.h"
#include "item/disk_item.h"
#include "volume/directory_loop_guard.h"
#include "volume/volume.h"

namespace quarnel {

struct DiskAccess;

// Which entries of a directory its iteration gives.
enum class EntryListing {
    Live,         // the files and folders in use
    WithDeleted,  // those and the deleted ones
    // The children the tree shows, in its order, each with its label: the
    // entries in use, and what the tree lists beside them (a FAT folder's
    // volume label, a fixed root's dot entries).
    Tree,
};

// One entry of a directory as the walk gives it.
struct WalkEntry {
    // The name for the host, UTF-8: the long name when slots with the right
    // checksum precede the entry, else the short name ("NAME.EXT", its case
    // flags applied). A deleted short name's lost first character is '_'.
    std::string name;
    std::array<uint8_t, 11> shortName{};  // the 11 name bytes as stored
    uint8_t attributes = 0;
    uint32_t startCluster = 0;  // with its high word on a 32-bit FAT only
    uint64_t size = 0;
    // exFAT: the bytes written (ValidDataLength); those past it read as 0.
    uint64_t validSize = UINT64_MAX;
    uint16_t writeDate = 0;
    uint16_t writeTime = 0;
    // exFAT: the modification time's 10-ms part and UTC offset byte.
    uint8_t writeTenMs = 0;
    uint8_t writeUtcOffset = 0;
    bool deleted = false;
    // exFAT: the entry set's first entry in its directory.
    uint32_t setIndex = 0;
    // Its position among the children the tree shows for the directory, or
    // -1 for an entry the tree does not show (a deleted one).
    int treePosition = -1;
    DiskItem record;  // the entry's item, as the tree makes it
    // The tree's text for the entry (EntryListing::Tree only), as disk text
    // of at most kItemTextSize - 1 bytes, cut between characters: on a FAT
    // volume the long name in UTF-8, else the 8 name bytes, a dot and the 3
    // extension bytes; on an exFAT volume the name in UTF-8.
    std::string label;
    bool isDirectory() const { return (attributes & format::dir::kDirectory) != 0; }
};

// Why a deleted directory gave no entries.
enum class DeletedDirectory { Read, InUse, NoDirectory, Unreadable };

// The free clusters from first on, in order, while they are clusters of
// the volume (2 .. lastCluster) and isFree says so, at most `needed`: where
// a deleted file's data is taken to lie (the run Undelete chains again).
// None when first is no cluster of the volume or is itself in use.
std::vector<uint32_t> FreeClusterRun(uint32_t first, uint64_t needed, uint32_t lastCluster,
                                     const std::function<bool(uint32_t)>& isFree);

// The clusters of an entry's data, as many as `needed` and no more: live,
// its run of runClusters clusters from first (an exFAT NoFatChain entry)
// or its chain in fat; deleted, FreeClusterRun from first.
std::vector<uint32_t> EntryClusters(const FatTable& fat, uint32_t first, uint32_t runClusters, uint64_t needed,
                                    bool deleted, uint32_t lastCluster, const std::function<bool(uint32_t)>& isFree);

// Reads the count clusters of list into buffer (count x sectorsPerCluster x
// 512 bytes; cluster c at the item's relativeSector + (c - 2) clusters); 1,
// or 0 at the first cluster not read whole.
int ReadChain(DiskAccess& access, const uint32_t* list, const DiskItem& item, uint32_t count, uint8_t* buffer);

// Reads the clusters of a directory item (its data area's first sector in
// relativeSector, its sectorsPerCluster) into one buffer, the size checked
// against the drive first. nullopt when a cluster cannot be read; nothing
// is told (a walk goes on past a directory it cannot read).
std::optional<std::vector<uint8_t>> ReadDirectoryClusters(DiskAccess& disk, const DiskItem& dir,
                                                          const std::vector<uint32_t>& clusters);

class VolumeReader;

// What a walk asks of its volume's format, where FAT and exFAT differ: how
// a directory's bytes give entries, what marks a cluster free, how large a
// directory may be, and how a deleted directory is found again. The rest
// of a walk (chains, runs, directory reads, the loop guard) is the
// reader's, the same for both.
class WalkFormat {
public:
    virtual ~WalkFormat() = default;
    // The entries of the bytes of directory item dir.
    virtual std::vector<WalkEntry> entries(const DiskItem& dir, format::Bytes bytes, EntryListing listing) const = 0;
    // Whether cluster c (2 .. last) is free: its FAT entry is 0 (FAT), its
    // allocation bitmap bit is clear (exFAT).
    virtual bool isFree(const FatTable& fat, uint32_t c) const = 0;
    // The most clusters a live directory is read for.
    virtual uint64_t maxDirectoryClusters() const = 0;
    // The bytes of a deleted directory (bytes: its size, where its entry
    // gives one), as VolumeReader::readDirectory describes them.
    virtual std::optional<std::vector<uint8_t>> readDeletedDirectory(const VolumeReader& reader, const DiskItem& dir,
                                                                     uint64_t bytes, DeletedDirectory& why,
                                                                     DirectoryLoopGuard* guard) const = 0;
};

// A volume opened for walks (tools/fat_walk.h opens one on the thread that
// owns the program): the volume the tree keeps (shared, read-only), the format's side of the walk
// (on an exFAT volume its checked boot region and allocation bitmap), its
// last cluster and cluster size. A snapshot: a VolumeReader made from it on
// any thread reads through it and reaches no program.
struct WalkVolume {
    std::shared_ptr<const Volume> volume;
    std::shared_ptr<const WalkFormat> format;
    uint32_t lastCluster = 0;
    uint64_t clusterBytes = 0;
    explicit operator bool() const { return volume && format; }
};

// The volume a walk reads: the volume the tree keeps (its FAT read in runs
// as the walk asks, never whole), read through the walk's own FatTable, and
// the format's side of the walk (on an exFAT volume, with its allocation
// bitmap). One reader serves one walk on one thread.
class VolumeReader {
public:
    using DeletedDirectory = quarnel::DeletedDirectory;

    VolumeReader() = default;
    // A reader of the volume opened beforehand, reading through disk: the
    // walk's own FatTable is taken here, so a reader is made on the thread
    // that walks (or handed to it before its first read).
    VolumeReader(DiskAccess& disk, const WalkVolume& volume);

    // The walk's own table of the FAT in use, its entries ending at the last cluster.
    const FatTable& fat() const { return fat_; }
    // The volume opened: the tree's kept one, shared.
    const std::shared_ptr<const Volume>& volume() const { return volume_; }
    uint32_t lastCluster() const { return last_; }
    FatKind kind() const { return fat_.kind(); }
    uint64_t clusterBytes() const { return clusterBytes_; }
    // True for the tree item of a volume's root (the fixed root, or the
    // 32-bit root's DirEntry item with no name). Only for records the tree
    // stored: a walk's own records (WalkEntry::record) carry no name either.
    static bool IsRoot(const DiskItem& dir)
    {
        return dir.kind == RootDirectory || ((dir.kind == DirEntry || dir.kind == ExfatDirectory) && !dir.name);
    }
    // True for a directory item a walk can read: a FAT volume's or an exFAT one's.
    static bool IsDirectory(const DiskItem& dir)
    {
        return dir.kind == RootDirectory || dir.kind == ExfatDirectory ||
               (dir.kind == DirEntry && (dir.attributes & format::dir::kDirectory));
    }
    // The entries of the bytes of directory item dir (DirectoryEntries, or
    // the entry sets of an exFAT directory: ExfatDirectoryEntries).
    std::vector<WalkEntry> entries(const DiskItem& dir, format::Bytes bytes, bool includeDeleted) const;
    std::vector<WalkEntry> entries(const DiskItem& dir, format::Bytes bytes, EntryListing listing) const;
    // Whether cluster c is free, as the volume's format marks it.
    bool isFree(uint32_t c) const;
    // The bytes of directory item dir: the fixed root's sectors or the
    // clusters of its chain or run. nullopt when they cannot be read whole.
    // A deleted directory (deleted true) has no chain: on a FAT volume it
    // has no size either, and is read, as a deleted file is, from the free
    // clusters that follow its first one on the disk. The first must be
    // free and begin with the "." entry; each next one is taken while the
    // directory has not ended (no end mark yet), it is free, every entry in
    // it could be one (PlausibleEntry) and the directory holds at most
    // 65536 entries; nullopt with the reason in *why when the first cluster
    // gives nothing. On an exFAT volume it is read for its size in `bytes`
    // from the free clusters from its first. Empty for no cluster.
    // With a guard, only the clusters no folder walked before holds are
    // read, and they are marked walked (DirectoryLoopGuard::enterChain):
    // empty when the directory's first cluster was walked already (for a
    // deleted FAT directory, the read ends before a cluster walked already).
    std::optional<std::vector<uint8_t>> readDirectory(const DiskItem& dir, bool deleted = false, uint64_t bytes = 0,
                                                      DirectoryLoopGuard* guard = nullptr,
                                                      DeletedDirectory* why = nullptr);
    // The clusters of a live directory's chain or run (none for the fixed root).
    std::vector<uint32_t> directoryClusters(const DiskItem& dir) const;
    // The clusters that hold the data of an entry the walk gave, as many as
    // its size needs and no more: its chain or run (live), or the free run
    // from its first cluster (deleted: FreeClusterRun).
    std::vector<uint32_t> fileClusters(const WalkEntry& e) const;
    // The clusters a file of `bytes` bytes needs.
    uint64_t clustersFor(uint64_t bytes) const;
    // FreeClusterRun on this volume.
    std::vector<uint32_t> freeRun(uint32_t first, uint64_t needed) const;
    // Reads the clusters of directory item dir (ReadDirectoryClusters).
    std::optional<std::vector<uint8_t>> readClusters(const DiskItem& dir, const std::vector<uint32_t>& clusters) const;

private:
    DiskAccess* disk_ = nullptr;
    std::shared_ptr<const Volume> volume_;
    std::shared_ptr<const WalkFormat> format_;
    FatTable fat_;
    uint32_t last_ = 0;
    uint64_t clusterBytes_ = 0;
};

}  // namespace quarnel
