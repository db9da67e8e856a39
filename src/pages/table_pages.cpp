// The partition-table and boot-record pages: the fields of sector 0 of the
// item as rows that carry their own text. Read-only views; PageMode stays
// none.
#include <cstdio>
#include <optional>

#include "format/boot_sector.h"
#include "format/partition_table.h"
#include "format/exfat.h"
#include "pages/exfat_pages.h"
#include "pages/page_internal.h"

namespace quarnel {

using namespace pages_detail;

namespace {

std::string number(unsigned long value) { return std::to_string(value); }

// The page buffer as one sector: the dispatcher sized it to the item's one
// sector; a caller that did not gets it here.
std::optional<format::MutableBytes> sectorBuffer(PageCore& program, const DiskItem& item)
{
    if (program.pages.PageBuffer.size() < kSectorSize &&
        !AllocatePageBuffer(program, kSectorSize, item.drive, "Fatal Error!  Not able to allocate a buffer of memory!"))
        return std::nullopt;
    return format::MutableBytes(program.pages.PageBuffer.data(), kSectorSize);
}

}  // namespace

void BuildPartitionTablePage(PageCore& program, const DiskItem& item)
{
    ResetList(program);
    ui::ListPane* list = program.port.list;
    list->addColumn("Partition", 100);
    list->addColumn("Field", 200);
    list->addColumn("Value", 200);
    std::optional<format::MutableBytes> sector = sectorBuffer(program, item);
    if (!sector) return;
    switch (ReadSectorZero(program, item, sector->data())) {
    case DirectRead::Ok: break;
    case DirectRead::NoVolume: return;
    case DirectRead::Failed:
        Tell(program, program.disk.Win9xBackEnd ? "Partition Table inaccessible!"
                                                : "Partition Table not accessible!");
        return;
    }
    // Each byte of the two addresses as it is stored: the sector byte keeps
    // the cylinder's two high bits.
    for (unsigned k = 0; k < format::mbr::kSlotCount; ++k) {
        format::PartitionSlot slot = format::PartitionSlot::Of(*sector, k);
        format::ChsField start = slot.start(), end = slot.end();
        list->addTextRow({number(k + 1), "Boot Indicator", slot.bootable() ? "Bootable" : "Non-Bootable"});
        list->addTextRow({"", "Cylinder", number(start.cylinder)});
        list->addTextRow({"", "Head", number(start.head)});
        list->addTextRow({"", "Sector", number(start.sector)});
        list->addTextRow({"", "System Indicator", number(slot.type())});
        list->addTextRow({"", "Ending Cylinder", number(end.cylinder)});
        list->addTextRow({"", "Ending Head", number(end.head)});
        list->addTextRow({"", "Ending Sector", number(end.sector)});
        list->addTextRow({"", "Number of Sectors", number(slot.sectorCount())});
        list->addTextRow({"", "Relative Sectors", number(slot.firstLba())});
    }
}

void BuildBootRecordPage(PageCore& program, const DiskItem& item)
{
    ResetList(program);
    ui::ListPane* list = program.port.list;
    list->addColumn("Field", 200);
    list->addColumn("Value", 200);
    std::optional<format::MutableBytes> sector = sectorBuffer(program, item);
    if (!sector) return;
    // A floppy is read through a fresh handle: the disk may have changed.
    // A read that gives nothing then reopens the volume once more and reads
    // again from its start, where a floppy's boot record lies.
    if (!program.disk.Win9xBackEnd && item.drive < 0x80 && !ReopenLetteredDrive(program.disk, item.drive))
        return;
    DirectRead read = ReadSectorZero(program, item, sector->data());
    switch (read) {
    case DirectRead::Ok: break;
    case DirectRead::NoVolume: return;
    case DirectRead::Failed:
        Tell(program, program.disk.Win9xBackEnd ? "Boot Record inaccessible!" : "Boot Record not accessible!");
        return;
    }

    if (format::IsExfatBootSector(*sector)) {
        BuildExfatBootPage(program, item);
        return;
    }
    format::BootSector boot(*sector);
    std::string oem;
    for (char c : boot.oemName()) {
        if (c == 0) break;  // the name ends at its first zero byte
        AppendDiskChar(oem, static_cast<uint8_t>(c));
    }
    char media[8];
    std::snprintf(media, sizeof media, "0x%X", unsigned(boot.media()));
    // The 16-bit count, or the FAT32 one when the 16-bit count is 0.
    uint32_t fatSectors = boot.sectorsPerFat16() ? boot.sectorsPerFat16() : boot.sectorsPerFat32();
    uint16_t sectorsPerTrack = boot.sectorsPerTrack();
    uint16_t heads = boot.heads();
    uint32_t totalSectors = boot.totalSectors();
    uint32_t perCylinder = uint32_t(heads) * sectorsPerTrack;
    // No tracks to count without heads or sectors per track: the row is empty.
    std::string tracks = perCylinder ? number(totalSectors / perCylinder) : "";

    list->addTextRow({"OEM Name", oem});
    list->addTextRow({"Bytes Per Sector", number(boot.bytesPerSector())});
    list->addTextRow({"Sectors Per Cluster", number(boot.sectorsPerCluster())});
    list->addTextRow({"Reserved Sectors", number(boot.reservedSectors())});
    list->addTextRow({"Number of FATs", number(boot.numberOfFats())});
    list->addTextRow({"Number of Root Directory Entries", number(boot.rootEntries())});
    list->addTextRow({"Media Descriptor Byte", media});
    list->addTextRow({"Sectors Per FAT", number(fatSectors)});
    list->addTextRow({"Sectors Per Track", number(sectorsPerTrack)});
    list->addTextRow({"Number of Heads", number(heads)});
    list->addTextRow({"Number of Hidden Sectors", number(boot.hiddenSectors())});
    list->addTextRow({"Total Tracks", tracks});
    list->addTextRow({"Total Sectors", number(totalSectors)});
    AddFat32BootRows(program, item, *sector);
}

}  // namespace quarnel
