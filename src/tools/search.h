// The raw disk search: a byte pattern (up to 16 hexadecimal byte values or a
// text string of up to 89 characters) looked for in the raw sectors of a
// logical disk from a starting byte to the volume's end (or, backward, down
// to the item's first sector), run as a job (tools/job.h). It gets a request
// (a copy of the page's item, the drive access it reads through), reports
// its progress chunk by chunk and honours a stop at the next chunk, and
// returns what it found; it knows no dialog and no program state. The
// dialog that drives it is tools/search_dialog.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "item/disk_item.h"
#include "tools/job.h"
#include "tools/tool_state.h"

namespace quarnel {

// Sectors of one chunk and the sectors it searches: chunks overlap by one.
constexpr uint32_t kChunkSectors = 100;
constexpr uint32_t kChunkStep = 99;
constexpr std::size_t kMaxStringPattern = 89;

struct SearchRequest {
    DiskAccess* disk = nullptr;  // the drives read through
    DiskItem item{};             // the copy of the page's item
    uint64_t volumeEnd = 0;      // sectors of the volume that lie on the drive
    std::vector<uint8_t> pattern;
    // Where the search starts, in bytes from the volume's first sector: a
    // forward search finds the first occurrence that begins there or
    // after, a backward one the last that begins before it.
    uint64_t startByte = 0;
    bool backward = false;
    bool ignoreCase = false;  // ASCII letters in either case
    // Full chunks one read may cover (see SearchState).
    uint32_t chunksPerRead = 32;
    uint32_t slowChunksPerRead = 1;
    // When set, every occurrence is handed to it (on the search's thread)
    // and the search goes on while it returns true.
    std::function<bool(uint64_t sector, uint32_t byte)> everyHit;
    // The readers' buffers (SearchBufferBytes), allocated by the owner and
    // let go by the search when it ends.
    PageAlignedBuffer buffer;

    // The sector the search starts in: for a backward search, the one that
    // holds the last byte an occurrence may begin at.
    uint64_t startSector() const { return backward ? (startByte - 1) / kSectorSize : startByte / kSectorSize; }
    // The progress's range: the sectors from there to the end (backward:
    // down to the item's first).
    uint64_t progressRange() const
    {
        return backward ? startSector() - item.relativeSector + 1 : volumeEnd - startSector();
    }
};

struct SearchResult {
    bool stopped = false;  // a stop was asked for before the search ended
    bool found = false;    // the occurrence (not with everyHit)
    uint64_t sector = 0;   // counted from the volume's first
    uint32_t byte = 0;
    std::array<uint8_t, kSectorSize> data{};  // the sector that holds it
    uint64_t hitCount = 0;  // the occurrences everyHit was handed
    // The first sector of each chunk whose read failed (at most
    // SearchState::kMaxUnreadable), and how many failed in all.
    std::vector<uint32_t> unreadableChunks;
    uint64_t unreadableCount = 0;
};

// The sectors of the item's volume from its first one that lie on the
// drive: the boot record's total, cut at the drive's end.
uint64_t VolumeEndOnDrive(DiskAccess& disk, const DiskItem& item);
// The bytes the search's buffer takes for this request.
std::size_t SearchBufferBytes(DiskAccess& disk, const SearchRequest& request);

// The search itself, on the job's thread. Progress: position() in sectors
// of progressRange() after each chunk, with line() its SearchProgressText,
// and status("Wait....") before each long read.
SearchResult RunSearch(SearchRequest& request, std::stop_token stop, JobProgress& progress);

// "%lu of %lu, %u%% Completed" for a chunk at pos of a volume whose last
// sector is last; 100% on a volume of one sector.
std::string SearchProgressText(uint64_t pos, uint64_t last);

}  // namespace quarnel
