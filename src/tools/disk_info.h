// Disk Information: what the program knows of a drive and its volumes, as
// rows of a label and a value. The drive: its path, model, size, logical
// sector size, BIOS geometry and whether and why it is read-only; the
// partition scheme with every partition the partition model finds (the
// master table's and its chains', or a GPT's entries; "none" with the one
// volume for a disk written over whole, as format::IsWholeDiskVolume
// decides it); and
// for each FAT or exFAT volume asked for, its kind, cluster size, the
// clusters in use, free and bad (volume/allocation.h: by its first FAT; on
// exFAT in use and free by the allocation bitmap, bad by the FAT in use),
// its label, serial number and the geometry its boot record gives. It reads
// only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "item/disk_item.h"

namespace quarnel {

struct Program;

struct InfoRow {
    std::string label;
    std::string value;
};

struct VolumeInfo {
    uint64_t firstSector = 0;  // absolute
    uint64_t sectors = 0;      // the sectors the volume may hold
    bool fat = false;          // a FAT or exFAT boot record was found
    std::string why;           // when not: the reason
    std::string kind;          // "FAT12", "FAT16", "FAT32", "exFAT"
    uint32_t sectorsPerCluster = 0, clusterBytes = 0;
    uint32_t clusters = 0, used = 0, free = 0, bad = 0;
    bool fatRead = false;      // the counts hold (FAT 1, or exFAT's FAT and bitmap, could be read)
    std::string label;         // the root directory's label entry, else the boot record's
    std::string serial;        // "1234-ABCD"; empty when the boot record keeps none
    bool bootGeometry = false;                // the boot record keeps a geometry (exFAT's keeps none)
    uint16_t heads = 0, sectorsPerTrack = 0;  // the boot record's geometry
    uint32_t totalSectors = 0;                // the boot record's count
};

struct PartitionInfo {
    unsigned number = 0;       // counted from 1 in the order of the walk
    uint64_t tableSector = 0;  // the table that holds its slot
    unsigned slot = 0;         // 0-3
    uint8_t type = 0;
    bool active = false;
    bool extended = false;     // a link of the extended chain
    uint64_t start = 0;        // absolute first sector
    uint64_t length = 0;       // sectors
    std::string label;         // a FAT volume's label; empty otherwise
    // A GPT entry (gpt true): the entry's slot in the array counted from 1,
    // its last sector, its type's common name and GUID and its name.
    bool gpt = false;
    uint64_t last = 0;
    std::string typeName, typeGuid, name;
    // "overlaps entry 2": the entries that name some of its sectors too;
    // empty when none. One outside the usable sectors has length 0.
    std::string fault;
};

struct DiskInfo {
    std::string name;          // "Hard Disk 1"
    std::string path;
    std::string model;
    uint64_t sectors = 0;
    unsigned logicalSectorSize = 512;
    uint16_t heads = 0, sectorsPerTrack = 0;  // BIOS geometry
    bool readOnly = false;
    std::string readOnlyWhy;
    std::string scheme;        // "MBR", "GPT", "none (a floppy)", ...
    std::vector<PartitionInfo> partitions;
    std::string schemeNote;    // a chain that loops or could not be read
    std::vector<VolumeInfo> volumes;
};

// The information of the drive of item and, for a volume's item, of that
// volume; for a drive's item, of every FAT volume on it. False after a
// message when the drive cannot be reached.
std::optional<DiskInfo> GatherDiskInfo(Program& program, const DiskItem& item);

// The rows shown by the window's dialog and printed by quarnel-cli info.
std::vector<InfoRow> DiskInfoRows(const DiskInfo& info);

}  // namespace quarnel
