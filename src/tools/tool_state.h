// The state of the worker tools (raw search, floppy copy): one per program.
// The running and stop flags are read and written by the user-interface
// thread and the tool's worker without a lock, so they are atomics; every
// other field is set on the user-interface thread before the worker starts
// and left alone by it until the worker has cleared its running flag.
#pragma once

#include <sys/mman.h>

#include <atomic>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

#include "item/disk_item.h"

namespace quarnel {

namespace ui {
class ToolDialog;
}

// Zeroed memory that starts on a page boundary, mapped and touched when it is
// allocated. The kernel copies a read into a page-aligned buffer at its full
// speed; into one that starts a few bytes past a page boundary, as a large
// std::vector's data does, several times slower.
class PageAlignedBuffer {
public:
    PageAlignedBuffer() = default;
    PageAlignedBuffer(const PageAlignedBuffer&) = delete;
    PageAlignedBuffer& operator=(const PageAlignedBuffer&) = delete;
    ~PageAlignedBuffer() { release(); }
    // Throws std::bad_alloc when the memory cannot be had.
    void allocate(std::size_t bytes)
    {
        release();
        if (bytes == 0) return;
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<uint8_t*>(p);
        size_ = bytes;
    }
    void release()
    {
        if (data_) ::munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }
    uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

struct SearchState {
    // The bytes searched for: 1-16 from the byte fields or 1-89 of the string.
    std::vector<uint8_t> SearchPattern;
    // The sector the search starts at (a), counted from the volume's first.
    uint32_t startingSector = 0;
    // The buffers of the reads held for the scan: allocated by Search,
    // released by the worker.
    PageAlignedBuffer SearchBuffer;
    std::atomic<bool> SearchRunning{false};
    std::atomic<bool> StopRequested{false};

    // The worker's inputs, taken when Search is pressed.
    DiskItem item{};             // the copy of PageItem
    uint64_t volumeEnd = 0;      // sectors of the volume that lie on the drive
    bool hexadecimal = true;     // which radio button was checked
    ui::ToolDialog* dialog = nullptr;
    // Where the search starts, in bytes from the volume's first sector: a
    // forward search finds the first occurrence that begins there or
    // after, a backward one the last that begins before it. Search starts
    // forward at the starting sector's first byte and backward after its
    // last; Find Next one byte after the last hit, or at the hit backward.
    uint64_t startByte = 0;
    bool backward = false;
    bool ignoreCase = false;  // the text search with ASCII letters in either case
    // When set, every occurrence is handed to it in the search's order
    // (sector counted from the volume's first, byte in it) and the search
    // goes on until it returns false; none of them is shown on the page.
    std::function<bool(uint64_t sector, uint32_t byte)> everyHit;
    uint64_t hitCount = 0;  // the occurrences everyHit was handed

    // Full chunks of 100 sectors that one read may cover (consecutive chunks
    // overlap by one sector, so a read of n chunks is 99 x n + 1 sectors).
    // On a hard disk through the device back-end: at most chunksPerRead,
    // fewer while reads take long. On a floppy or through the BIOS back-end,
    // whose reads are slow: slowChunksPerRead, and the next read waits until
    // the scan has shown the last. A failed read falls back to one read per
    // chunk.
    uint32_t chunksPerRead = 32;
    uint32_t slowChunksPerRead = 1;

    // The first sector of each chunk whose read failed in the last search
    // (at most kMaxUnreadable of them), and how many failed in all.
    static constexpr std::size_t kMaxUnreadable = 1000;
    std::vector<uint32_t> unreadableChunks;
    uint64_t unreadableCount = 0;
    // The outcome of the last search: the sector and byte of the hit.
    bool found = false;
    uint32_t foundSector = 0;
    uint32_t foundByte = 0;
    uint32_t foundLength = 0;  // the pattern's bytes from there

    std::thread worker;
};

struct CopyState {
    int drive = 0;                    // d: the position of the chosen combo entry
    std::vector<uint8_t> bootSector;  // the source's boot sector (1000 bytes, 512 used)
    uint16_t sectorsPerTrack = 0;     // T, at byte 24
    uint16_t heads = 0;               // H, at byte 26
    uint16_t totalSectors = 0;        // Z, at byte 19
    uint32_t cylinders = 0;           // M = Z / (H x T)
    uint64_t sourceBytes = 0;         // size of the source disk (for new target images)
    std::vector<uint8_t> image;       // the whole source disk
    bool verify = false;
    std::atomic<bool> CopyRunning{false};
    std::atomic<bool> CopyStopRequested{false};
    ui::ToolDialog* dialog = nullptr;
    // Target disks written in full by the last copy.
    unsigned targetsWritten = 0;
    // Set when a track step failed in the last copy.
    bool failed = false;

    std::thread worker;
};

struct ToolState {
    ToolState() = default;
    ToolState(const ToolState&) = delete;
    ToolState& operator=(const ToolState&) = delete;
    // Waits for a worker that is still running.
    ~ToolState();

    SearchState search;
    CopyState copy;
    // Set by the window: a refusal that names Windows because of the
    // back-end chosen carries a line on what to do here. quarnel-cli prints
    // its own hint and leaves it off.
    bool backEndAdvice = false;
};

}  // namespace quarnel
