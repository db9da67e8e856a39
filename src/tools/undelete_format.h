// Undelete's format sides. The flow (tools/undelete.cpp) is one: the entry,
// its clusters (the free run from its first cluster, FreeRunLength), the
// checks before any write, the writes, the messages. What differs between
// FAT (fat_undelete.cpp: the chain in every FAT copy) and exFAT
// (exfat_undelete.cpp: the allocation bitmap and its guard, the chain unless
// NoFatChain, the entry set's InUse bits and checksum) an UndeleteFormat
// says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/write_extent.h"
#include "tools/fat_write_plan.h"
#include "tools/program.h"

namespace quarnel {

// The clusters a deleted file gets back: `taken` of the `needed` its size
// wants, consecutively from `first`.
struct UndeleteRun {
    uint32_t first = 0;
    uint64_t needed = 0;
    uint64_t taken = 0;
};

// One transfer of Undelete, checked with all the others before the first.
struct UndeleteWrite {
    SectorRun run;          // the sectors written, from the volume's boot record
    SectorRun structure;    // the area of the volume they must lie in
    bool placed = true;     // the format's own check of where they lie
    std::string misplaced;  // told when they lie outside their area
    std::string what;       // what it writes, as a failure message names it
    std::string failure;    // told when it fails
    const uint8_t* bytes = nullptr;  // run.count sectors
    // A FAT copy's sectors: written from the plan (bytes is null), the
    // FAT's sectors from run.first - fatCopyStart on.
    const FatWritePlan* fat = nullptr;
    uint64_t fatCopyStart = 0;
};

class UndeleteFormat {
public:
    // Set: Undelete ends here with this result (false after a message).
    using Stop = std::optional<bool>;

    virtual ~UndeleteFormat() = default;
    // The row's entry, as the page holds it (nothing read).
    virtual Stop entry() = 0;
    // Once the drive takes writes: what the run is found in, read fresh (the
    // entry as it is on the disk, the FAT, the bitmap), and its guards.
    virtual Stop open() = 0;
    virtual uint32_t firstCluster() const = 0;
    virtual uint64_t clustersNeeded() const = 0;
    virtual uint32_t lastCluster() const = 0;
    // Set when the first cluster lies outside the volume.
    virtual Stop outside(uint32_t first) = 0;
    virtual bool occupied(uint32_t first) const = 0;
    virtual bool free(uint32_t c) const = 0;
    // The checks of the run before the question.
    virtual Stop check(const UndeleteRun& run) = 0;
    virtual bool confirm(const UndeleteRun& run) = 0;
    // The changes, made in memory, and the transfers that write them.
    virtual std::vector<UndeleteWrite> writes(const UndeleteRun& run) = 0;
    // Whether the writes after a failed one are still made.
    virtual bool writesOnAfterAFailure() const = 0;
    // After the writes, `written` of them whole (`whole`: all): what is
    // left to do and tell; false when it told a failure.
    virtual bool finish(const UndeleteRun& run, std::size_t written, bool whole) = 0;
    // At every end once the drive was asked whether it takes writes.
    virtual void ended() = 0;
};

// The sides for row rowIndex of the FAT / exFAT directory page shown.
std::unique_ptr<UndeleteFormat> FatUndelete(Program& program, std::size_t rowIndex);
std::unique_ptr<UndeleteFormat> ExfatUndelete(Program& program, std::size_t rowIndex);

}  // namespace quarnel
