/*
 * Judges a run of sectors against a volume cut to what its drive really holds, and gives the first
 * rule the run breaks; an empty run is Empty wherever it starts.
 */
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
    // The volume test above has already bounded the run, so its end cannot wrap here.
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

WriteExtent VolumeExtent(DiskAccess& access, const DiskItem& item, SectorRun structure,
                         bool sectorZeroIsTheStructure)
{
    return WriteExtent{VolumeSectorsOf(access, item), structure, sectorZeroIsTheStructure};
}

}  // namespace quarnel
