#include "tools/undelete.h"

#include <algorithm>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "disk/write_guard.h"
#include "format/boot_sector.h"
#include "format/fsinfo.h"
#include "tools/exfat_undelete.h"
#include "tools/fat_write_plan.h"
#include "tools/tool_common.h"
#include "tree/boot_layout.h"
#include "tree/fat.h"
#include "tree/gpt_tree.h"
#include "volume/fat_table.h"
#include "volume/free_run.h"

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

}  // namespace

std::vector<uint64_t> WriteSectorsTellingFailures(DiskAccess& access, const DiskItem& item, const uint8_t* buffer)
{
    std::vector<uint64_t> failed;
    if (WriteSectors(access, item, buffer)) return failed;
    DiskItem one = item;
    one.sectorCount = 1;
    for (uint32_t i = 0; i < std::max<uint32_t>(item.sectorCount, 1); ++i) {
        one.relativeSector = item.relativeSector + i;
        if (item.sectorCount == 0 || !WriteSectors(access, one, buffer + std::size_t(i) * kSectorSize))
            failed.push_back(uint64_t(item.baseLba) + item.relativeSector + i);
    }
    return failed;
}

std::string PartlyWrittenText(const std::vector<uint64_t>& failed, uint64_t sectors, uint16_t drive)
{
    if (failed.empty() || failed.size() >= sectors) return "";
    constexpr std::size_t kNamed = 8;
    std::string list;
    const std::size_t named = std::min(failed.size(), kNamed);
    for (std::size_t i = 0; i < named; ++i) {
        if (i > 0) list += i + 1 == named && failed.size() <= kNamed ? " and " : ", ";
        list += std::to_string(failed[i]);
    }
    if (failed.size() > kNamed) list += " and " + std::to_string(failed.size() - kNamed) + " more";
    return "  Of its " + std::to_string(sectors) + " sectors written, sector" + (failed.size() == 1 ? " " : "s ") +
           list + " of " + DriveName(drive) + " could not be written; the others were.";
}

bool Undelete(Program& program)
{
    std::vector<int> rows = program.port.list->selectedRows();
    if (rows.size() != 1) {
        Tell(program, "Only one file can be undeleted!");
        return false;
    }
    PageState& pages = program.pages;
    if (pages.PageMode == PageExfatDirectory && rows[0] >= 0)
        return UndeleteExfat(program, static_cast<std::size_t>(rows[0]));
    if (pages.PageMode != PageDirectory || rows[0] < 0) return true;
    const DirectoryRow* row = pages.DirectoryRowAt(static_cast<std::size_t>(rows[0]));
    if (!row) return true;
    const uint32_t start = row->startCluster;
    const uint32_t size = row->size;
    if (start == 0 || start == 0xFFFFFFFF) return true;

    const DiskItem page = pages.PageItem;
    const FatKind kind = page.fatType;
    auto done = [&](bool ok) {
        program.port.status->setMessage("");
        return ok;
    };
    if (!MayWriteDrive(program.disk, page.drive)) return done(false);

    // The FAT, fresh (never the tree's kept volume), its size checked
    // against the drive first: the first copy when every sector of it can
    // be read, else the second, read a run at a time and never held whole.
    // Every run is read before anything else is done, as the FAT is written
    // whole to each copy from the copy read.
    std::shared_ptr<const FatCache> fat;
    bool loaded = page.fatSectors != 0 && FitsDrive(program.disk, uint64_t(page.fatSectors) * kSectorSize, page.drive);
    for (unsigned n = 0; loaded && n < 2 && !fat; ++n) {
        std::shared_ptr<const FatCache> copy = FreshFatCache(
            program.disk, page, {static_cast<uint32_t>(page.reservedSectors + uint64_t(n) * page.fatSectors)},
            page.fatSectors);
        if (EveryFatRunReadable(*copy)) fat = copy;
    }
    if (!fat) {
        Tell(program, "FATs cannot be read successfully!");
        return done(false);
    }
    const FatTable table(kind, fat);

    const uint32_t last = LastClusterOf(page);
    if (start > last) return done(true);
    if (table.entry(start) != 0) {
        Tell(program, "File Cluster already occupied by another file!!  Undelete not possible!");
        return done(false);
    }

    // The clusters the size needs (at least one), taken consecutively from
    // the start for as long as they exist and are free.
    const uint64_t clusterBytes = std::max<uint64_t>(1, uint64_t(page.sectorsPerCluster) * kSectorSize);
    const uint64_t needed = std::max<uint64_t>(1, (uint64_t(size) + clusterBytes - 1) / clusterBytes);
    const uint64_t taken = FreeRunLength(start, needed, last, [&](uint32_t c) {
        return table.value(c).has_value() && table.entry(c) == 0;
    });
    if (taken == 0) return done(true);
    const uint32_t end = static_cast<uint32_t>(start + taken - 1);  // the last cluster taken
    const FatWritePlan plan(fat, kind, ChainedRun{start, taken});

    // Whether the volume has a second FAT: its boot record says. When the
    // boot record cannot be read only the first copy is written, since the
    // sectors after it may hold the root directory or data.
    uint8_t bootSector[kSectorSize];
    DiskItem bootItem = page;
    bootItem.relativeSector = 0;
    bootItem.sectorCount = 1;
    const bool haveBoot = ReadSectors(program.disk, bootItem, bootSector) != 0;
    const format::BootSector boot{format::Bytes(bootSector)};
    const unsigned fats = haveBoot ? boot.numberOfFats() : 1;

    // Before anything is written: the boot record's areas must fit the
    // partition (without it, the one FAT the page's numbers place), and
    // each copy must lie where that layout puts it.
    const BootLayout layout = haveBoot ? LayoutOf(ReadBootRecordFields(bootSector, kind))
                                       : BootLayout{page.reservedSectors, 1, page.fatSectors, 0, page.totalSectors};
    if (!CheckBootLayout(program, layout, VolumeSectorsOf(program.disk, page), page.drive, page.baseLba))
        return done(false);
    const unsigned copies = fats >= 2 ? 2 : 1;
    for (unsigned j = 0; j < copies; ++j) {
        const SectorRun run{page.reservedSectors + uint64_t(j) * page.fatSectors, page.fatSectors};
        if (CheckWrite(VolumeExtent(program.disk, page, layout.fatCopy(j)), run) != WriteFit::Inside) {
            Tell(program, "FAT " + std::to_string(j + 1) +
                              " does not lie where the Boot Record places it!  Nothing written.");
            return done(false);
        }
    }

    bool ok = true;
    unsigned written = 0;  // FAT copies written
    std::vector<uint64_t> failed[2];  // each copy's sectors that could not be written
    ForgetVolumeFats(program, page.drive);
    for (unsigned j = 0; j < copies; ++j) {
        const uint32_t at = static_cast<uint32_t>(page.reservedSectors + uint64_t(j) * page.fatSectors);
        failed[j] = plan.write(program.disk, page, at, 0, page.fatSectors);
        if (failed[j].empty()) ++written;
    }
    // One message says which copy was written and which was not, and of a
    // copy written in part, which of its sectors failed.
    if (written < copies) {
        ok = false;
        auto part = [&](unsigned j) {
            return PartlyWrittenText(failed[j], page.fatSectors, page.drive);
        };
        if (copies == 1)
            Tell(program, "FAT 1 cannot be written successfully!" + part(0));
        else if (written == 0)
            Tell(program, "FAT 1 cannot be written successfully!" + part(0) + "  FAT 2 cannot be written successfully!" +
                              part(1));
        else if (failed[0].empty())
            Tell(program, "FAT 1 was written; FAT 2 cannot be written successfully!" + part(1));
        else
            Tell(program, "FAT 1 cannot be written successfully!" + part(0) + "  FAT 2 was written.");
    }
    if (kind == kFat32 && haveBoot) TakeFromFreeCount(program, page, boot, end - start + 1);
    // A run cut short is chained as far as it goes, and then said to be
    // short: the file's end is missing, however whole it looks.
    if (taken < needed && written > 0) {
        Tell(program, ShortRunText(end, last, taken, needed, size - taken * clusterBytes));
        ok = false;
    }
    return done(ok);
}

}  // namespace quarnel
