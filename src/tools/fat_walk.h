// Directory walks of a FAT volume for the tools that read files off it (Copy,
// Search Files): a directory's entries with their host names, sizes, times
// and start clusters, deleted ones included on request, read through one
// FAT copy held for the whole walk. Every chain is walked in the volume's
// clusters only, so a damaged FAT or directory cannot make a walk read
// outside the volume or run without end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/directory.h"
#include "tools/program.h"
#include "tree/directory_loop_guard.h"
#include "tree/fat.h"

namespace quarnel {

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
    bool isDirectory() const { return (attributes & format::dir::kDirectory) != 0; }
};

// The entries of a directory buffer of whole 32-byte entries: long-name
// slots, dot entries and volume labels left out, deleted entries only when
// includeDeleted. The walk ends at the end-of-directory mark.
std::vector<WalkEntry> DirectoryEntries(const DiskItem& dir, format::Bytes entries, bool includeDeleted);

// The name text of a host file for a name taken from a disk: '/', NUL and
// control characters become '_', and ".", ".." and the empty name become
// "_", "__" and "_", so no name can climb out of or point at a folder.
std::string HostSafeName(std::string_view name);

// "YYYY-MM-DD HH:MM:SS" of a DOS date and time ("-" for date 0).
std::string DosDateTimeText(uint16_t date, uint16_t time);

struct ExfatWalkVolume;

// The volume a walk reads: one FAT copy held for the walk (and, on an exFAT
// volume, its allocation bitmap).
class VolumeReader {
public:
    // Reads a FAT copy of the volume of the directory item dir. False after
    // the message when the volume has no FAT kind or its FAT cannot be read.
    bool open(Program& program, const DiskItem& dir);
    FatBytes fat() const { return FatBytesUpTo(fat_, kind_, last_); }
    uint32_t lastCluster() const { return last_; }
    FatKind kind() const { return kind_; }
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
    // the entry sets of an exFAT directory).
    std::vector<WalkEntry> entries(const DiskItem& dir, format::Bytes bytes, bool includeDeleted) const;
    // Whether the volume read is an exFAT one.
    bool isExfat() const { return exfat_ != nullptr; }
    // The bytes of directory item dir: the fixed root's sectors or the
    // clusters of its chain (a deleted directory's: its first cluster, by
    // the run Undelete would chain). nullopt when they cannot be read whole.
    // An exFAT directory that is deleted is read for its size in bytes.
    // With a guard, only the clusters no folder walked before holds are
    // read, and they are marked walked (DirectoryLoopGuard::enterChain):
    // empty when the directory's first cluster was walked already.
    std::optional<std::vector<uint8_t>> readDirectory(const DiskItem& dir, bool deleted = false, uint64_t bytes = 0,
                                                      DirectoryLoopGuard* guard = nullptr);
    // The clusters of a live directory's chain (none for the fixed root).
    std::vector<uint32_t> directoryClusters(const DiskItem& dir) const;
    // Why a deleted directory gave no entries.
    enum class DeletedDirectory { Read, InUse, NoDirectory, Unreadable };
    // A deleted directory has no chain and no size: it is read, as a
    // deleted file is, from the free clusters that follow its first one on
    // the disk. The first must be free and begin with the "." entry; each
    // next one is taken while the directory has not ended (no end mark
    // yet), it is free, every entry in it could be one (PlausibleEntry) and
    // the directory holds at most 65536 entries. nullopt with the reason in
    // *why when the first cluster gives nothing; empty for no cluster.
    // With a guard, the read ends before a cluster walked already, and
    // every cluster read is marked walked.
    std::optional<std::vector<uint8_t>> readDeletedDirectory(const DiskItem& dir, DeletedDirectory* why,
                                                             DirectoryLoopGuard* guard = nullptr);
    // The clusters that hold a file's data: its chain (live) or the run
    // Undelete would chain (deleted), as many as size needs and no more.
    std::vector<uint32_t> fileClusters(uint32_t start, uint32_t size, bool deleted) const;
    // The same for an entry the walk gave, of either kind of volume; on
    // exFAT a NoFatChain run, and for a deleted entry the clusters from its
    // first that the bitmap has free.
    std::vector<uint32_t> fileClusters(const WalkEntry& e) const;

private:
    std::shared_ptr<const ExfatWalkVolume> exfat_;
    Program* program_ = nullptr;
    std::vector<uint8_t> fat_;
    FatKind kind_ = kFatUnknown;
    uint32_t last_ = 0;
    uint64_t clusterBytes_ = 0;
};

}  // namespace quarnel
