// Helpers the page builders share; not part of the pages' interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "format/bytes.h"
#include "pages/pages.h"
#include "tree/fat.h"

namespace quarnel::pages_detail {

void SetMessage(PageCore& program, std::string_view text);
void SetInfo(PageCore& program, std::string_view text);

// "Current Sector Number: %lu".
std::string SectorNumberText(uint32_t sector);
// "Current Cluster Number: 0x%08X, Current Sector Number: %lu".
std::string ClusterNumberText(uint32_t cluster, uint32_t sector);

// Replaces the page buffer by `bytes` zero bytes. A request of more than one
// sector must fit in the drive it is read from (FitsDrive): a size taken
// from a damaged disk never becomes a buffer larger than the disk. False
// when refused or when the memory cannot be had (the page buffer is empty
// then).
bool AllocatePageBuffer(PageCore& program, uint64_t bytes, uint16_t drive);

// Reads the FAT of the volume of a DirEntry item into the page buffer
// (fatSectors x kSectorSize bytes) with ReadFatCopy: its first copy, or the
// second when the first cannot be read. Returns the entries of the volume's
// clusters only, so that a chain walked in them ends at the volume's last
// cluster and never leads into the sectors after the volume. nullopt after "Fatal Error!  Not able
// to allocate a buffer!" or "FAT not accessible!".
std::optional<FatBytes> LoadPageFat(PageCore& program, const DiskItem& item);

// Sector 0 of an item of kind HardDisk, ExtendedPartition or BootRecord,
// read into kSectorSize bytes with ReadItemDirect. On the device back-end a
// floppy that gave nothing gets one fresh handle and a second read.
enum class DirectRead { Ok, Failed, NoVolume };
DirectRead ReadSectorZero(PageCore& program, const DiskItem& item, uint8_t* buffer);

// The columns of the dump pages; column 0 is `offsetWidth` pixels wide.
void AddDumpColumns(PageCore& program, int offsetWidth);
// Rows 0 .. count-1, each carrying its number.
void AddNumberedRows(PageCore& program, uint64_t count);

// A dump page shows 16 bytes a row, so a sector fills this many rows.
constexpr unsigned kDumpRowBytes = 16;
constexpr unsigned kDumpRowsPerSector = kSectorSize / kDumpRowBytes;

// Appends a disk byte as it is (one character of ISO-8859-1); a zero byte
// appends nothing.
void AppendDiskChar(std::string& out, uint8_t byte);
// Appends "%02X" / "%08X".
void AppendHex2(std::string& out, uint8_t value);
void AppendHex8(std::string& out, uint32_t value);

}  // namespace quarnel::pages_detail
