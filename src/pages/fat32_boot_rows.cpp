// The FAT32 part of the boot-record page: the fields of the FAT32 parameter
// block, what its FSInfo sector says, and whether its backup boot sector
// still equals the boot sector.
#include <algorithm>
#include <array>
#include <cstdio>

#include "format/boot_sector.h"
#include "format/fsinfo.h"
#include "pages/page_internal.h"
#include "tree/tree.h"

namespace quarnel {

using namespace pages_detail;

namespace {

std::string number(unsigned long value) { return std::to_string(value); }

std::string diskText(std::string_view bytes)
{
    std::string text;
    for (char c : bytes) AppendDiskChar(text, static_cast<uint8_t>(c));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Reads sector n of the volume (counted from its boot record) when n lies in
// its reserved area, where FSInfo and the backup boot sector belong; false
// when it does not or cannot be read.
bool readReservedSector(PageCore& program, const DiskItem& item, const format::BootSector& boot, uint32_t n,
                        std::array<uint8_t, kSectorSize>& out)
{
    if (n == 0 || n >= boot.reservedSectors()) return false;
    DiskItem copy = item;
    copy.relativeSector = n;
    copy.sectorCount = 1;
    // The BIOS back-end places the sector by the volume's own geometry.
    copy.heads = boot.heads();
    copy.sectorsPerTrack = boot.sectorsPerTrack();
    return ReadSectors(program.disk, copy, out.data()) != 0;
}

}  // namespace

void pages_detail::AddFat32BootRows(PageCore& program, const DiskItem& item, format::Bytes bootSector)
{
    if (BootRecordFatKind(bootSector, item.fatType) != kFat32) return;
    const format::BootSector boot(bootSector);
    if (!boot.valid()) return;
    ui::ListPane* list = program.port.list;
    char serial[16];
    const uint32_t id = boot.volumeId32();
    std::snprintf(serial, sizeof serial, "%04X-%04X", unsigned(id >> 16), unsigned(id & 0xFFFF));

    list->addTextRow({"Sectors Per FAT (32-bit)", number(boot.sectorsPerFat32())});
    list->addTextRow({"Root Directory Cluster", number(boot.rootCluster32())});
    list->addTextRow({"FSInfo Sector", number(boot.fsInfoSector32())});
    list->addTextRow({"Backup Boot Sector", number(boot.backupBootSector32())});
    list->addTextRow({"Volume Serial Number", serial});
    list->addTextRow({"Volume Label", diskText(boot.volumeLabel32())});
    list->addTextRow({"File System Type", diskText(boot.fileSystemType32())});

    std::array<uint8_t, kSectorSize> other{};
    std::string freeCount = "FSInfo sector not readable", nextFree = freeCount;
    if (readReservedSector(program, item, boot, boot.fsInfoSector32(), other)) {
        const format::FsInfo info{format::Bytes(other)};
        if (!info.hasSignatures()) {
            freeCount = nextFree = "FSInfo signatures not valid";
        } else {
            auto shown = [](uint32_t v) { return v == format::fsinfo::kUnknown ? std::string("Unknown") : number(v); };
            freeCount = shown(info.freeCount());
            nextFree = shown(info.nextFree());
        }
    }
    list->addTextRow({"FSInfo Free Cluster Count", freeCount});
    list->addTextRow({"FSInfo Next Free Cluster", nextFree});

    std::string same = "Backup Boot Sector not readable";
    if (readReservedSector(program, item, boot, boot.backupBootSector32(), other))
        same = std::equal(other.begin(), other.end(), bootSector.begin(), bootSector.begin() + kSectorSize) ? "Yes"
                                                                                                             : "No";
    list->addTextRow({"Backup Boot Sector Equals Sector 0", same});
}

}  // namespace quarnel
