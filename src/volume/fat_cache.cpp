/*
 * Serves a FAT in fixed runs of sectors, reading each on demand and dropping the least recently
 * used to stay within a budget. kept_ finds a run by index and ages_ orders the indexes, so both
 * change together under mutex_.
 */
#include "volume/fat_cache.h"

#include <algorithm>
#include <new>

namespace quarnel {

FatCache::FatCache(uint32_t sectors, ReadFatSectors read, uint64_t budgetBytes)
    : sectors_(sectors), read_(std::move(read)), budgetRuns_(std::max<uint64_t>(1, budgetBytes / kRunBytes))
{
}

std::shared_ptr<const FatCache::Run> FatCache::run(uint64_t index) const
{
    // Held during the read too, so threads wanting the same run do not read it twice.
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto found = kept_.find(index); found != kept_.end()) {
        ages_.splice(ages_.begin(), ages_, found->second.age);
        return found->second.run;
    }
    auto run = std::make_shared<Run>();
    const uint64_t first = index * kRunSectors;
    if (first < sectors_) {
        // The last run may be short: of 300 sectors, run 2 starts at 256 and holds 44.
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kRunSectors, sectors_ - first));
        try {
            run->bytes.resize(std::size_t(count) * 512);
            run->readable = read_(static_cast<uint32_t>(first), count, run->bytes.data());
        } catch (const std::bad_alloc&) {
            run->readable = false;
        }
        if (!run->readable) run->bytes.clear();
        ++runsRead_;
    }
    while (kept_.size() >= budgetRuns_ && !ages_.empty()) {
        kept_.erase(ages_.back());
        ages_.pop_back();
    }
    try {
        ages_.push_front(index);
        try {
            kept_.emplace(index, Kept{run, ages_.begin()});
        } catch (const std::bad_alloc&) {
            // Takes the index back out, so ages_ names no run that kept_ lacks.
            ages_.pop_front();
        }
    } catch (const std::bad_alloc&) {
        // No room to keep it: the caller uses it alone.
    }
    return run;
}

uint64_t FatCache::runsRead() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return runsRead_;
}

}  // namespace quarnel
