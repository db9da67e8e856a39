// Pictures of a disk: the layout bar of a drive (its partitions, extended
// containers and unpartitioned gaps in proportion) and the cluster map of a
// FAT volume (its areas, and its clusters as cells of free, in-use and bad
// clusters, with the selected file's chain). The window's map panel and
// quarnel-cli's map command draw what is computed here.
#pragma once

#include <stop_token>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "item/failure.h"
#include "tools/program.h"
#include "tree/fat.h"
#include "volume/allocation.h"

namespace quarnel::partition {
struct Layout;
}

namespace quarnel::volume_map {

// ---- the layout bar ---------------------------------------------------------

enum class SegmentKind { Fat12, Fat16, Fat32, Extended, Other, Free, Exfat };

// The name the legend and quarnel-cli give a kind: "FAT12", ..., "free".
// Inline: the map's PNG drawing, a library of its own, uses it too.
inline const char* SegmentKindName(SegmentKind kind)
{
    switch (kind) {
    case SegmentKind::Fat12: return "FAT12";
    case SegmentKind::Fat16: return "FAT16";
    case SegmentKind::Fat32: return "FAT32";
    case SegmentKind::Extended: return "extended";
    case SegmentKind::Other: return "other";
    case SegmentKind::Free: return "free";
    case SegmentKind::Exfat: return "exFAT";
    }
    return "other";
}

// One stretch of the bar, in absolute sectors. Depth 0 lies on the disk
// itself (a primary partition, an extended container, a gap between them);
// depth 1 inside an extended container (a logical drive, a gap in it).
struct Segment {
    uint64_t first = 0;
    uint64_t count = 0;
    SegmentKind kind = SegmentKind::Free;
    unsigned depth = 0;
    uint8_t type = 0;   // the slot's partition type; 0 for a gap
    std::string label;  // the tree's label of the partition, or "Free"
    uint64_t last() const { return first + count - 1; }
};

// The segments of a walked layout on a drive of driveSectors sectors, in
// the order they lie, depth 0 first. A slot that reaches past the drive's
// end is drawn to the end; gaps are the sectors no slot of their level
// covers (sector 0's track before the first partition counts as a gap).
std::vector<Segment> DiskSegments(const partition::Layout& layout, uint64_t driveSectors);

// Walks the partition tables of a hard disk (its tree record) through the
// disk access and gives the segments of its layout bar: the master table's
// partitions and chains, or a GUID partition table's entries (a FAT kind
// where the entry's boot record holds a FAT volume, else other), or for a
// disk without a table whose sector 0 holds a FAT or exFAT volume, that one
// volume. A partition whose boot sector is exFAT's is of kind Exfat,
// labelled as the tree labels it.
// The failure "Partition table not accessible!" when the master table
// cannot be read. Nothing is told.
Result<std::vector<Segment>> ReadDiskSegments(Program& program, const DiskItem& disk);

// ---- the cluster map --------------------------------------------------------

// One cell: the clusters firstCluster..lastCluster and what their FAT
// entries say.
struct Cell {
    uint32_t firstCluster = 0;
    uint32_t lastCluster = 0;
    uint32_t free = 0;
    uint32_t used = 0;
    uint32_t bad = 0;
    bool chain = false;  // a cluster of the selected item's chain lies here
};

// A run of consecutive clusters of a chain.
struct Run {
    uint32_t first = 0;
    uint32_t last = 0;
};

struct Totals {
    uint64_t free = 0, used = 0, bad = 0;
};

struct ClusterMap {
    uint32_t clustersPerCell = 1;
    std::vector<Cell> cells;
    Totals totals;
    std::vector<Run> chainRuns;  // the selected item's chain, in chain order
};

// A volume's areas in sectors from its boot record, for the strip above
// the cells; the clusters follow from dataStart on.
struct Area {
    std::string name;  // "Reserved", "FAT 1", "FAT 2", "Root Directory"; exFAT: "Boot Region"
    uint64_t first = 0;
    uint64_t count = 0;
};

// What a volume's map is built from: read on the caller's thread, the cells
// then built on a worker from this copy alone.
struct VolumeInput {
    DiskItem volume;            // the volume's record, as its directories carry it
    FatKind kind = kFatUnknown;  // FatKind::Exfat for an exFAT volume
    uint32_t lastCluster = 0;   // clusters 2..lastCluster exist
    uint32_t sectorsPerCluster = 0;
    uint64_t dataStart = 0;     // the first data sector, from the boot record
    uint64_t totalSectors = 0;
    std::vector<Area> areas;
    // The volume, its FAT read in runs: the one the tree keeps, shared with
    // the worker that builds the map; never null in a VolumeInput given out.
    std::shared_ptr<const Volume> fat;
    // The volume's allocation (volume/allocation.h) over what it shares (the
    // volume's FAT; on exFAT also its allocation bitmap, read in runs): a
    // query of its own for each call, so for each thread. Set in a
    // VolumeInput given out.
    std::function<std::unique_ptr<ClusterAllocation>()> allocation;
    std::vector<uint32_t> chain;  // the selected item's clusters (empty: none)
    // The first sector of cluster c, from the volume's sector 0.
    uint64_t clusterSector(uint32_t c) const { return dataStart + uint64_t(c - 2) * sectorsPerCluster; }
};

// True for an item that lies in a FAT volume: a boot record, a FAT copy,
// the fixed root directory, a directory entry.
bool InFatVolume(const DiskItem& item);
// True for an item of an exFAT volume, its boot record included.
bool InExfatVolume(const DiskItem& item);
// Either: an item whose volume has a cluster map.
inline bool InMappedVolume(const DiskItem& item) { return InFatVolume(item) || InExfatVolume(item); }

// Reads the boot record of item's volume, takes its FAT (the copy the tree
// keeps, or one read now) and the item's chain; for an exFAT volume also
// finds its allocation bitmap and reads its first run (the rest is read as
// the cells are counted). The failure, told by nobody here, when the boot record,
// the FAT or the bitmap cannot be had or the boot record holds no such
// volume (its text the message the tree tells for the same read).
Result<VolumeInput> ReadVolumeInput(Program& program, const DiskItem& item);

// The cells of a map of at most cellCount cells (at least 1) over clusters
// 2..input.lastCluster, each of the same number of clusters (the last one
// may hold fewer). A stop asked through stop ends the build early (false
// returned); progress gets 0..100 now and then. It reads the volume through
// input.allocation alone, so it runs on any thread.
bool BuildClusterMap(const VolumeInput& input, uint32_t cellCount, ClusterMap& out, std::stop_token stop = {},
                     const std::function<void(int percent)>& progress = {});

// The cell that holds cluster c, or -1.
int CellOf(const ClusterMap& map, uint32_t c);

// ---- from the picture to the pages -----------------------------------------

// The raw sector page of a volume at sector (counted from the volume's
// sector 0), as Go to shows it: Raw Sector Dumping is turned on, the tree
// item `from` (an item of the volume whose first sector lies at or before
// sector: a FAT, the root directory, a file) is selected and its raw page
// built, then Go to moves to the sector. False after Go to's message when
// it refuses.
bool GoToVolumeSector(Program& program, ui::TreeItem from, uint64_t sector);

// The cluster page of a file (the tree item `file`, a DirEntry or an
// ExfatFile) at cluster
// c of its chain: the dumping modes are turned off so that the file's own
// page is its cluster page, and the page moves to c. False when c is not
// in the file's chain.
bool ShowFileCluster(Program& program, ui::TreeItem file, uint32_t c);

}  // namespace quarnel::volume_map
