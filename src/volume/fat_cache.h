// The FAT of an opened volume, held as a bounded cache of runs of FAT
// sectors read on demand: a command's memory does not grow with the volume
// (a FAT32 volume at its largest has a FAT of 1 GiB) and its time grows with
// what it reads, not with the FAT's size.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace quarnel {

// Reads `count` sectors of a FAT from its sector `first` (counted from the
// FAT's first sector) into out, from whichever copy can give them; false
// when none can.
using ReadFatSectors = std::function<bool(uint32_t first, uint32_t count, uint8_t* out)>;

class FatCache {
public:
    // One run of FAT sectors as read. A run that could not be read holds no
    // bytes; it is remembered as such, so a damaged FAT is not read again
    // for every entry asked of it.
    struct Run {
        std::vector<uint8_t> bytes;
        bool readable = false;
    };

    static constexpr uint32_t kRunSectors = 128;  // 64 KiB a run
    static constexpr uint64_t kRunBytes = uint64_t(kRunSectors) * 512;
    // Runs beyond this many bytes are dropped, least recently used first.
    static constexpr uint64_t kDefaultBudget = uint64_t(16) << 20;

    // A FAT of `sectors` sectors, read through `read`.
    FatCache(uint32_t sectors, ReadFatSectors read, uint64_t budgetBytes = kDefaultBudget);

    // The FAT's bytes (its sectors x 512).
    uint64_t bytes() const { return uint64_t(sectors_) * 512; }
    // The run that holds byte `at` of the FAT (index at / kRunBytes), read
    // now unless kept; never null. Safe from several threads at once; the
    // run stays valid for as long as the caller holds it, kept or not.
    std::shared_ptr<const Run> run(uint64_t index) const;
    // How many runs have been read from the disk (each read once until
    // dropped): what a test of the program's reads counts.
    uint64_t runsRead() const;

private:
    struct Kept {
        std::shared_ptr<const Run> run;
        std::list<uint64_t>::iterator age;
    };
    uint32_t sectors_;
    ReadFatSectors read_;
    uint64_t budgetRuns_;
    mutable std::mutex mutex_;
    mutable std::unordered_map<uint64_t, Kept> kept_;
    mutable std::list<uint64_t> ages_;  // most recently used first
    mutable uint64_t runsRead_ = 0;
};

}  // namespace quarnel
