// The page state shared by every page of the right pane: what the list shows
// now, the item behind it, the position within a dump, the bytes of the page
// and the records behind the rows of a directory page. One per program
// (Program::pages); every selection of a tree item replaces it.
//
// Who writes what:
// - the selection dispatcher (pages.h, SelectionChanged) resets PageMode,
//   PageItem, PageIndex and both step flags, then a page builder fills them;
// - the FAT page builder sets FatEntries (the copy shown), which the
//   cell-text request reads and every selection drops;
// - Previous, Next and Go to move PageIndex and reload PageBuffer;
// - the byte edit changes PageBuffer in place and records the step in Edits,
//   Undo and Redo step through them, Write Changes writes the page back,
//   Discard Changes reads it again;
// - the raw search sets PageIndex, PreviousAllowed, NextAllowed and the
//   sector in PageBuffer (kSectorSize bytes), then calls RefreshPageRows /
//   ShowPagePosition.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "item/disk_item.h"
#include "format/exfat.h"
#include "pages/edit_history.h"
#include "tree/tree_state.h"
#include "ui/commands.h"
#include "volume/fat_table.h"

namespace quarnel {

// What the list shows now (the values are the stored numbers).
enum PageModeValue : uint8_t {
    PageNone = 0,         // nothing, or a page no mode-dependent command acts on
    PageFat16 = 3,        // 16-bit FAT entries
    PageFat12 = 4,        // 12-bit FAT entries
    PageDirectory = 5,    // root directory or sub-directory
    PageCluster = 6,      // dump of one cluster of a file or directory
    PageSector = 7,       // dump of one sector
    PageRawSector = 8,    // a sector page while Raw Sector Dumping is on
    PageFat32 = 9,        // 32-bit FAT entries
    PageExfatFat = 31,    // an exFAT FAT: 32-bit entries, all 32 bits
    PageExfatDirectory = 34,  // an exFAT directory: one row per entry set
};

// True for the three dump modes, the only ones editing, Write Changes and the
// step commands act on.
inline bool IsDumpMode(uint8_t mode)
{
    return mode == PageCluster || mode == PageSector || mode == PageRawSector;
}

// A block of zero-filled bytes that is released and allocated whole. Large
// blocks come from calloc, so a FAT of many megabytes costs no clearing pass
// before the disk fills it.
class ZeroedBuffer {
public:
    ZeroedBuffer() = default;
    ZeroedBuffer(const ZeroedBuffer&) = delete;
    ZeroedBuffer& operator=(const ZeroedBuffer&) = delete;
    ~ZeroedBuffer() { release(); }

    // Releases the old block, then allocates `bytes` zero bytes. False (and
    // empty) when the memory cannot be had. Zero bytes gives an empty block.
    bool allocate(std::size_t bytes);
    void release();

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t& operator[](std::size_t i) { return data_[i]; }
    uint8_t operator[](std::size_t i) const { return data_[i]; }

private:
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// The record behind one row of a directory page, made from one 32-byte entry.
struct DirectoryRow {
    // The 8 name bytes, ".", the 3 extension bytes and a NUL: 12 characters,
    // trailing spaces kept; a deleted entry keeps its 0xE5 (or 0x05) byte.
    char name[13] = {};
    uint8_t attributes = 0;
    uint16_t writeTime = 0;
    uint16_t writeDate = 0;
    uint16_t creationDate = 0;
    uint16_t accessDate = 0;
    uint32_t startCluster = 0;  // with the high word on a 32-bit FAT volume
    uint32_t size = 0;
    // The long name: longNameLength bytes at longNameOffset of the page's
    // DirectoryLongNames (PageState::LongName gives it).
    uint32_t longNameOffset = 0;
    uint16_t longNameLength = 0;
    // The entry's index among the 32-byte entries of the page buffer.
    uint32_t entryIndex = 0;

    bool deleted() const
    {
        return static_cast<uint8_t>(name[0]) == 0xE5 || static_cast<uint8_t>(name[0]) == 0x05;
    }
};

struct PageState {
    // PageModeValue of the page shown; PageNone at start-up and after every
    // selection until a builder sets its own value.
    uint8_t PageMode = PageNone;
    // Copy of the DiskItem the page shows. On a raw sector page its
    // sectorCount reaches to the end of the volume.
    DiskItem PageItem{};
    // Sector pages: the sector shown is PageItem.relativeSector + PageIndex.
    // Cluster pages: the index into ClusterChain of the cluster shown.
    uint32_t PageIndex = 0;
    // Sectors one dump page shows: the volume's sectors per cluster on
    // cluster pages, 1 on sector pages.
    uint32_t PageSectorsPerCluster = 1;
    // The clusters of the file or directory of a cluster page, in chain order.
    std::vector<uint32_t> ClusterChain;
    // The disk data of the page: the sector (partition table, boot record,
    // sector pages), the cluster (cluster pages) or the whole directory
    // (directory pages). A FAT page leaves it as the selection sized it and
    // never writes it (its entries come from FatEntries).
    ZeroedBuffer PageBuffer;
    // FAT pages: the entries of the FAT copy shown, read in runs as its rows
    // are drawn (a bounded cache, however large the copy); empty otherwise.
    FatTable FatEntries;
    // Enable Previous (32772) and Next (32773).
    bool PreviousAllowed = false;
    bool NextAllowed = false;
    // One record per row of a directory page: the row data of row i is i.
    std::vector<DirectoryRow> DirectoryRows;
    // The long names of DirectoryRows, one after another.
    std::string DirectoryLongNames;
    // exFAT directory pages: the entry set behind row i, and whether each
    // set's name hash matches (by the volume's up-case table).
    std::vector<format::ExfatEntrySet> ExfatRows;
    std::vector<uint8_t> ExfatHashOk;
    // Set while the tree selection is cleared and restored: a selection
    // change then builds no page.
    bool SuppressSelection = false;
    // The last sector number the Goto dialog accepted.
    uint32_t GotoTarget = 0;
    // The 16 bytes of the row being edited.
    std::array<uint8_t, 16> EditRowBytes{};
    // The edits of the dump page shown that are not written yet; every
    // (re)load of the page and every write forgets them.
    EditHistory Edits;

    std::string_view LongName(const DirectoryRow& row) const
    {
        if (row.longNameOffset > DirectoryLongNames.size()) return {};
        return std::string_view(DirectoryLongNames).substr(row.longNameOffset, row.longNameLength);
    }
    // The record behind directory row `row`, null when there is none (or
    // the page is not a directory page).
    const DirectoryRow* DirectoryRowAt(std::size_t row) const
    {
        if (PageMode != PageDirectory || row >= DirectoryRows.size()) return nullptr;
        return &DirectoryRows[row];
    }

    // Releases the page buffer, the cluster chain and the directory records
    // (at close).
    void release();
};

// What the pages work on: the tree layer's state, the menu's check marks
// (the two display modes among them) and the page state.
struct PageCore : TreeCore {
    PageCore(ui::Port port, DriveTable drives);
    // Runs the close of disk access while the page state still exists (the
    // close releases the page buffer through DiskAccess::releasePageState).
    ~PageCore();
    CommandChecks checks;
    PageState pages;

    bool SectorClusterDumping() const { return checks.checked(kCmdSectorClusterDumping); }
    bool RawSectorDumping() const { return checks.checked(kCmdRawSectorDumping); }
};

}  // namespace quarnel
