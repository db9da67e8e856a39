// Helpers the page builders share: messages, status texts, the page buffer,
// sector 0 of the partition-table and boot-record items, dump columns.
#include <cstdio>

#include "disk/number_text.h"
#include "format/utf16.h"
#include "pages/edits.h"
#include "pages/page_internal.h"
#include "tree/tree.h"

namespace quarnel::pages_detail {


void SetMessage(PageCore& program, std::string_view text)
{
    program.port.status->setMessage(text);
}

void SetInfo(PageCore& program, std::string_view text)
{
    program.port.status->setInfo(text);
}

std::string SectorNumberText(uint32_t sector)
{
    // The fixed text and ten digits take 33 characters, so nothing is cut. The cast makes the
    // argument match %lu where uint32_t is not a long.
    char text[64];
    std::snprintf(text, sizeof text, "Current Sector Number: %lu", static_cast<unsigned long>(sector));
    return text;
}

std::string ClusterNumberText(uint32_t cluster, uint32_t sector)
{
    char text[96];
    std::snprintf(text, sizeof text, "Current Cluster Number: 0x%08X, Current Sector Number: %lu",
                  static_cast<unsigned>(cluster), static_cast<unsigned long>(sector));
    return text;
}

namespace {

// Whether a page of `bytes` fits its drive; after the message when not.
// No memory problem: the numbers that sized the page (a boot record's, a
// directory's) describe more than the drive holds.
bool pageFitsDrive(PageCore& program, uint64_t bytes, uint16_t drive)
{
    if (FitsDrive(program.disk, bytes, drive)) return true;
    const uint64_t held = DriveSectors(program.disk, drive);
    const uint64_t wanted = bytes / kSectorSize + (bytes % kSectorSize != 0);
    Tell(program, "This page reads " + GroupedNumber(wanted) + " sectors, but " + DriveLabel(drive) + " holds only " +
                      GroupedNumber(held) + (held == 1 ? " sector" : " sectors") +
                      ": its Boot Record describes a larger volume than the drive.");
    return false;
}

}  // namespace

bool AllocatePageBuffer(PageCore& program, uint64_t bytes, uint16_t drive, const char* noMemory)
{
    PageState& pages = program.pages;
    pages.PageBuffer.release();
    if (!pageFitsDrive(program, bytes, drive)) return false;
    if (bytes > SIZE_MAX || !pages.PageBuffer.allocate(static_cast<std::size_t>(bytes))) {
        Tell(program, noMemory);
        return false;
    }
    return true;
}

std::optional<PageFat> LoadPageFat(PageCore& program, const DiskItem& item)
{
    std::shared_ptr<const Volume> volume = KeptVolumeOf(program, item);
    if (!volume) {
        if (!pageFitsDrive(program, uint64_t(item.fatSectors) * kSectorSize, item.drive)) return std::nullopt;
        volume = OpenVolumeOf(program, item);
        if (!volume) return std::nullopt;
    }
    const FatTable fat = volume->fat().upTo(LastClusterOf(item));
    return PageFat{std::move(volume), fat};
}

// Failed means the sector could not be read, NoVolume that the drive could not be reopened after a
// failed read. The second attempt is the last.
DirectRead ReadSectorZero(PageCore& program, const DiskItem& item, uint8_t* buffer)
{
    DiskItem one = item;
    one.sectorCount = 1;  // the buffer holds one sector, whatever the item says
    if (ReadItemDirect(program.disk, one, buffer)) return DirectRead::Ok;
    // Only drive numbers below 0x80 get a second attempt, and none do on the Win9x back end.
    if (program.disk.Win9xBackEnd || one.drive >= 0x80) return DirectRead::Failed;
    // A floppy that gave nothing: a changed disk gets a fresh handle.
    if (!ReopenLetteredDrive(program.disk, one.drive)) return DirectRead::NoVolume;
    return ReadItemDirect(program.disk, one, buffer) ? DirectRead::Ok : DirectRead::Failed;
}

// dumpCell picks its bytes by these column positions, so the order and number of columns here must
// stay in step with it.
void AddDumpColumns(PageCore& program, int offsetWidth)
{
    ui::ListPane* list = program.port.list;
    static const char* const kHex = "0123456789ABCDEF";
    list->addColumn("Offset", offsetWidth);
    for (int i = 0; i < 16; ++i) {
        char header[3] = {'0', kHex[i], 0};
        list->addColumn(header, kDumpHexWidth);
    }
    // This is column 17, for which dumpCell writes nothing.
    list->addColumn("", kDumpGapWidth);
    for (int i = 0; i < 16; ++i) {
        char header[2] = {kHex[i], 0};
        list->addColumn(header, kDumpCharWidth);
    }
}

void AddNumberedRows(PageCore& program, uint64_t count)
{
    ui::ListPane* list = program.port.list;
    if (count == 0) return;
    if (count > UINT32_MAX) count = UINT32_MAX;
    list->addNumberedRows(count, 1);
}

void AppendDiskChar(std::string& out, uint8_t byte)
{
    if (byte != 0) out.push_back(static_cast<char>(byte));
}

}  // namespace quarnel::pages_detail

namespace quarnel {

void AppendDiskTextAsUtf8(std::string& out, std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        uint32_t code = b;
        const std::size_t n = b < 0x80 ? 1 : format::Utf8SequenceLength(bytes, i, &code);
        if (n > 1) {
            // A UTF-8 character of a name; a C1 control is a control still.
            if (code < 0xA0) out.append("\xC2\xB7");
            else out.append(bytes.substr(i, n));
            i += n - 1;
        } else if (b < 0x20 || (b >= 0x7F && b < 0xA0)) {
            out.append("\xC2\xB7");  // U+00B7, the placeholder of a control character
        } else if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
}

std::size_t DiskTextCharacters(std::string_view bytes)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < bytes.size(); ++characters) {
        uint32_t code = 0;
        const std::size_t n = format::Utf8SequenceLength(bytes, i, &code);
        i += n > 1 ? n : 1;
    }
    return characters;
}

std::string DiskTextToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    AppendDiskTextAsUtf8(out, bytes);
    return out;
}

}  // namespace quarnel
