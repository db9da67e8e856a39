#include "tree/boot_layout.h"

#include <vector>

#include "tree/exfat.h"
#include "tree/tree_state.h"

namespace quarnel {

namespace {

// What holds a volume of the drive: a floppy's whole disk, or a partition.
const char* containerOf(uint16_t drive) { return drive < 0x80 ? "disk" : "partition"; }

// Where a volume stands, for a message: "of Floppy Disk 1", "at sector 63 of Hard Disk 1".
std::string placeOf(uint16_t drive, uint64_t baseLba)
{
    return drive < 0x80 ? "of Floppy Disk " + std::to_string(drive + 1)
                        : "at sector " + std::to_string(baseLba) + " of Hard Disk " + std::to_string(drive - 0x7F);
}

}  // namespace

std::optional<std::string> LayoutFault(const FatLayout& layout, uint64_t volumeSectors, uint16_t drive)
{
    const std::string last = std::string("the ") + containerOf(drive) + "'s last sector!";
    // Sector 0 is the boot record: a FAT there would be written over it.
    if (layout.fields.reservedSectors == 0) return "its reserved sectors are 0!";
    if (layout.fatArea().end() > volumeSectors) return "its FATs end past " + last;
    if (layout.rootArea().end() > volumeSectors) return "its root directory ends past " + last;
    if (layout.rootArea().end() > layout.fields.totalSectors)
        return "its FATs and root directory end past its total sectors!";
    if (layout.fields.totalSectors > volumeSectors) return "its total sectors end past " + last;
    return std::nullopt;
}

bool CheckBootLayout(TreeCore& program, const FatLayout& layout, uint64_t volumeSectors, uint16_t drive,
                     uint64_t baseLba)
{
    std::optional<std::string> fault = LayoutFault(layout, volumeSectors, drive);
    if (!fault) return true;
    Tell(program, "Boot Record " + placeOf(drive, baseLba) + " does not fit its " + containerOf(drive) + ": " +
                      *fault + "  Nothing written.");
    return false;
}

std::optional<std::string> ExfatLayoutFault(format::Bytes regions, uint64_t volumeSectors, uint16_t drive)
{
    const Result<ExfatVolume> v = ExfatVolumeOf(regions, volumeSectors);
    if (!v) return v.failure().message;
    const format::ExfatBoot& b = v->boot;
    if (b.volumeLength > volumeSectors)
        return std::string("Its volume length ends past the ") + containerOf(drive) + "'s last sector!";
    const uint64_t heapEnd = uint64_t(b.clusterHeapOffset) + uint64_t(b.clusterCount) * v->sectorsPerCluster;
    if (heapEnd > b.volumeLength) return "Its cluster heap ends past its volume length!";
    return std::nullopt;
}

bool CheckExfatBootLayout(TreeCore& program, const DiskItem& item)
{
    // Read as the tree reads them; regions that cannot be read leave the
    // checks of the place.
    const std::optional<std::vector<uint8_t>> sectors = ReadExfatBootRegions(program, item);
    if (!sectors) return true;
    const std::optional<std::string> fault = ExfatLayoutFault(*sectors, VolumeSectorsOf(program.disk, item), item.drive);
    if (!fault) return true;
    Tell(program, "Boot Region of the exFAT volume " + placeOf(item.drive, item.baseLba) + " is damaged: " + *fault +
                      "  Nothing written.");
    return false;
}

}  // namespace quarnel
