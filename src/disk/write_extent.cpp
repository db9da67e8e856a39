#include "disk/write_extent.h"

#include <algorithm>

#include "disk/disk_access.h"

namespace quarnel {

WriteFit CheckWrite(const WriteExtent& extent, SectorRun run)
{
    if (run.count == 0) return WriteFit::Empty;
    // Compared without adding, so that no run wraps past 2^64.
    if (run.first >= extent.volumeSectors || run.count > extent.volumeSectors - run.first)
        return WriteFit::PastVolume;
    if (run.first == 0 && !extent.sectorZeroIsTheStructure) return WriteFit::OverSectorZero;
    // Inside the volume: no sum below overflows. The drive's sector 0, the
    // protective master table, is guarded as every volume's sector 0 is
    // (above); the rest of the GPT's sectors belong to its own item alone,
    // which writes nothing else.
    uint64_t first = extent.baseLba + run.first, count = run.count;
    if (first == 0) {
        ++first;
        --count;
    }
    if (extent.isGptTable) {
        const std::vector<partition::LbaRun>& own = extent.gpt.tableSectors;
        if (!own.empty() && !partition::RunsCover(own, first, count)) return WriteFit::OutsideStructure;
    } else {
        if (partition::RunsMeet(extent.gpt.tableSectors, first, count)) return WriteFit::InGptTable;
        if (partition::RunsMeet(extent.gpt.overlapped, extent.baseLba + run.first, run.count))
            return WriteFit::InGptOverlap;
    }
    if (!extent.structure.contains(run)) return WriteFit::OutsideStructure;
    return WriteFit::Inside;
}

uint64_t VolumeSectorsOf(DiskAccess& access, const DiskItem& item)
{
    const uint64_t drive = DriveSectors(access, item.drive);
    // With 1000 drive sectors, baseLba 900 and volumeSectors 200, 100 remain.
    const uint64_t onDrive = drive > item.baseLba ? drive - item.baseLba : 0;
    return std::min<uint64_t>(item.volumeSectors, onDrive);
}

GptFence DriveGptFence(DiskAccess& access, uint16_t drive)
{
    // Floppies hold no partition table.
    BlockDevice* device = drive >= 0x80 ? access.deviceOf(drive) : nullptr;
    if (!device) return {};
    const uint64_t sectors = device->sectorCount();
    const std::optional<partition::GptLayout> gpt = partition::WalkGptDisk(
        [device, sectors](uint64_t lba, format::MutableBytes out) {
            return lba < sectors && out.size() >= kSectorSize && device->read(lba, 1, out.data()) == kSectorSize;
        },
        sectors);
    if (!gpt) return {};
    return {gpt->tableSectors, gpt->overlapped};
}

WriteExtent VolumeExtent(DiskAccess& access, const DiskItem& item, SectorRun structure,
                         bool sectorZeroIsTheStructure)
{
    WriteExtent extent{VolumeSectorsOf(access, item), structure, sectorZeroIsTheStructure};
    // The whole-disk item is the raw view a damaged table is mended through:
    // it writes the sector the user chose, a GPT header or entry among them,
    // as it writes the master table's sector 0.
    if (item.kind != WholeDisk) extent.gpt = DriveGptFence(access, item.drive);
    extent.baseLba = item.baseLba;
    extent.isGptTable = item.kind == GptTable;
    return extent;
}

}  // namespace quarnel
