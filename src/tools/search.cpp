#include "tools/search.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "disk/device.h"
#include "tools/find_pattern.h"

namespace quarnel {

namespace {

// One chunk of 100 sectors.
constexpr std::size_t kChunkBytes = std::size_t(kChunkSectors) * kSectorSize;

// How the reads of a search are laid out.
struct ReadPlan {
    // A floppy, or the BIOS back-end: one read at a time, each of
    // slowChunksPerRead chunks, and the next only once the scan has asked
    // for it.
    bool slow = false;
    uint32_t chunksPerRead = 1;  // the most full chunks one read covers
    // Threads that read and scan at once; 1: the search's own thread alone.
    unsigned readers = 1;
    std::size_t bufferBytes = 0;  // one reader's buffer
};

// Readers on a drive whose reads may run at once: an image file or a block
// device on the device back-end. Several streams of reads keep a disk
// busier than one and copy from the page cache faster than one processor
// can, and each reader scans what it has just read while that is still in
// its processor's cache.
constexpr unsigned kParallelReaders = 3;
// The runs read and scanned ahead of the progress the search has shown, at
// most: enough that a reader seldom waits for the progress, which runs on a
// thread of its own and may be put off for a while on a busy machine; 24
// runs of 32 chunks are 39 MB.
constexpr unsigned kRunsAhead = 8 * kParallelReaders;
// A read on a fast drive is kept to about this long, so that a stop never
// waits much longer for the readers, however slow the drive turns out to be.
constexpr auto kReadBudget = std::chrono::milliseconds(20);

ReadPlan PlanReads(DiskAccess& disk, const SearchRequest& s)
{
    const DiskItem& item = s.item;
    ReadPlan plan;
    plan.slow = disk.Win9xBackEnd != 0 || item.drive < 0x80;
    plan.chunksPerRead = std::max(1u, plan.slow ? s.slowChunksPerRead : s.chunksPerRead);
    if (!plan.slow && dynamic_cast<FileDevice*>(disk.deviceOf(item.drive)))
        plan.readers = kParallelReaders;
    // A run of n chunks is 99 n + 1 sectors, in whole pages.
    std::size_t bytes = std::max(kChunkBytes, (std::size_t(kChunkStep) * plan.chunksPerRead + 1) * kSectorSize);
    plan.bufferBytes = (bytes + 4095) / 4096 * 4096;
    return plan;
}

// Sectors taken for one read: a run of `chunks` full chunks from pos, or the
// volume's last chunk of `sectors` (< 100) sectors.
struct Claim {
    uint64_t index = 0;  // runs in order, from 0
    uint64_t pos = 0;
    uint32_t chunks = 0;
    uint32_t sectors = 0;
    bool last = false;
};

// An occurrence a reader has found: its chunk in the claim, its offset
// there, and the sector that holds it.
struct Found {
    int64_t chunk = -1;
    std::ptrdiff_t offset = 0;
    std::array<uint8_t, kSectorSize> sector{};
};

// What the scan of a claim found, chunk by chunk, until it is shown.
struct Result {
    uint64_t pos = 0;
    uint32_t ready = 0;      // chunks scanned so far
    bool complete = false;   // no more of them will come
    bool last = false;
    Found hit;               // set once, with the last chunk it makes ready
    std::vector<uint8_t> unreadable;  // per chunk: its own read failed
};

class SearchRun {
public:
    SearchRun(SearchRequest& request, std::stop_token stop, JobProgress& progress)
        : disk_(*request.disk), s_(request), stop_(std::move(stop)), progress_(progress), item_(s_.item),
          end_(s_.volumeEnd), pattern_(s_.pattern.data()), k_(s_.pattern.size()),
          startingSector_(s_.startSector()), range_(s_.progressRange()), plan_(PlanReads(disk_, s_)),
          skip_(static_cast<std::size_t>(s_.startByte % kSectorSize)),
          find_(s_.ignoreCase ? FindPatternIgnoreCase : FindPattern)
    {
    }
    SearchResult run();

private:
    // ---- the reads ----
    bool read(uint64_t pos, uint32_t n, uint8_t* buffer)
    {
        DiskItem copy = item_;
        copy.relativeSector = static_cast<uint32_t>(pos);
        copy.sectorCount = n;
        return ReadSectors(disk_, copy, buffer) != 0;
    }
    // A run of n sectors from pos read in one go, for speed, without going
    // over it sector by sector when it fails: that is left to the reads of
    // its chunks, which notice a stop between them. The number of sectors
    // from the run's start known to have been read (n: all of them).
    uint32_t readRun(uint64_t pos, uint32_t n, uint8_t* buffer)
    {
        if (disk_.Win9xBackEnd) {
            // The BIOS transfer goes track by track and gives up at the first
            // track it cannot read, after trying that track's sectors alone;
            // how far it came is not told.
            return read(pos, n, buffer) ? n : 0;
        }
        progress_.status("Wait....");
        BlockDevice* dev = disk_.deviceOf(item_.drive);
        if (!dev) return 0;
        return static_cast<uint32_t>(dev->read(uint64_t(item_.baseLba) + pos, n, buffer) / kSectorSize);
    }
    // One chunk as the search defines it: the buffer cleared, n sectors read
    // from pos; true when the read succeeded.
    bool chunk(uint8_t* buffer, uint64_t pos, uint32_t n)
    {
        std::memset(buffer, 0, kChunkBytes);
        return read(pos, n, buffer);
    }
    bool over() const { return stop_.stop_requested() || over_; }
    bool claim(Claim* c);
    void adapt(uint32_t chunks, std::chrono::steady_clock::duration took);
    template <typename Publish>
    void readAndScan(const Claim& c, uint8_t* buffer, Result& r, Publish publish);
    void reader(uint8_t* buffer);

    // ---- the progress, in order ----
    bool show(const Result& r, uint32_t j, int64_t hitChunk);
    void noteUnreadable(uint64_t pos)
    {
        if (result_.unreadableChunks.size() < SearchState::kMaxUnreadable)
            result_.unreadableChunks.push_back(static_cast<uint32_t>(pos));
        ++result_.unreadableCount;
    }
    // A chunk at pos without an occurrence.
    void progress(uint64_t pos)
    {
        ++chunksDone_;
        progress_.position(static_cast<int64_t>(std::min(chunksDone_ * kChunkStep, range_)));
        progress_.line(SearchProgressText(pos, end_ - 1));
    }
    void searchAlone();
    void searchWithReaders();
    void searchWalk();

    DiskAccess& disk_;
    SearchRequest& s_;
    const std::stop_token stop_;
    JobProgress& progress_;
    const DiskItem item_;
    const uint64_t end_;
    const uint8_t* pattern_;
    const std::size_t k_;
    const uint64_t startingSector_;
    const uint64_t range_;
    const ReadPlan plan_;
    // The bytes of the starting sector before the first one a forward
    // search may find an occurrence at.
    const std::size_t skip_;
    std::ptrdiff_t (*const find_)(const uint8_t*, std::size_t, const uint8_t*, std::size_t);

    // Shared by the readers and the progress, under m_.
    std::mutex m_;
    std::condition_variable readersCv_, progressCv_;
    uint64_t readPos_ = startingSector_;  // the next sector to claim
    // The chunks a run reads: a fast drive starts with one and takes more
    // while its reads stay well inside the budget; a slow one reads as it
    // is set to.
    uint32_t chunksNow_ = plan_.slow ? plan_.chunksPerRead : 1;
    uint64_t claimed_ = 0;   // claims made
    uint64_t shown_ = 0;     // claims whose chunks have all been shown
    bool claimsEnded_ = false;  // the last chunk is claimed, or a hit found
    unsigned readersLeft_ = 0;
    std::atomic<bool> over_{false};  // the search has ended: nothing more is read
    std::vector<Result> results_;

    // The progress's own.
    SearchResult result_;
    uint64_t chunksDone_ = 0;
    bool found_ = false;
    uint64_t sector_ = 0;
    uint32_t byte_ = 0;
    std::array<uint8_t, kSectorSize> data_{};
};

// The next run to read, in order, under m_; false when there is none: the
// search is over, stopped, at its last chunk or past a hit.
bool SearchRun::claim(Claim* c)
{
    if (claimsEnded_ || over()) return false;
    c->index = claimed_++;
    c->pos = readPos_;
    const uint64_t remaining = end_ - readPos_;
    if (remaining < kChunkSectors) {
        // The last chunk: every sector read is searched, and a pattern
        // running past the volume's end meets the zeros after it.
        c->chunks = 1;
        c->sectors = static_cast<uint32_t>(remaining);
        c->last = true;
        claimsEnded_ = true;
        return true;
    }
    // Full chunks of 100 sectors overlap by one, so w of them lie in one
    // run of 99 w + 1 sectors and are read at once; each occurrence a chunk
    // would find is found at the same place in the run.
    const uint64_t full = (remaining - kChunkSectors) / kChunkStep + 1;
    c->chunks = static_cast<uint32_t>(std::min<uint64_t>(chunksNow_, full));
    c->sectors = kChunkStep * c->chunks + 1;
    c->last = false;
    readPos_ += uint64_t(kChunkStep) * c->chunks;
    return true;
}

// A run of `chunks` read whole in `took`, under m_.
void SearchRun::adapt(uint32_t chunks, std::chrono::steady_clock::duration took)
{
    if (plan_.slow) return;
    if (took > kReadBudget && chunksNow_ > 1) chunksNow_ /= 2;
    else if (took * 4 < kReadBudget && chunks == chunksNow_) chunksNow_ = std::min(plan_.chunksPerRead, chunksNow_ * 2);
}

// Reads the claim's sectors into buffer and scans its chunks in order,
// noting in r which of them could not be read, and calls publish(ready,
// complete, found) as they are scanned; stops at an occurrence.
template <typename Publish>
void SearchRun::readAndScan(const Claim& c, uint8_t* buffer, Result& r, Publish publish)
{
    Found found;
    auto scanned = [&](uint32_t j, const uint8_t* data, std::size_t scanBytes) {
        const std::size_t skip = c.index == 0 && j == 0 ? skip_ : 0;
        std::ptrdiff_t p = find_(data + skip, scanBytes - skip, pattern_, k_);
        if (p < 0) return false;
        p += static_cast<std::ptrdiff_t>(skip);
        found.chunk = int64_t(j);
        found.offset = p;
        std::memcpy(found.sector.data(), data + uint64_t(p) / kSectorSize * kSectorSize, kSectorSize);
        return true;
    };
    if (c.last) {
        r.unreadable[0] = !chunk(buffer, c.pos, c.sectors);
        scanned(0, buffer, std::size_t(c.sectors) * kSectorSize);
        publish(1, true, found);
        return;
    }
    uint32_t whole = 0;
    if (c.chunks > 1 || !disk_.Win9xBackEnd) {
        const auto t0 = std::chrono::steady_clock::now();
        const uint32_t got = readRun(c.pos, c.sectors, buffer);
        const auto took = std::chrono::steady_clock::now() - t0;
        // The chunks that lie wholly in what the run read are scanned there.
        whole = got >= kChunkSectors ? std::min(c.chunks, (got - 1) / kChunkStep) : 0;
        if (whole == c.chunks) {
            std::lock_guard lock(m_);
            adapt(c.chunks, took);
        }
        for (uint32_t j = 0; j < whole; ++j) {
            const uint8_t* data = buffer + std::size_t(kChunkStep) * j * kSectorSize;
            if (scanned(j, data, std::size_t(kChunkStep) * kSectorSize)) {
                publish(j + 1, true, found);
                return;
            }
        }
        if (whole == c.chunks) {
            publish(whole, true, found);
            return;
        }
        if (whole) publish(whole, false, found);
    }
    // The rest chunk by chunk, each scanned as its own read left it, and
    // none of them read once a stop has been asked for.
    for (uint32_t j = whole; j < c.chunks; ++j) {
        if (over()) {
            publish(j, true, found);
            return;
        }
        r.unreadable[j] = !chunk(buffer, c.pos + uint64_t(kChunkStep) * j, kChunkSectors);
        bool hit = scanned(j, buffer, std::size_t(kChunkStep) * kSectorSize);
        publish(j + 1, hit || j + 1 == c.chunks, found);
        if (hit) return;
    }
}

// Shows chunk j of r, whose occurrence (if any) is in chunk hitChunk: a
// stop is looked for before it, the progress moved after it. False when the
// search is over.
bool SearchRun::show(const Result& r, uint32_t j, int64_t hitChunk)
{
    if (stop_.stop_requested()) return false;
    const uint64_t pos = r.pos + uint64_t(kChunkStep) * j;
    if (r.unreadable[j]) noteUnreadable(pos);
    if (hitChunk == int64_t(j)) {
        found_ = true;
        sector_ = pos + uint64_t(r.hit.offset) / kSectorSize;
        byte_ = static_cast<uint32_t>(uint64_t(r.hit.offset) % kSectorSize);
        data_ = r.hit.sector;
        return false;
    }
    progress(pos);
    return !r.last || j + 1 < r.ready;
}

// One read at a time on this thread: each run is read, scanned and shown
// before the next is read.
void SearchRun::searchAlone()
{
    Result r;
    uint8_t* buffer = s_.buffer.data();
    for (;;) {
        Claim c;
        if (!claim(&c)) return;
        r = Result{};
        r.pos = c.pos;
        r.last = c.last;
        r.unreadable.assign(c.chunks, 0);
        uint32_t shown = 0;
        bool more = true;
        readAndScan(c, buffer, r, [&](uint32_t ready, bool, const Found& found) {
            r.ready = ready;
            r.hit = found;
            for (; more && shown < ready; ++shown) more = show(r, shown, r.hit.chunk);
            if (!more) over_ = true;
        });
        if (!more || c.last) return;
    }
}

// A reader's thread: claims the runs in turn, at most kRunsAhead ahead of
// what has been shown, reads and scans each into its result.
void SearchRun::reader(uint8_t* buffer)
{
    for (;;) {
        Claim c;
        Result* r = nullptr;
        {
            std::unique_lock lock(m_);
            if (!(over() || claimsEnded_ || claimed_ < shown_ + kRunsAhead)) {
                progressCv_.notify_one();
                readersCv_.wait(lock, [&] { return over() || claimsEnded_ || claimed_ < shown_ + kRunsAhead; });
            }
            if (!claim(&c)) break;
            r = &results_[c.index % kRunsAhead];
            *r = Result{};
            r->pos = c.pos;
            r->last = c.last;
            r->unreadable.assign(c.chunks, 0);
        }
        readAndScan(c, buffer, *r, [&](uint32_t ready, bool complete, const Found& found) {
            {
                std::lock_guard lock(m_);
                r->ready = ready;
                r->complete = complete;
                if (found.chunk >= 0) {
                    r->hit = found;
                    // Nothing past an occurrence needs reading.
                    claimsEnded_ = true;
                }
            }
            progressCv_.notify_one();
        });
    }
    {
        std::lock_guard lock(m_);
        --readersLeft_;
    }
    progressCv_.notify_one();
}

// Readers on threads of their own; this thread shows their results in
// order, chunk by chunk.
void SearchRun::searchWithReaders()
{
    results_.resize(kRunsAhead);
    readersLeft_ = plan_.readers;
    // The readers' runs, interleaved, look less sequential to the kernel
    // than they are: told so, it reads twice as far ahead of them (out of
    // the page cache a third less time on a 2 GiB image).
    if (BlockDevice* dev = disk_.deviceOf(item_.drive))
        dev->adviseSequential(uint64_t(item_.baseLba) + readPos_, end_ - readPos_);
    std::vector<std::thread> readers;
    for (unsigned i = 0; i < plan_.readers; ++i)
        readers.emplace_back([this, i] { reader(s_.buffer.data() + i * plan_.bufferBytes); });
    for (uint64_t n = 0;; ++n) {
        Result& r = results_[n % kRunsAhead];
        uint32_t j = 0;
        bool more = true;
        for (;;) {
            uint32_t ready;
            bool complete;
            int64_t hitChunk;
            {
                std::unique_lock lock(m_);
                progressCv_.wait(lock, [&] {
                    return (n < claimed_ && (r.ready > j || r.complete)) || (n >= claimed_ && readersLeft_ == 0);
                });
                if (n >= claimed_) {
                    more = false;  // stopped before this run was claimed
                    break;
                }
                ready = r.ready;
                complete = r.complete;
                hitChunk = r.hit.chunk;
            }
            for (; more && j < ready; ++j) more = show(r, j, hitChunk);
            if (!more || (complete && j >= ready)) break;
        }
        if (!more || r.last) break;
        {
            std::lock_guard lock(m_);
            shown_ = n + 1;
        }
        readersCv_.notify_all();
    }
    over_ = true;
    readersCv_.notify_all();
    for (std::thread& t : readers) t.join();
}

// Chunk by chunk on this thread, in either direction: the backward search,
// and the search that hands every occurrence on. Each chunk of up to 99
// sectors of starting places is read with the sector after it, so that an
// occurrence running into that sector is found; past the volume's end the
// bytes are zeros, as in the forward search's last chunk.
void SearchRun::searchWalk()
{
    uint8_t* buffer = s_.buffer.data();
    const uint64_t first = item_.relativeSector;
    std::vector<std::ptrdiff_t> hits;
    auto scan = [&](const uint8_t* data, std::size_t from, std::size_t to) {
        hits.clear();
        while (from < to) {
            std::ptrdiff_t p = find_(data + from, to - from, pattern_, k_);
            if (p < 0) break;
            hits.push_back(static_cast<std::ptrdiff_t>(from) + p);
            from += static_cast<std::size_t>(p) + 1;
        }
    };
    // Hands on (or keeps) the occurrence at byte p of the chunk at pos;
    // false when the search ends there.
    auto hit = [&](uint64_t pos, std::ptrdiff_t p) {
        const uint64_t sector = pos + uint64_t(p) / kSectorSize;
        const uint32_t byte = static_cast<uint32_t>(uint64_t(p) % kSectorSize);
        if (s_.everyHit) {
            ++result_.hitCount;
            return s_.everyHit(sector, byte);
        }
        found_ = true;
        sector_ = sector;
        byte_ = byte;
        std::memcpy(data_.data(), buffer + uint64_t(p) / kSectorSize * kSectorSize, kSectorSize);
        return false;
    };
    if (!s_.backward) {
        for (uint64_t pos = startingSector_; pos < end_; pos += kChunkStep) {
            if (stop_.stop_requested()) return;
            const uint64_t n = std::min<uint64_t>(kChunkSectors, end_ - pos);
            if (!chunk(buffer, pos, static_cast<uint32_t>(n))) noteUnreadable(pos);
            const bool last = n < kChunkSectors;
            scan(buffer, pos == startingSector_ ? skip_ : 0,
                 std::size_t(last ? n : kChunkStep) * kSectorSize);
            for (std::ptrdiff_t p : hits)
                if (!hit(pos, p)) return;
            progress(pos);
            if (last) return;
        }
        return;
    }
    // Backward: the chunks from the starting place down to the volume's
    // first sector, each scanned for the occurrences that begin before
    // the limit, the last of them first.
    uint64_t limit = s_.startByte;  // bytes from sector 0 of the volume's count
    while (limit > first * kSectorSize) {
        if (stop_.stop_requested()) return;
        const uint64_t hi = (limit + kSectorSize - 1) / kSectorSize;  // sectors below hi hold starts
        const uint64_t lo = hi - std::min<uint64_t>(kChunkStep, hi - first);
        const uint64_t n = std::min<uint64_t>(hi + 1, end_) - lo;
        if (!chunk(buffer, lo, static_cast<uint32_t>(n))) noteUnreadable(lo);
        scan(buffer, 0, static_cast<std::size_t>(limit - lo * kSectorSize));
        for (auto p = hits.rbegin(); p != hits.rend(); ++p)
            if (!hit(lo, *p)) return;
        progress(lo);
        limit = lo * kSectorSize;
    }
}

SearchResult SearchRun::run()
{
    if (s_.backward || s_.everyHit) searchWalk();
    else if (plan_.readers > 1) searchWithReaders();
    else searchAlone();

    result_.stopped = stop_.stop_requested();
    if (found_) {
        result_.found = true;
        result_.sector = sector_;
        result_.byte = byte_;
        result_.data = data_;
    }
    // The disk work is over: the buffers go at once, not with the request.
    s_.buffer.release();
    return std::move(result_);
}

}  // namespace

uint64_t VolumeEndOnDrive(DiskAccess& disk, const DiskItem& item)
{
    // A damaged total never has the search read (and "find" the fill of)
    // sectors that are not there.
    uint64_t end = item.totalSectors;
    if (BlockDevice* dev = disk.deviceOf(item.drive)) {
        uint64_t size = dev->sectorCount();
        end = std::min<uint64_t>(end, size > item.baseLba ? size - item.baseLba : 0);
    }
    return end;
}

std::size_t SearchBufferBytes(DiskAccess& disk, const SearchRequest& request)
{
    const ReadPlan plan = PlanReads(disk, request);
    return plan.bufferBytes * plan.readers;
}

SearchResult RunSearch(SearchRequest& request, std::stop_token stop, JobProgress& progress)
{
    return SearchRun(request, std::move(stop), progress).run();
}

std::string SearchProgressText(uint64_t pos, uint64_t last)
{
    unsigned percent = last == 0 ? 100u : static_cast<unsigned>(pos * 100 / last);
    char text[96];
    std::snprintf(text, sizeof text, "%llu of %llu, %u%% Completed", static_cast<unsigned long long>(pos),
                  static_cast<unsigned long long>(last), percent);
    return text;
}

}  // namespace quarnel
