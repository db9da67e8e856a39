// Undelete's FAT side: the row's file gets its cluster chain back, in every
// FAT copy (two at most), as the run of free clusters its starting cluster
// and size describe. The FAT is a fresh one of Undelete's own, read in runs
// (tools/fat_write_plan.h), never held whole, and written whole to each
// copy from the copy read. The directory entry is not changed (Restore Name
// gives it its first character back).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "format/boot_sector.h"
#include "format/fsinfo.h"
#include "tools/fat_write_plan.h"
#include "tools/undelete_format.h"
#include "tree/boot_layout.h"
#include "tree/fat.h"
#include "tree/gpt_tree.h"
#include "volume/fat_layout.h"
#include "volume/fat_table.h"

namespace quarnel {

namespace {

// A 32-bit FAT volume counts its free clusters in its FSInfo sector; the
// clusters the chain took are taken from that count, so the count stays
// true (an unknown count, 0xFFFFFFFF, stays unknown). A sector that is no
// FSInfo sector, or cannot be read or written, is left as it is: the count
// only advises.
void TakeFromFreeCount(Program& program, const DiskItem& page, const format::BootSector& boot, uint32_t taken)
{
    uint16_t at = boot.fsInfoSector32();
    if (at == 0 || at == 0xFFFF || at >= page.reservedSectors) return;
    uint8_t info[kSectorSize];
    DiskItem item = page;
    item.relativeSector = at;
    item.sectorCount = 1;
    // The FSInfo sector lies in the reserved sectors after the boot record.
    const SectorRun reserved{1, page.reservedSectors - 1u};
    if (CheckWrite(VolumeExtent(program.disk, page, reserved), {at, 1}) != WriteFit::Inside) return;
    if (!ReadSectors(program.disk, item, info)) return;
    const format::FsInfo fsInfo{format::Bytes(info)};
    if (!fsInfo.hasSignatures()) return;
    uint32_t free = fsInfo.freeCount();
    if (free == format::fsinfo::kUnknown) return;
    free = free >= taken ? free - taken : 0;
    format::Put(info, format::fsinfo::kFreeCount, free);
    WriteSectors(program.disk, item, info);
}

// What Undelete tells after writing a run that stopped before the file's
// size: at a cluster in use (the one after `end`) or at the volume's end.
std::string ShortRunText(uint32_t end, uint32_t last, uint64_t taken, uint64_t needed, uint64_t bytesLeftOut)
{
    std::string why = end < last ? "Cluster " + std::to_string(uint64_t(end) + 1) + " is in use by another file"
                                 : "The volume ends at cluster " + std::to_string(end);
    return "Undelete incomplete!  " + why + ": " + std::to_string(taken) + " of the file's " +
           std::to_string(needed) + " clusters were chained, and its last " + std::to_string(bytesLeftOut) +
           " bytes are left out.";
}

class FatSide final : public UndeleteFormat {
public:
    FatSide(Program& program, std::size_t rowIndex)
        : program_(program), rowIndex_(rowIndex), page_(program.pages.PageItem), kind_(page_.fatType),
          clusterBytes_(std::max<uint64_t>(1, uint64_t(page_.sectorsPerCluster) * kSectorSize))
    {
    }

    Stop entry() override
    {
        const DirectoryRow* row = program_.pages.DirectoryRowAt(rowIndex_);
        if (!row) return true;
        start_ = row->startCluster;
        size_ = row->size;
        if (start_ == 0 || start_ == 0xFFFFFFFF) return true;
        return std::nullopt;
    }

    Stop open() override
    {
        // The FAT, fresh (never the tree's kept volume), its size checked
        // against the drive first: the first copy when every sector of it
        // can be read, else the second, read a run at a time and never held
        // whole. Every run is read before anything else is done, as the FAT
        // is written whole to each copy from the copy read.
        bool loaded = page_.fatSectors != 0 &&
                      FitsDrive(program_.disk, uint64_t(page_.fatSectors) * kSectorSize, page_.drive);
        for (unsigned n = 0; loaded && n < 2 && !fat_; ++n) {
            std::shared_ptr<const FatCache> copy = FreshFatCache(
                program_.disk, page_, {static_cast<uint32_t>(page_.reservedSectors + uint64_t(n) * page_.fatSectors)},
                page_.fatSectors);
            if (EveryFatRunReadable(*copy)) fat_ = copy;
        }
        if (!fat_) {
            Tell(program_, "FATs cannot be read successfully!");
            return false;
        }
        table_ = FatTable(kind_, fat_);
        last_ = LastClusterOf(page_);
        return std::nullopt;
    }

    uint32_t firstCluster() const override { return start_; }
    // At least one.
    uint64_t clustersNeeded() const override
    {
        return std::max<uint64_t>(1, (uint64_t(size_) + clusterBytes_ - 1) / clusterBytes_);
    }
    uint32_t lastCluster() const override { return last_; }
    // A starting cluster past the volume's last is passed over silently.
    Stop outside(uint32_t first) override { return first > last_ ? Stop(true) : std::nullopt; }
    bool occupied(uint32_t c) const override { return table_.entry(c) != 0; }
    bool free(uint32_t c) const override { return table_.value(c).has_value() && table_.entry(c) == 0; }

    Stop check(const UndeleteRun& run) override
    {
        plan_ = std::make_unique<FatWritePlan>(fat_, kind_, ChainedRun{run.first, run.taken});
        // Whether the volume has a second FAT: its boot record says. When
        // the boot record cannot be read only the first copy is written,
        // since the sectors after it may hold the root directory or data.
        DiskItem bootItem = page_;
        bootItem.relativeSector = 0;
        bootItem.sectorCount = 1;
        haveBoot_ = ReadSectors(program_.disk, bootItem, bootSector_) != 0;
        const format::BootSector boot{format::Bytes(bootSector_)};
        const unsigned fats = haveBoot_ ? boot.numberOfFats() : 1;
        // Before anything is written: the boot record's areas must fit the
        // partition (without it, the one FAT the page's numbers place).
        BootRecordFields fields;
        if (haveBoot_) {
            fields = ReadBootRecordFields(bootSector_, kind_);
        } else {
            fields.reservedSectors = page_.reservedSectors;
            fields.numberOfFats = 1;
            fields.sectorsPerFat = page_.fatSectors;
            fields.totalSectors = page_.totalSectors;
        }
        layout_ = FatLayout(fields, kind_);
        if (!CheckBootLayout(program_, layout_, VolumeSectorsOf(program_.disk, page_), page_.drive, page_.baseLba))
            return false;
        copies_ = fats >= 2 ? 2 : 1;
        return std::nullopt;
    }

    bool confirm(const UndeleteRun&) override { return true; }

    // Each copy whole, where the layout puts it.
    std::vector<UndeleteWrite> writes(const UndeleteRun&) override
    {
        std::vector<UndeleteWrite> out;
        for (unsigned j = 0; j < copies_; ++j) {
            const std::string fat = "FAT " + std::to_string(j + 1);
            const uint64_t at = page_.reservedSectors + uint64_t(j) * page_.fatSectors;
            out.push_back({.run = {at, page_.fatSectors}, .structure = layout_.fatCopy(j),
                           .misplaced = fat + " does not lie where the Boot Record places it!  Nothing written.",
                           .what = fat, .failure = fat + " cannot be written successfully!", .fat = plan_.get(),
                           .fatCopyStart = at});
        }
        return out;
    }

    // A copy is written even when the other one failed: either is a FAT.
    bool writesOnAfterAFailure() const override { return true; }

    bool finish(const UndeleteRun& run, std::size_t written, bool) override
    {
        const uint32_t end = static_cast<uint32_t>(run.first + run.taken - 1);  // the last cluster taken
        if (kind_ == kFat32 && haveBoot_)
            TakeFromFreeCount(program_, page_, format::BootSector{format::Bytes(bootSector_)}, end - run.first + 1);
        // A run cut short is chained as far as it goes, and then said to be
        // short: the file's end is missing, however whole it looks.
        if (run.taken < run.needed && written > 0) {
            Tell(program_, ShortRunText(end, last_, run.taken, run.needed, size_ - run.taken * clusterBytes_));
            return false;
        }
        return true;
    }

    // The status bar is left empty.
    void ended() override { program_.port.status->setMessage(""); }

private:
    Program& program_;
    const std::size_t rowIndex_;
    const DiskItem page_;
    const FatKind kind_;
    const uint64_t clusterBytes_;
    uint32_t start_ = 0, size_ = 0, last_ = 0;
    std::shared_ptr<const FatCache> fat_;
    FatTable table_;
    std::unique_ptr<FatWritePlan> plan_;
    uint8_t bootSector_[kSectorSize] = {};
    bool haveBoot_ = false;
    FatLayout layout_;
    unsigned copies_ = 1;
};

}  // namespace

std::unique_ptr<UndeleteFormat> FatUndelete(Program& program, std::size_t rowIndex)
{
    return std::make_unique<FatSide>(program, rowIndex);
}

}  // namespace quarnel
