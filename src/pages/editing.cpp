// Byte editing on a dump page and Write Changes. Edits live in the page
// buffer, each recorded in the page's edit history (pages/edits.h), until
// Write Changes writes the whole page back to where it was read from, or a
// reload drops them.
#include <algorithm>

#include "disk/write_extent.h"
#include "disk/write_guard.h"
#include "format/exfat.h"
#include "pages/edits.h"
#include "pages/page_internal.h"
#include "tree/boot_layout.h"

namespace quarnel {

using namespace pages_detail;

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Items whose sector 0 is their own structure: a partition table or a boot
// record, written at the item's own address; and the whole-disk item, whose
// structure is every sector of the drive, its sector 0 among them.
bool isSectorZeroItem(const DiskItem& item)
{
    return item.kind == HardDisk || item.kind == ExtendedPartition || item.kind == BootRecord ||
           item.kind == WholeDisk;
}

// Whether Write Changes may write the place w of the page; false after
// telling why nothing is written. An item below a boot record is written
// only while that boot record's areas fit the partition. Then the place
// must lie inside the volume and inside what the page shows: a cluster in
// the data area, a sector among the item's own sectors (on a raw sector
// page, those from the item's first sector to the volume's last), sector 0
// only as the partition table or boot record itself.
bool mayWrite(PageCore& program, const DiskItem& w, bool cluster)
{
    const DiskItem& item = program.pages.PageItem;
    // A GPT partition of no FAT kind and the GPT's own sectors have no boot
    // record to check: their extent alone bounds the write.
    const bool belowBootRecord = !isSectorZeroItem(item) && item.kind != GptPartition && item.kind != GptTable;
    if (belowBootRecord) {
        uint8_t sector[kSectorSize];
        DiskItem boot = item;
        boot.relativeSector = 0;
        boot.sectorCount = 1;
        // A boot record that cannot be read leaves the checks of the place.
        // An exFAT volume's boot region has its own layout (and a backup
        // that stands in for a damaged main one): its checks, not FAT's.
        const bool read = ReadSectors(program.disk, boot, sector) != 0;
        if (item.fatType == FatKind::Exfat || IsExfatKind(item.kind) || (read && format::IsExfatBootSector(sector))) {
            if (!CheckExfatBootLayout(program, item)) return false;
        } else if (read) {
            const FatKind kind = FatKindOf(sector, item.fatType);
            const FatLayout layout(ReadBootRecordFields(sector, kind), kind);
            if (!CheckBootLayout(program, layout, VolumeSectorsOf(program.disk, item), item.drive, item.baseLba))
                return false;
        }
    }
    SectorRun structure{item.relativeSector, item.sectorCount};
    if (cluster)
        structure.count = item.totalSectors > item.relativeSector ? item.totalSectors - item.relativeSector : 0;
    // A GPT partition's first sector is one of its own sectors like any other.
    const WriteExtent extent =
        VolumeExtent(program.disk, item, structure, isSectorZeroItem(item) || item.kind == GptPartition);
    const char* what = cluster ? "Cluster" : "Sector";
    switch (CheckWrite(extent, {w.relativeSector, w.sectorCount})) {
    case WriteFit::Inside: return true;
    case WriteFit::PastVolume:
        Tell(program, std::string(what) + " lies past the end of its volume!  Nothing written.");
        return false;
    case WriteFit::OverSectorZero:
        Tell(program, std::string(what) + " would be written over the volume's Boot Record!  Nothing written.");
        return false;
    case WriteFit::InGptTable:
        Tell(program, std::string(what) + " lies in the GUID Partition Table's own sectors!  Nothing written.");
        return false;
    case WriteFit::InGptOverlap:
        Tell(program, std::string(what) + " lies where two GPT partitions overlap!  Nothing written.");
        return false;
    case WriteFit::Empty:
    case WriteFit::OutsideStructure: break;
    }
    Tell(program, cluster ? "Cluster lies outside the volume's data area!  Nothing written."
                          : "Sector lies outside the item shown!  Nothing written.");
    return false;
}

}  // namespace

std::optional<uint8_t> ParseHexByte(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size() || hexDigit(text[i]) < 0) return std::nullopt;
    unsigned value = 0;
    for (; i < text.size() && hexDigit(text[i]) >= 0; ++i) value = (value << 4 | unsigned(hexDigit(text[i]))) & 0xFFFF;
    return static_cast<uint8_t>(value & 0xFF);
}

void ApplyEditTexts(const std::array<std::string, 16>& texts, std::array<uint8_t, 16>& bytes)
{
    for (std::size_t k = 0; k < 16; ++k)
        if (auto value = ParseHexByte(texts[k])) bytes[k] = *value;
}

std::string HexByteText(uint8_t byte)
{
    std::string text;
    AppendHex2(text, byte);
    return text;
}

std::optional<std::vector<uint8_t>> ParseHexString(std::string_view text)
{
    std::vector<uint8_t> bytes;
    std::size_t i = 0;
    // Sixteen bytes fill a row: the rest of the text is not looked at.
    while (i < text.size() && bytes.size() < 16) {
        if (hexDigit(text[i]) < 0) {
            ++i;  // a separator: space, comma, colon, ...
            continue;
        }
        // "0x" before a group is its prefix, not a digit.
        if (text[i] == '0' && i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
            hexDigit(text[i + 2]) >= 0) {
            i += 2;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && hexDigit(text[end]) >= 0) ++end;
        std::size_t length = end - i;
        if (length == 1) {
            bytes.push_back(static_cast<uint8_t>(hexDigit(text[i])));
        } else if (length % 2 == 0) {
            for (std::size_t k = i; k < end && bytes.size() < 16; k += 2)
                bytes.push_back(static_cast<uint8_t>(hexDigit(text[k]) << 4 | hexDigit(text[k + 1])));
        } else {
            return std::nullopt;  // an odd run of digits cannot be split into bytes
        }
        i = end;
    }
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

int PasteHexTexts(std::array<std::string, 16>& texts, int from, std::string_view pasted)
{
    if (from < 0 || from >= 16) return 0;
    std::optional<std::vector<uint8_t>> bytes = ParseHexString(pasted);
    if (!bytes) return 0;
    int n = 0;
    for (uint8_t byte : *bytes) {
        if (from + n >= 16) break;
        texts[static_cast<std::size_t>(from + n++)] = HexByteText(byte);
    }
    return n;
}

void EditPageRow(PageCore& program, int row,
                 const std::function<bool(const EditRowPlace& place, std::array<uint8_t, 16>& bytes)>& dialog)
{
    PageState& pages = program.pages;
    if (!program.SectorClusterDumping() && !program.RawSectorDumping()) {
        Tell(program,
             "Editing is possible only in Sector/Cluster dumping modes\n"
             "Select 'Action->Sector/Cluster Dumping or Raw Sector Dumping' from main menu");
        return;
    }
    if (!IsDumpMode(pages.PageMode) || row < 0) return;
    ui::ListPane* list = program.port.list;
    if (row >= list->rowCount()) return;
    uint64_t at = uint64_t(row) * 16;
    if (at + 16 > pages.PageBuffer.size()) return;

    std::copy_n(pages.PageBuffer.data() + at, 16, pages.EditRowBytes.begin());
    std::array<uint8_t, 16> bytes = pages.EditRowBytes;
    EditRowPlace place;
    place.offset = (pages.PageSectorsPerCluster * pages.PageIndex * kDumpRowsPerSector + uint32_t(row)) * kDumpRowBytes;
    if (std::optional<DiskItem> where = PagePositionItem(pages))
        place.sector = uint64_t(where->relativeSector) + at / kSectorSize;
    if (!dialog || !dialog(place, bytes)) return;
    pages.EditRowBytes = bytes;
    // The page's edit history puts the bytes in and records the step; a row
    // outside the page (never one a builder made) is changed as before.
    if (!pages.Edits.edit(PageBytes(pages), static_cast<std::size_t>(at), bytes, program.port.tree->selected()))
        std::copy_n(pages.EditRowBytes.begin(), 16, pages.PageBuffer.data() + at);
    list->refreshRows(row, row);
    list->selectRow(row);
}

void EditRowCommand(PageCore& program, int row,
                    const std::function<bool(std::array<uint8_t, 16>& bytes)>& dialog)
{
    EditPageRow(program, row, [&](const EditRowPlace&, std::array<uint8_t, 16>& bytes) {
        return dialog && dialog(bytes);
    });
}

bool pages_detail::WritePage(PageCore& program)
{
    PageState& pages = program.pages;
    if (program.RawSectorDumping() && pages.PageMode == PageSector) pages.PageMode = PageRawSector;
    if (!IsDumpMode(pages.PageMode)) return false;

    bool cluster = pages.PageMode == PageCluster;
    // The page buffer must hold the whole place written; it does on every
    // page a builder made.
    uint64_t sectors = cluster ? pages.PageSectorsPerCluster : 1;
    if (pages.PageBuffer.size() < sectors * kSectorSize) return false;
    if (cluster && pages.PageIndex >= pages.ClusterChain.size()) return false;
    std::optional<DiskItem> place = PagePositionItem(pages);
    if (!place) {
        // No sector number names the place: nothing is written anywhere else.
        Tell(program, cluster ? "Cluster not accessible!" : "Sector not accessible!");
        return false;
    }
    const DiskItem& w = *place;
    if (!mayWrite(program, w, cluster)) return false;
    ForgetVolumeFats(program, w.drive);
    if (cluster) {
        if (!WriteSectors(program.disk, w, pages.PageBuffer.data())) {
            Tell(program, "Cluster not accessible!");
            return false;
        }
    } else if (w.relativeSector != 0) {
        if (!WriteSectors(program.disk, w, pages.PageBuffer.data())) {
            Tell(program, "Sector not accessible!");
            return false;
        }
    } else {
        // Sector 0 of a partition table or boot record: the critical sector,
        // written at the item's own address.
        int written = WriteItemDirect(program.disk, w, pages.PageBuffer.data());
        if (!written && !program.disk.Win9xBackEnd && w.drive < 0x80) {
            if (!ReopenLetteredDrive(program.disk, w.drive)) return false;
            written = WriteItemDirect(program.disk, w, pages.PageBuffer.data());
        }
        if (!written) {
            Tell(program, "Critical Sector not accessible!");
            return false;
        }
    }
    // The disk now holds the page: nothing is left unwritten, and the rows
    // lose their marks.
    if (pages.Edits.active()) {
        pages.Edits.clear();
        ui::ListPane* list = program.port.list;
        if (list->rowCount() > 0) list->refreshRows(0, list->rowCount() - 1);
    }
    Tell(program, "Changes written successfully!");
    return true;
}

void WriteChanges(PageCore& program)
{
    // A drive that takes no writes is told before the question is asked.
    if (program.pages.PageMode != PageNone && !MayWriteDrive(program.disk, program.pages.PageItem.drive)) return;
    // The question names the drive, the sectors and the changed bytes under
    // its own words.
    if (!ui::AskYesNo(*program.port.messages, "Are you sure to write to disk?", PageWriteDetail(program))) return;
    WritePage(program);
}

}  // namespace quarnel
