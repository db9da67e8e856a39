// exFAT volumes in the tree: the boot region and its checks, the FAT, cluster
// chains (contiguous runs or FAT chains, bounded, loops ended), the
// directories read through them and the expansion of the volume and its
// directories into items.
//
// The items below an exFAT volume and their clusters: volume/exfat_clusters.h.
// The volume's other numbers are read again from its boot region when
// needed, so a record stays small.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/exfat.h"
#include "tree/tree_state.h"
#include "volume/exfat_layout.h"

namespace quarnel {

// The tree label of an exFAT volume's partition (and the volume kind's name).
inline constexpr const char* kExfatLabel = "exFAT Disk";

// The problems of a boot region, one sentence each: a wrong checksum, a
// backup that differs, the backup taken for the damaged main region.
std::vector<std::string> ExfatRegionFindings(const format::ExfatRegionCheck& check);

// Both boot regions of the exFAT volume of item (sectors 0-23), or the
// main one alone, the rest zeros, when both cannot be read; nullopt when
// neither can. Nothing is told.
std::optional<std::vector<uint8_t>> ReadExfatBootRegions(TreeCore& program, const DiskItem& item);

// Reads and checks both boot regions of the volume an exFAT item belongs to
// (sectors 0-23 from its baseLba); the backup region stands in for a main
// region that is no exFAT boot sector or fails its checksum. nullopt after
// the message when neither can be used, the sectors are not 512 bytes or the
// areas do not fit the volume. A hard disk's volume is read once and its
// layout kept for every later reader (its pages, expansions, Find, Copy,
// the map) until Refresh or a write to the drive drops it.
std::optional<ExfatVolume> ReadExfatVolume(TreeCore& program, const DiskItem& item);
// The same, telling nothing: the failure is the message ReadExfatVolume tells.
Result<ExfatVolume> LoadExfatVolume(TreeCore& program, const DiskItem& item);

// The volume's FAT in use (FAT 1, or FAT 2 when the volume flags make it
// the active one; the other when it cannot be read), whole sectors that
// hold the entries of clusters 0 .. lastCluster. nullopt after the message.
std::optional<std::vector<uint8_t>> ReadExfatFat(TreeCore& program, const DiskItem& item, const ExfatVolume& v);
// The volume for reading only, its FAT in use read in runs as its readers
// ask (FAT 1, or FAT 2 when the volume flags make it the active one; the
// other for a run the first cannot give): on a hard disk the volume kept
// from an earlier use (until Refresh or a write to the drive drops it, as a
// FAT volume's is), else one opened now and kept. Writers take ReadExfatFat's
// fresh copy. Null after the message.
std::shared_ptr<const Volume> OpenExfatVolumeOf(TreeCore& program, const DiskItem& item, const ExfatVolume& v);
// The same, telling nothing: the failure is the message OpenExfatVolumeOf tells.
Result<std::shared_ptr<const Volume>> OpenExfatVolume(TreeCore& program, const DiskItem& item, const ExfatVolume& v);

// Reads the clusters into one buffer (clusters x cluster bytes), checking
// the size against the drive. False after `failure` when a cluster cannot
// be read (the buffer keeps what was read).
bool ReadExfatClusters(TreeCore& program, const DiskItem& item, const ExfatVolume& v,
                       const std::vector<uint32_t>& clusters, std::vector<uint8_t>& out, const char* failure);
// The same, telling nothing: the failure that stopped it, or nothing.
std::optional<Failure> ReadExfatClusterBytes(TreeCore& program, const DiskItem& item, const ExfatVolume& v,
                                             const std::vector<uint32_t>& clusters, std::vector<uint8_t>& out,
                                             const char* failure);

// The entries of a directory item (ExfatDirectory), read through its
// clusters; directories are at most 256 MiB. nullopt after the message.
std::optional<std::vector<uint8_t>> ReadExfatDirectory(TreeCore& program, const DiskItem& dir, const ExfatVolume& v,
                                                       std::vector<uint32_t>* clusters = nullptr);
// The same, telling nothing: the entries read (those read in part when a
// cluster failed) and the failure, for the caller to tell or to pass over.
struct ExfatDirectoryRead {
    std::optional<std::vector<uint8_t>> entries;
    std::optional<Failure> failure;
};
ExfatDirectoryRead ReadExfatDirectoryBytes(TreeCore& program, const DiskItem& dir, const ExfatVolume& v,
                                           std::vector<uint32_t>* clusters = nullptr);

// The volume's up-case table, found through its root directory; the
// identity when it cannot be had.
format::ExfatUpcase ReadExfatUpcase(TreeCore& program, const DiskItem& item, const ExfatVolume& v);

// Expands an exFAT boot record (kind BootRecord, whose sector 0 says
// "EXFAT   "): Boot Region, FAT 1 (and FAT 2), Allocation Bitmap, Up-case
// Table, Root Directory. The findings of the boot region's checks are told
// in one message first.
void ExpandExfatVolume(TreeCore& program, ui::TreeItem item, const DiskItem& boot);
// Expands an ExfatDirectory item: one child per file set in use.
void ExpandExfatDirectory(TreeCore& program, ui::TreeItem item, const DiskItem& dir);

}  // namespace quarnel
