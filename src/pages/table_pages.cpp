// The partition-table and boot-record pages: the fields of sector 0 of the
// item as rows that carry their own text. Read-only views; PageMode stays
// none.
#include <cstdio>

#include "pages/page_internal.h"

namespace quarnel {

using namespace pages_detail;

namespace {

std::string number(unsigned long value) { return std::to_string(value); }

// The page buffer as one sector: the dispatcher sized it to the item's one
// sector; a caller that did not gets it here.
uint8_t* sectorBuffer(PageCore& program, const DiskItem& item)
{
    if (program.pages.PageBuffer.size() >= kSectorSize) return program.pages.PageBuffer.data();
    if (!AllocatePageBuffer(program, kSectorSize, item.drive)) {
        Tell(program, "Fatal Error!  Not able to allocate a buffer of memory!");
        return nullptr;
    }
    return program.pages.PageBuffer.data();
}

}  // namespace

void BuildPartitionTablePage(PageCore& program, const DiskItem& item)
{
    ResetList(program);
    ui::ListPane* list = program.port.list;
    list->addColumn("Partition", 100);
    list->addColumn("Field", 200);
    list->addColumn("Value", 200);
    uint8_t* sector = sectorBuffer(program, item);
    if (!sector) return;
    switch (ReadSectorZero(program, item, sector)) {
    case DirectRead::Ok: break;
    case DirectRead::NoVolume: return;
    case DirectRead::Failed:
        Tell(program, program.disk.Win9xBackEnd ? "Partition Table inaccessible!"
                                                : "Partition Table not accessible!");
        return;
    }
    for (unsigned k = 1; k <= 4; ++k) {
        const uint8_t* e = sector + 446 + 16 * (k - 1);
        list->addTextRow({number(k), "Boot Indicator", e[0] == 0x80 ? "Bootable" : "Non-Bootable"});
        list->addTextRow({"", "Cylinder", number(e[3])});
        list->addTextRow({"", "Head", number(e[1])});
        list->addTextRow({"", "Sector", number(e[2])});
        list->addTextRow({"", "System Indicator", number(e[4])});
        list->addTextRow({"", "Ending Cylinder", number(e[7])});
        list->addTextRow({"", "Ending Head", number(e[5])});
        list->addTextRow({"", "Ending Sector", number(e[6])});
        list->addTextRow({"", "Number of Sectors", number(Le32(e + 12))});
        list->addTextRow({"", "Relative Sectors", number(Le32(e + 8))});
    }
}

void BuildBootRecordPage(PageCore& program, const DiskItem& item)
{
    ResetList(program);
    ui::ListPane* list = program.port.list;
    list->addColumn("Field", 200);
    list->addColumn("Value", 200);
    uint8_t* sector = sectorBuffer(program, item);
    if (!sector) return;
    // A floppy is read through a fresh handle: the disk may have changed.
    // A read that gives nothing then reopens the volume once more and reads
    // again from its start, where a floppy's boot record lies.
    if (!program.disk.Win9xBackEnd && item.drive < 0x80 && !ReopenLetteredDrive(program.disk, item.drive))
        return;
    DirectRead read = ReadSectorZero(program, item, sector);
    switch (read) {
    case DirectRead::Ok: break;
    case DirectRead::NoVolume: return;
    case DirectRead::Failed:
        Tell(program, program.disk.Win9xBackEnd ? "Boot Record inaccessible!" : "Boot Record not accessible!");
        return;
    }

    std::string oem;
    for (int i = 3; i < 11 && sector[i] != 0; ++i) AppendDiskChar(oem, sector[i]);
    char media[8];
    std::snprintf(media, sizeof media, "0x%X", unsigned(sector[21]));
    uint32_t fatSectors = Le16(sector + 22) ? Le16(sector + 22) : Le32(sector + 36);
    uint16_t sectorsPerTrack = Le16(sector + 24);
    uint16_t heads = Le16(sector + 26);
    uint32_t totalSectors = Le16(sector + 19) ? Le16(sector + 19) : Le32(sector + 32);
    uint32_t perCylinder = uint32_t(heads) * sectorsPerTrack;
    // No tracks to count without heads or sectors per track: the row is empty.
    std::string tracks = perCylinder ? number(totalSectors / perCylinder) : "";

    list->addTextRow({"OEM Name", oem});
    list->addTextRow({"Bytes Per Sector", number(Le16(sector + 11))});
    list->addTextRow({"Sectors Per Cluster", number(sector[13])});
    list->addTextRow({"Reserved Sectors", number(Le16(sector + 14))});
    list->addTextRow({"Number of FATs", number(sector[16])});
    list->addTextRow({"Number of Root Directory Entries", number(Le16(sector + 17))});
    list->addTextRow({"Media Descriptor Byte", media});
    list->addTextRow({"Sectors Per FAT", number(fatSectors)});
    list->addTextRow({"Sectors Per Track", number(sectorsPerTrack)});
    list->addTextRow({"Number of Heads", number(heads)});
    list->addTextRow({"Number of Hidden Sectors", number(Le32(sector + 28))});
    list->addTextRow({"Total Tracks", tracks});
    list->addTextRow({"Total Sectors", number(totalSectors)});
}

}  // namespace quarnel
