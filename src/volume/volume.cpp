/*
 * Sets up a volume's FAT cache with a reader that tries the FAT copies in order.
 */
#include "volume/volume.h"

namespace quarnel {

Volume::Volume(DiskAccess& disk, const DiskItem& place, FatKind kind, const FatPlacement& fat, uint32_t lastCluster,
               uint64_t cacheBytes)
    : place_(place), kind_(kind), fat_(fat), lastCluster_(lastCluster)
{
    place_.name = nullptr;  // a record's name points into the tree's store
    // The reader captures copies, not this: a FatTable shares the cache and may outlive the
    // volume.
    DiskAccess* access = &disk;
    const DiskItem at = place_;
    const FatPlacement copies = fat_;
    cache_ = std::make_shared<const FatCache>(
        fat_.sectors,
        [access, at, copies](uint32_t first, uint32_t count, uint8_t* out) {
            DiskItem run = at;
            run.sectorCount = count;
            for (unsigned k = 0; k < copies.copies && k < copies.start.size(); ++k) {
                // With copies at 1 and 10, first = 3 reads sector 4, then 13 if that fails.
                const uint64_t sector = uint64_t(copies.start[k]) + first;
                // The cast below would wrap such a sector to a wrong address.
                if (sector > UINT32_MAX) continue;
                run.relativeSector = static_cast<uint32_t>(sector);
                if (ReadSectorsSilently(*access, run, out)) return true;
            }
            return false;
        },
        cacheBytes);
}

}  // namespace quarnel
