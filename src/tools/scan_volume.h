// Scan Disks: a read-only check of one FAT volume. It compares the FAT
// copies, walks every cluster chain from the directory tree, and reports
// what it finds, each finding with the sector or cluster to jump to. It
// changes nothing on the disk.
//
// Every walk is bounded by the volume: each cluster is claimed by one file
// or directory at most (one bit per cluster, in pages made only where
// clusters are claimed), so a chain or a directory tree that loops ends at
// the first cluster it meets again, and no directory is read twice. The
// FAT copies are compared 1 MiB at a time and the chains read through a
// bounded cache of the first copy: the scan's memory does not grow with
// the FAT.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "item/disk_item.h"
#include "format/bytes.h"
#include "item/failure.h"
#include "tree/fat.h"
#include "volume/fat_layout.h"

namespace quarnel {

struct Program;

// Reads count sectors from `sector` on, counted from the volume's boot
// record; false when they could not all be read.
using SectorReader = std::function<bool(uint64_t sector, uint32_t count, uint8_t* buffer)>;

struct ScanFinding {
    enum class Place { Sector, Cluster };
    std::string kind;  // one word naming the check: "fat-copies-differ", "cross-link", ...
    Place place = Place::Sector;
    uint64_t at = 0;   // the sector (from the boot record) or the cluster to jump to
    std::string path;  // the file or directory concerned; empty for the volume's own areas
    std::string text;  // what is wrong
};

struct ScanReport {
    std::vector<ScanFinding> findings;
    bool stopped = false;    // Stop was pressed: the findings so far
    bool truncated = false;  // more than kMaxFindings were found
    uint32_t freeClusters = 0, usedClusters = 0, badClusters = 0;
    FatLayout layout;  // the volume the findings are about
    // The sector a finding points to, from the volume's boot record.
    uint64_t sectorOf(const ScanFinding& f) const
    {
        return f.place == ScanFinding::Place::Sector ? f.at : layout.sectorOfCluster(static_cast<uint32_t>(f.at));
    }
    static constexpr std::size_t kMaxFindings = 10000;
};

struct ScanControl {
    // Set by the user (another thread): the scan ends at its next step.
    const std::atomic<bool>* stop = nullptr;
    // The same from a job's owner.
    std::stop_token token;
    // Called now and then with the work done and the work in all.
    std::function<void(uint64_t done, uint64_t total)> progress;
};

// Checks the volume read through `read`. The failure says why when its
// boot record cannot be read or describes no FAT volume ("the boot record
// could not be read"), as the scan's owner words it after "Cannot check".
Result<ScanReport> ScanFatVolume(const SectorReader& read, uint64_t volumeSectors, const ScanControl& control);

// The FAT volume a tree item belongs to: its drive, its boot record's
// absolute sector and the sectors it may hold.
struct VolumePlace {
    uint16_t drive = 0;
    uint32_t bootLba = 0;
    uint64_t sectors = 0;
};
// The volume of item (a floppy, a partition's boot record or anything
// below it, a GPT partition, a hard disk written over as one volume, as
// format::IsWholeDiskVolume decides); nothing for another hard disk, an
// extended partition, a GUID partition table or the Whole Disk view.
std::optional<VolumePlace> VolumeOfItem(Program& program, const DiskItem& item);
// A reader of the volume's sectors on its drive's device, which it finds
// when it is made; it lives no longer than the program's disk access.
SectorReader VolumeSectorReader(Program& program, const VolumePlace& place);

struct ScanJobRequest;
// The scan of item's volume, made ready on the program's thread: the item,
// its volume and a reader over its drive's device (tools/scan_job.h). The
// failure kScanNeedsVolume when item lies on no FAT or exFAT volume.
Result<ScanJobRequest> PrepareScan(Program& program, const DiskItem& item);

// Shows the sector a finding points to as the Raw Sector Dumping page of
// its volume (the mode is switched on), from which Previous and Next step
// through the volume. volumeItem: the item the scan was made on.
void ShowFindingSector(Program& program, const DiskItem& volumeItem, const ScanReport& report,
                       const ScanFinding& finding);

// "cluster 12" / "sector 33": where a finding points.
std::string FindingPlaceText(const ScanFinding& f);
// One finding as one line of tab-separated fields: kind, "sector" or
// "cluster", the number, the path ("-" for none) and the text.
std::string FindingLine(const ScanFinding& f);

// The message shown when the selected item lies on no FAT volume.
inline constexpr const char* kScanNeedsVolume = "Select a FAT volume to scan.";

}  // namespace quarnel
