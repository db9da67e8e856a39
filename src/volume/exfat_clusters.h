// The clusters of an exFAT volume's files, directories and tables, and the
// items of a directory's entry sets: what every reader of an exFAT volume
// (the tree, the walks, the pages, the map) places its clusters by.
//
// The items below an exFAT volume carry fatType FatKind::Exfat and the
// volume's place (drive, baseLba, volumeSectors); directories and files
// carry the cluster heap's first sector in relativeSector (cluster c lies at
// relativeSector + (c - 2) x sectorsPerCluster, as on a FAT volume), their
// first cluster, their attributes and, for a NoFatChain run, runClusters.
#pragma once

#include <cstdint>
#include <vector>

#include "format/exfat.h"
#include "item/disk_item.h"
#include "volume/exfat_layout.h"
#include "volume/fat_table.h"

namespace quarnel {

// The clusters of a file, directory, bitmap or up-case table: the run of
// runClusters clusters from start, or the FAT chain from start. Only cluster
// numbers 2 .. lastCluster are taken (on a 32-bit FAT, of start's low 28
// bits); a chain ends at a value that is no such number, at a cluster it
// already passed, and after maxClusters.
std::vector<uint32_t> ExfatClusters(const FatTable& fat, uint32_t start, uint32_t runClusters, uint32_t lastCluster,
                                    uint64_t maxClusters);

// The clusters a file of `bytes` bytes needs.
uint64_t ExfatClustersFor(uint64_t bytes, const ExfatVolume& v);

// The most clusters a directory is read for: the largest directory the
// format allows (256 MiB), at least one cluster.
uint64_t ExfatMaxDirectoryClusters(const ExfatVolume& v);

// The item of a directory or file of an entry set, below parent's volume.
DiskItem ExfatEntryItem(const DiskItem& parent, const ExfatVolume& v, const format::ExfatEntrySet& set);

}  // namespace quarnel
