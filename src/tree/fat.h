// FAT arithmetic: a volume's FAT kind as its label names it, FAT entries of
// 12, 16 and 32 bits and cluster chains; a volume's geometry is its
// FatLayout (volume/fat_layout.h), a directory's entries and long names
// are volume/fat_directory.h's. Every function that reads bytes from a disk
// (a boot sector, a FAT) takes them as a span and stays inside it: no value
// read from a disk makes it read outside that memory. The functions that
// fill memory through a pointer (ChainClusters' list, ReadFatCopy's buffer)
// write exactly what their count or capacity states, and the caller gives
// that much.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "item/disk_item.h"
#include "format/bytes.h"
#include "volume/fat_layout.h"

namespace quarnel {

struct DiskAccess;

// The FAT kind a volume is named by where its boot record alone tells it (a
// disk without a partition table in the tree and the map, a GPT volume's
// segment in the map: "12-Bit FAT Disk", ...): 32-bit when the boot record
// has the FAT32 layout, else the volume's total sectors divided by its
// sectors per cluster, below 4096 12-bit, else 16-bit. It names a volume
// and nothing more: where it differs from FatKindOf (a 12-bit FAT on a
// volume of 4096 sectors or more, a 16-bit one of larger clusters whose
// sectors count fewer than 4096 of them) the entries are read by FatKindOf.
FatKind FatLabelKindOf(format::Bytes bootSector);

// The last cluster of a volume (FatLastCluster) from an item below its boot
// record (totalSectors, fatSectors, sectorsPerCluster, fatType and the
// data-area start in relativeSector): a DirEntry item (the 32-bit root or an
// entry of a directory), or a RootDirectory item, whose data area follows
// its own sectors. 0 when the
// item has no sectors per cluster or no FAT kind; 1 when no cluster fits.
uint32_t LastClusterOf(const DiskItem& item);

// A FAT copy held in memory.
using FatBytes = format::Bytes;
using MutableFatBytes = format::MutableBytes;

// -1 end of chain, -9 bad cluster, 0 free or no entry (also an entry that
// lies outside the FAT bytes), else the next cluster.
int32_t GetFatEntry(uint32_t cluster, FatKind kind, FatBytes fat);
// The value stored in entry cluster (32-bit entries masked to 28 bits),
// unchanged: free, reserved, bad and end values included, for a check that
// must tell them apart. Nothing when the entry lies outside the FAT bytes.
std::optional<uint32_t> FatEntryValue(uint32_t cluster, FatKind kind, FatBytes fat);
// Writes entry cluster in place; -1 sets every bit. Nothing is written for
// an unknown kind or an entry outside the FAT bytes.
void SetFatEntry(int32_t value, uint32_t cluster, FatKind kind, MutableFatBytes fat);

// Number of clusters of the chain from start, 0 when there is none. A chain
// that loops or leaves the FAT ends there.
// In a chain walk every value that cannot be a cluster number ends the
// chain: 0, 1, the bad-cluster value and the values above it (0xFF8-0xFFF,
// 0xFFF8-0xFFFF, 0x0FFFFFF8-0x0FFFFFFF, which other systems write as end of
// chain), and a cluster whose entry lies outside the FAT bytes. A chain that
// comes back to a cluster it passed is as long as the distinct clusters it
// holds, so ChainClusters with that count lists each of them once.
uint32_t ChainLength(uint32_t start, FatKind kind, FatBytes fat);
// Fills list with the first count clusters of the chain; returns the value
// that followed the last one (as GetFatEntry gives it). When the chain ends
// before count clusters, the rest of the list is set to 0 and 0 is returned.
int32_t ChainClusters(uint32_t start, FatKind kind, uint32_t* list, uint32_t count, FatBytes fat);
// Reads one FAT copy of the volume of item (its reservedSectors, fatSectors
// and drive) into buffer, which holds fatSectors x 512 bytes: the first
// copy, or the second when the first cannot be read whole. 1 or 2 for the
// copy read, 0 when neither could be.
unsigned ReadFatCopy(DiskAccess& access, const DiskItem& item, uint8_t* buffer);

// The first bytes of a FAT that hold entries 0 to lastCluster and no whole
// entry after them: a chain walked in them ends at the volume's last
// cluster. The whole FAT when it holds fewer entries.
FatBytes FatBytesUpTo(FatBytes fat, FatKind kind, uint32_t lastCluster);
// Advances cluster past bad clusters (16- and 12-bit FATs).
void SkipBadClusters(FatBytes fat, uint32_t* cluster, FatKind kind);

}  // namespace quarnel
