// Helpers the page builders share; not part of the pages' interface.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// after telling why: that the drive holds fewer sectors than the page
// reads, or noMemory (the page's own allocation message) when the memory
// cannot be had; the page buffer is empty then.
bool AllocatePageBuffer(PageCore& program, uint64_t bytes, uint16_t drive, const char* noMemory);

// The FAT of the volume of a DirEntry item, read in runs as the page asks
// (the volume the tree keeps for its directories, or one opened now): its
// first copy, or the second for a run the first cannot give. `fat` holds
// the entries of the volume's clusters only, so that a chain walked in it
// ends at the volume's last cluster and never leads into the sectors after
// the volume. nullopt after the message: a FAT larger than its drive (the
// page's size message, as AllocatePageBuffer tells it) or "FAT not
// accessible!".
struct PageFat {
    std::shared_ptr<const Volume> volume;
    FatTable fat;
};
std::optional<PageFat> LoadPageFat(PageCore& program, const DiskItem& item);

// Sector 0 of an item of kind HardDisk, ExtendedPartition or BootRecord,
// read into kSectorSize bytes with ReadItemDirect. On the device back-end a
// floppy that gave nothing gets one fresh handle and a second read.
enum class DirectRead { Ok, Failed, NoVolume };
DirectRead ReadSectorZero(PageCore& program, const DiskItem& item, uint8_t* buffer);

// Write Changes after its question: writes the dump page shown to where it
// was read from; true once written ("Changes written successfully!"),
// false after telling why not (or with nothing written on a page that is
// no dump).
bool WritePage(PageCore& program);

// The rows of a FAT32 boot record after the common ones: its 32-bit fields,
// the FSInfo sector's free count and next free cluster, and whether the
// backup boot sector equals sector 0 (the boot sector given). Nothing for a
// volume of another FAT kind.
void AddFat32BootRows(PageCore& program, const DiskItem& item, format::Bytes bootSector);

// The columns of the dump pages; column 0 is `offsetWidth` pixels wide.
void AddDumpColumns(PageCore& program, int offsetWidth);
// Rows 0 .. count-1, each carrying its number.
void AddNumberedRows(PageCore& program, uint64_t count);

// A dump page shows 16 bytes a row, so a sector fills this many rows.
constexpr unsigned kDumpRowBytes = 16;
constexpr unsigned kDumpRowsPerSector = kSectorSize / kDumpRowBytes;

// Appends a disk byte as it is (one character of ISO-8859-1: a dump's
// character cell is one byte, never part of a UTF-8 name); a zero byte
// appends nothing.
void AppendDiskChar(std::string& out, uint8_t byte);
// Appends "%02X" / "%08X". Inline: the page printer makes millions of them.
inline void AppendHex2(std::string& out, uint8_t value)
{
    static const char* const kHex = "0123456789ABCDEF";
    const char digits[2] = {kHex[value >> 4], kHex[value & 15]};
    out.append(digits, 2);
}

inline void AppendHex8(std::string& out, uint32_t value)
{
    // The eight nibbles spread one to a byte, most significant first in
    // memory, and turned into digits all at once: '0' + n, and 7 more for
    // the letters (n + 0x76 reaches bit 7 when n > 9).
    uint64_t v = value;
    v = ((v & 0xFFFF0000u) << 16) | (v & 0xFFFFu);
    v = ((v & 0x0000FF000000FF00ull) << 8) | (v & 0x000000FF000000FFull);
    v = ((v & 0x00F000F000F000F0ull) << 4) | (v & 0x000F000F000F000Full);
    const uint64_t letters = ((v + 0x7676767676767676ull) >> 7) & 0x0101010101010101ull;
    v += 0x3030303030303030ull + letters * 7;
    char digits[8];
    if constexpr (std::endian::native == std::endian::little) {
        v = __builtin_bswap64(v);
        std::memcpy(digits, &v, 8);  // one store, read back whole by append
    } else {
        for (int i = 0; i < 8; ++i) digits[i] = static_cast<char>(v >> (56 - 8 * i));
    }
    out.append(digits, 8);
}

}  // namespace quarnel::pages_detail
