/*
 * Turns a boot record's fields into 64-bit sector areas and measures them against the volume the
 * record stands on. The areas are tested in disk order and the first misfit becomes a reason text,
 * which CheckBootLayout wraps in a message naming the drive. Callers act on its bool alone, since
 * the user has already been told.
 */
#include "tree/boot_layout.h"

#include "tree/tree_state.h"

namespace quarnel {

namespace {

// What holds a volume of the drive: a floppy's whole disk, or a partition.
const char* containerOf(uint16_t drive) { return drive < 0x80 ? "disk" : "partition"; }

}  // namespace

BootLayout LayoutOf(const BootRecordFields& b)
{
    BootLayout l;
    l.reservedSectors = b.reservedSectors;
    l.numberOfFats = b.numberOfFats;
    l.sectorsPerFat = b.sectorsPerFat;
    l.rootSectors = RootDirectorySectors(b);
    l.totalSectors = b.totalSectors;
    return l;
}

std::optional<std::string> LayoutFault(const BootLayout& layout, uint64_t volumeSectors, uint16_t drive)
{
    const std::string last = std::string("the ") + containerOf(drive) + "'s last sector!";
    // Sector 0 is the boot record: a FAT there would be written over it.
    if (layout.reservedSectors == 0) return "its reserved sectors are 0!";
    // An end equal to volumeSectors still fits: 32 reserved sectors and 2 FATs of 1000 end at
    // 2032, which passes on a volume of 2032 sectors and fails on one of 2031.
    if (layout.fatArea().end() > volumeSectors) return "its FATs end past " + last;
    if (layout.rootArea().end() > volumeSectors) return "its root directory ends past " + last;
    if (layout.rootArea().end() > layout.totalSectors) return "its FATs and root directory end past its total sectors!";
    if (layout.totalSectors > volumeSectors) return "its total sectors end past " + last;
    return std::nullopt;
}

bool CheckBootLayout(TreeCore& program, const BootLayout& layout, uint64_t volumeSectors, uint16_t drive,
                     uint64_t baseLba)
{
    std::optional<std::string> fault = LayoutFault(layout, volumeSectors, drive);
    if (!fault) return true;
    // Both kinds are counted from 1 for the user: drive 0 is Floppy Disk 1, and 0x80 - 0x7F makes
    // drive 0x80 Hard Disk 1.
    const std::string where = drive < 0x80
                                  ? "of Floppy Disk " + std::to_string(drive + 1)
                                  : "at sector " + std::to_string(baseLba) + " of Hard Disk " +
                                        std::to_string(drive - 0x7F);
    Tell(program, "Boot Record " + where + " does not fit its " + containerOf(drive) + ": " + *fault +
                      "  Nothing written.");
    return false;
}

}  // namespace quarnel
