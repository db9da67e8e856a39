// The state of the worker tools (raw search, floppy copy): one per program,
// kept and changed on the user-interface thread alone. Each tool's job runs
// on the runner's thread over a snapshot of what it needs; its result comes
// back to these fields in the job's completion, on the user-interface
// thread.
#pragma once

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "item/disk_item.h"
#include "tools/job.h"

namespace quarnel {

// Zeroed memory that starts on a page boundary, mapped and touched when it is
// allocated. The kernel copies a read into a page-aligned buffer at its full
// speed; into one that starts a few bytes past a page boundary, as a large
// std::vector's data does, several times slower.
class PageAlignedBuffer {
public:
    PageAlignedBuffer() = default;
    PageAlignedBuffer(const PageAlignedBuffer&) = delete;
    PageAlignedBuffer& operator=(const PageAlignedBuffer&) = delete;
    PageAlignedBuffer(PageAlignedBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
    {
    }
    PageAlignedBuffer& operator=(PageAlignedBuffer&& other) noexcept
    {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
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
        mapped_ += bytes;
    }
    void release()
    {
        if (data_) {
            ::munmap(data_, size_);
            mapped_ -= size_;
        }
        data_ = nullptr;
        size_ = 0;
    }
    uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The bytes all such buffers of the process hold now: 0 once every
    // search has ended and let its buffers go.
    static std::size_t bytesMapped() { return mapped_.load(); }

private:
    static inline std::atomic<std::size_t> mapped_{0};
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

struct SearchState {
    // The bytes searched for in the last search: 1-16 from the byte fields
    // or 1-89 of the string.
    std::vector<uint8_t> SearchPattern;
    // Which radio button was checked when it started.
    bool hexadecimal = true;
    // When set, every occurrence is handed to it in the search's order
    // (sector counted from the volume's first, byte in it), on the search's
    // thread, and the search goes on until it returns false; none of them
    // is shown on the page.
    std::function<bool(uint64_t sector, uint32_t byte)> everyHit;

    // Full chunks of 100 sectors that one read may cover (consecutive chunks
    // overlap by one sector, so a read of n chunks is 99 x n + 1 sectors).
    // On a hard disk through the device back-end: at most chunksPerRead,
    // fewer while reads take long. On a floppy or through the BIOS back-end,
    // whose reads are slow: slowChunksPerRead, and the next read waits until
    // the scan has shown the last. A failed read falls back to one read per
    // chunk.
    uint32_t chunksPerRead = 32;
    uint32_t slowChunksPerRead = 1;

    // The outcome of the last search, set by its completion.
    // The first sector of each chunk whose read failed (at most
    // kMaxUnreadable of them), and how many failed in all.
    static constexpr std::size_t kMaxUnreadable = 1000;
    std::vector<uint32_t> unreadableChunks;
    uint64_t unreadableCount = 0;
    uint64_t hitCount = 0;  // the occurrences everyHit was handed
    bool stopped = false;   // ended by a stop
    // The sector and byte of the hit.
    bool found = false;
    uint32_t foundSector = 0;
    uint32_t foundByte = 0;
    uint32_t foundLength = 0;  // the pattern's bytes from there

    JobRunner job;
};

struct CopyState {
    int drive = 0;                    // d: the position of the chosen combo entry
    std::vector<uint8_t> bootSector;  // the source's boot sector (1000 bytes, 512 used)
    uint16_t sectorsPerTrack = 0;     // T, at byte 24
    uint16_t heads = 0;               // H, at byte 26
    uint16_t totalSectors = 0;        // Z, at byte 19
    uint32_t cylinders = 0;           // M = Z / (H x T)
    uint64_t sourceBytes = 0;         // size of the source disk (for new target images)
    bool verify = false;
    // Target disks written in full by the last copy.
    unsigned targetsWritten = 0;
    // Set when a track step failed in the last copy.
    bool failed = false;

    JobRunner job;
};

struct ToolState {
    ToolState() = default;
    ToolState(const ToolState&) = delete;
    ToolState& operator=(const ToolState&) = delete;
    // Stops a job still running and waits for its thread (its runner's).
    ~ToolState() = default;

    SearchState search;
    CopyState copy;
    // Set by the window: a refusal that names Windows because of the
    // back-end chosen carries a line on what to do here. quarnel-cli prints
    // its own hint and leaves it off.
    bool backEndAdvice = false;
};

}  // namespace quarnel
