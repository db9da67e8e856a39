// The GUID partition table's item and its children.
#include "tree/gpt_tree.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "format/boot_sector.h"
#include "format/exfat.h"
#include "tree/exfat.h"
#include "tree/tree.h"
#include "tree/tree_internal.h"

namespace quarnel {

namespace {

constexpr uint64_t kLast32 = UINT32_MAX;

// The BIOS geometry of a drive: the library's table on the BIOS back-end;
// the device back-end addresses by sector number alone and has none.
void driveGeometry(TreeCore& program, uint16_t drive, uint16_t* heads, uint16_t* sectorsPerTrack)
{
    *heads = 0;
    *sectorsPerTrack = 0;
    for (const DodoDrive& d : program.disk.biosDrives) {
        if (d.drive != drive) continue;
        *heads = d.heads;
        *sectorsPerTrack = d.sectorsPerTrack;
    }
}

// Whether a sector holds a FAT boot record a volume can be laid out from:
// a jump instruction, 512 bytes per sector (the only size the program
// reads), a power-of-two cluster size, reserved sectors and FAT copies.
bool holdsFatBootRecord(format::Bytes sector)
{
    const format::BootSector b(sector);
    const uint8_t jump = format::Le8(sector, 0);
    if (jump != 0xEB && jump != 0xE9) return false;
    if (b.bytesPerSector() != kSectorSize) return false;
    if (b.sectorsPerCluster() == 0 || !std::has_single_bit(unsigned(b.sectorsPerCluster()))) return false;
    if (b.reservedSectors() == 0 || b.numberOfFats() == 0 || b.numberOfFats() > 2) return false;
    if (b.totalSectors() == 0) return false;
    return b.sectorsPerFat16() != 0 || b.sectorsPerFat32() != 0;
}

}  // namespace

std::string DriveName(uint16_t drive)
{
    if (drive >= 0x80) return "Hard Disk " + std::to_string(drive - 0x7F);
    return "Floppy Disk " + std::to_string(drive + 1);
}

DiskItem DriveSectorItem(TreeCore& program, uint16_t drive, uint32_t lba)
{
    DiskItem item;
    item.drive = drive;
    item.kind = HardDisk;
    item.int13Ext = drive >= 0x80 ? 1 : 0;
    for (const DodoDrive& d : program.disk.biosDrives)
        if (d.drive == drive) item.int13Ext = d.hasExtensions & 1;
    item.sectorCount = 1;
    item.baseLba = lba;
    driveGeometry(program, drive, &item.heads, &item.sectorsPerTrack);
    // The address of lba in that geometry; the first sector without one.
    DiskItem origin = item;
    origin.cylinder = 0;
    origin.head = 0;
    origin.sector = 1;
    origin.relativeSector = lba;
    ChsAddress chs;
    if (LbaToChs(origin, &chs) == 0) {
        item.cylinder = chs.cylinder;
        item.head = chs.head;
        item.sector = chs.sector;
    } else {
        item.sector = 1;
    }
    return item;
}

namespace {

// A sector reader over the drive's back-end.
partition::SectorReader driveReader(TreeCore& program, uint16_t drive)
{
    return [&program, drive](uint64_t lba, format::MutableBytes out) {
        if (out.size() < kSectorSize) return false;
        if (lba > kLast32) {
            // Past a 32-bit sector number only the device reaches.
            if (program.disk.Win9xBackEnd) return false;
            BlockDevice* dev = program.disk.deviceOf(drive);
            return dev && dev->read(lba, 1, out.data()) == kSectorSize;
        }
        DiskItem at = DriveSectorItem(program, drive, static_cast<uint32_t>(lba));
        return ReadItemDirect(program.disk, at, out.data()) != 0;
    };
}

}  // namespace

partition::GptLayout ReadDriveGpt(TreeCore& program, uint16_t drive)
{
    return partition::WalkGpt(driveReader(program, drive), DriveSectors(program.disk, drive));
}

partition::DiskLayout ReadDriveLayout(TreeCore& program, uint16_t drive)
{
    return partition::WalkDisk(driveReader(program, drive), DriveSectors(program.disk, drive));
}

std::string GptPartitionLabel(const partition::GptPartition& p)
{
    std::string name = partition::GptTypeName(p.type);
    return name.empty() ? "Unknown" : name;
}

std::string GptOverlapNote(const partition::GptPartition& p)
{
    if (p.overlaps.empty()) return {};
    std::vector<uint32_t> others = p.overlaps;
    std::sort(others.begin(), others.end());
    std::string text = others.size() == 1 ? "overlaps GPT partition " : "overlaps GPT partitions ";
    for (std::size_t k = 0; k < others.size(); ++k) text += (k ? ", " : "") + std::to_string(others[k] + 1);
    return text;
}

std::string GptEntryFaultNote(const partition::GptPartition& p)
{
    std::string out = GptOverlapNote(p);
    if (p.outsideUsable) out += std::string(out.empty() ? "" : "; ") + "outside the usable sectors";
    return out;
}

bool InsertGptTableItem(TreeCore& program, ui::TreeItem disk, const DiskItem& diskRecord)
{
    const partition::GptLayout gpt = ReadDriveGpt(program, diskRecord.drive);
    const partition::GptHeaderRead& h =
        gpt.source == partition::GptSource::None ? gpt.primary : gpt.used();
    // The raw sectors of the item: from the first of header and array to
    // the last of them, all within 32-bit sector numbers; the primary
    // header's sector alone where they are not.
    uint64_t first = h.lba, end = h.lba + 1;
    const uint64_t arraySectors = h.arraySectors();
    if (h.read && h.entriesLba != 0 && arraySectors != 0 && h.entriesLba < DriveSectors(program.disk, diskRecord.drive)) {
        first = std::min(first, h.entriesLba);
        end = std::max(end, h.entriesLba + arraySectors);
    }
    if (first == 0 || end > kLast32 || end <= first) {
        first = 1;
        end = 2;
    }
    DiskItem record = DriveSectorItem(program, diskRecord.drive, 0);
    record.int13Ext = diskRecord.int13Ext;
    record.kind = GptTable;
    record.relativeSector = static_cast<uint32_t>(first);
    record.sectorCount = 1;
    record.totalSectors = static_cast<uint32_t>(end);
    // A write through the item stays within the table's sectors.
    record.volumeSectors = static_cast<uint32_t>(end);
    return tree::InsertChild(program, disk, "GUID Partition Table", false, record, true);
}

void ExpandGptTable(TreeCore& program, ui::TreeItem item)
{
    const DiskItem* table = program.port.tree->itemData(item);
    if (!table) return;
    const DiskItem record = *table;
    const partition::GptLayout gpt = ReadDriveGpt(program, record.drive);
    const std::string drive = DriveName(record.drive);
    if (gpt.source == partition::GptSource::None) {
        Tell(program, drive + ": neither GUID partition table can be used (primary: " +
                          partition::GptFaultText(gpt.primaryFault) + "; backup at sector " +
                          std::to_string(gpt.backup.lba) + ": " + partition::GptFaultText(gpt.backupFault) + ").");
        return;
    }
    if (gpt.source == partition::GptSource::Backup)
        Tell(program, drive + ": the primary GUID partition table is damaged (" +
                          partition::GptFaultText(gpt.primaryFault) + "); the backup at sector " +
                          std::to_string(gpt.backup.lba) + " is used.");

    const uint64_t diskSectors = DriveSectors(program.disk, record.drive);
    std::vector<uint32_t> beyond, cut, outside, unusable;  // entry numbers, from 1
    std::array<uint8_t, kSectorSize> sector{};
    for (const partition::GptPartition& p : gpt.partitions) {
        // An entry whose first sector is not one of the disk's (or is the
        // master table's) has nothing to show.
        if (p.firstLba == 0 || p.firstLba >= diskSectors) {
            outside.push_back(p.index + 1);
            continue;
        }
        if (p.firstLba > kLast32) {
            beyond.push_back(p.index + 1);
            continue;
        }
        // An entry that names no sound extent is shown by its first sector.
        uint64_t extent = p.sound ? p.sectors() : 1;
        if (p.firstLba + extent - 1 > kLast32) {
            extent = kLast32 - p.firstLba + 1;
            cut.push_back(p.index + 1);
        }
        // kVolumeToDriveEnd would bound nothing: the largest count below it.
        extent = std::min<uint64_t>(extent, kVolumeToDriveEnd - 1);
        DiskItem child = DriveSectorItem(program, record.drive, static_cast<uint32_t>(p.firstLba));
        child.int13Ext = record.int13Ext;
        child.volumeSectors = static_cast<uint32_t>(extent);
        const bool read = p.sound && ReadItemDirect(program.disk, child, sector.data());
        const bool exfat = read && format::IsExfatBootSector(sector);
        bool fat = read && !exfat && holdsFatBootRecord(sector);
        bool expandable = false;
        std::string label = GptPartitionLabel(p);
        if (exfat) {
            // A basic data partition (or any other) that holds exFAT.
            child.kind = BootRecord;
            child.fatType = FatKind::Exfat;
            label = kExfatLabel;
            expandable = true;
        } else if (fat) {
            const format::BootSector b(sector);
            child.kind = BootRecord;
            // The kind a FAT32 boot record declares by its 16-bit FAT size of 0;
            // FatKindOf tells 12 from 16 bits by the cluster count.
            child.fatType = b.sectorsPerFat16() == 0 ? kFat32 : kFatUnknown;
            expandable = true;
        } else {
            child.kind = GptPartition;
            child.totalSectors = static_cast<uint32_t>(extent);
        }
        // An entry that overlaps another or leaves the usable sectors says so.
        const std::string note = GptEntryFaultNote(p);
        if (!note.empty()) label += " (" + note + ")";
        if (p.outsideUsable) unusable.push_back(p.index + 1);
        if (!tree::InsertChild(program, item, label, false, child, expandable)) return;
    }
    std::vector<std::string> overlaps;
    for (const partition::GptOverlap& o : gpt.overlaps)
        overlaps.push_back("GPT partitions " + std::to_string(std::min(o.entry, o.other) + 1) + " and " +
                           std::to_string(std::max(o.entry, o.other) + 1) + " overlap at sectors " +
                           std::to_string(o.firstLba) + "-" + std::to_string(o.lastLba) +
                           ", where nothing is written");
    if (beyond.empty() && cut.empty() && outside.empty() && unusable.empty() && overlaps.empty()) return;
    auto numbers = [](const std::vector<uint32_t>& list) {
        std::string text = list.size() == 1 ? "GPT partition " : "GPT partitions ";
        for (std::size_t k = 0; k < list.size(); ++k) text += (k ? ", " : "") + std::to_string(list[k]);
        return text;
    };
    std::vector<std::string> parts;
    if (!outside.empty())
        parts.push_back(numbers(outside) + (outside.size() == 1 ? " lies" : " lie") +
                        " outside the disk and " + (outside.size() == 1 ? "is" : "are") + " not listed");
    if (!beyond.empty())
        parts.push_back(numbers(beyond) + (beyond.size() == 1 ? " starts" : " start") +
                        " past sector 4294967295 and " + (beyond.size() == 1 ? "is" : "are") + " not listed");
    if (!cut.empty())
        parts.push_back(numbers(cut) + (cut.size() == 1 ? " is" : " are") + " shown only up to sector 4294967295");
    const partition::GptHeaderRead& h = gpt.used();
    if (!unusable.empty())
        parts.push_back(numbers(unusable) + (unusable.size() == 1 ? " reaches" : " reach") +
                        " outside the usable sectors " + std::to_string(h.firstUsableLba) + "-" +
                        std::to_string(h.lastUsableLba) + "; nothing is written to the table's own sectors");
    parts.insert(parts.end(), overlaps.begin(), overlaps.end());
    std::string text = drive + ": ";
    for (std::size_t k = 0; k < parts.size(); ++k) text += (k ? "; " : "") + parts[k];
    if (beyond.empty() && cut.empty()) {
        Tell(program, text + ".");
        return;
    }
    Tell(program, text + " (Quarnel addresses sectors in 32 bits).");
}

}  // namespace quarnel
