// The cell-text request: the text of one cell of a FAT, directory or dump
// page, made when the list draws the cell, from the page buffer or the row's
// record. Nothing is formatted before it is asked for.
#include <cstring>

#include "format/directory.h"
#include "pages/exfat_pages.h"
#include "pages/page_internal.h"

namespace quarnel {

using namespace pages_detail;

namespace {

// Indexed by month minus 1. Each name has exactly three letters, which appendDate relies on when
// it appends a fixed three characters.
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Appends the decimal digits of value, as "%u" does. Directory pages of
// tens of thousands of rows print millions of these.
void appendNumber(std::string& out, uint32_t value)
{
    // Ten digits hold the largest 32-bit value, 4294967295. The digits are filled from the back:
    // 1980 takes the last four places, n ends at 4, and the append starts at digits + 6.
    char digits[10];
    int n = 0;
    // The test comes after the first digit, so 0 prints as "0" and not as an empty text.
    do {
        digits[9 - n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    out.append(digits + 10 - n, static_cast<std::size_t>(n));
}

// Appends value below 100 as "%02u" does.
void appendTwoDigits(std::string& out, unsigned value)
{
    const char digits[2] = {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
    out.append(digits, 2);
}

// Day, month name and year of a FAT date ("%u %s %u"); a month field of 0
// or 13 to 15 has no name, and its number stands in the name's place.
void appendDate(std::string& out, uint16_t date)
{
    // Day is bits 0 to 4, month bits 5 to 8, year since 1980 bits 9 to 15: 0x5A21 gives day 1,
    // month 1, year 45, printed as "1 Jan 2025".
    unsigned day = date & 0x1F;
    unsigned month = (date >> 5) & 0x0F;
    unsigned year = 1980u + (date >> 9);
    appendNumber(out, day);
    out.push_back(' ');
    if (month >= 1 && month <= 12)
        out.append(kMonths[month - 1], 3);
    else
        appendNumber(out, month);
    out.push_back(' ');
    appendNumber(out, year);
}

// " %u:%02u:%02u": hours, minutes, seconds (two-second steps).
void appendTime(std::string& out, uint16_t time)
{
    // The leading space parts the time from the date already in the cell. 0x6C2F gives 13 hours,
    // 33 minutes and 15 two-second steps, so " 13:33:30" is appended.
    out.push_back(' ');
    appendNumber(out, unsigned(time >> 11));
    out.push_back(':');
    appendTwoDigits(out, unsigned((time >> 5) & 0x3F));
    out.push_back(':');
    appendTwoDigits(out, unsigned((time & 0x1F) * 2));
}

// Disk bytes as they are, zero bytes left out (AppendDiskChar).
void appendDiskText(std::string& out, std::string_view bytes)
{
    // Text without a zero byte goes over in one append; only the rest is filtered byte by byte.
    if (std::memchr(bytes.data(), 0, bytes.size()) == nullptr) {
        out.append(bytes);
        return;
    }
    for (char c : bytes) AppendDiskChar(out, static_cast<uint8_t>(c));
}

// index is the row data set by listEntries, a position in DirectoryRows. The column numbers follow
// the order in which addDirectoryColumns adds them, so both must change together.
void directoryCell(std::string& out, const PageState& pages, uint32_t index, int column)
{
    if (index >= pages.DirectoryRows.size()) return;
    const DirectoryRow& row = pages.DirectoryRows[index];
    switch (column) {
    // Twelve bytes are eight of name, the dot and three of extension, with the padding as stored;
    // the closing zero at position 12 stays out.
    case 0: appendDiskText(out, std::string_view(row.name, 12)); break;
    case 1: appendDiskText(out, pages.LongName(row)); break;
    case 2: AppendHex8(out, row.startCluster); break;
    case 3:
        // The letters come in this fixed order whatever the bit values, so a hidden, read-only,
        // archived entry shows "RHA".
        if (row.attributes & format::dir::kReadOnly) out += 'R';
        if (row.attributes & format::dir::kHidden) out += 'H';
        if (row.attributes & format::dir::kSystem) out += 'S';
        if (row.attributes & format::dir::kArchive) out += 'A';
        if (row.attributes & format::dir::kVolumeId) out += 'V';
        if (row.attributes & format::dir::kDirectory) out += 'D';
        if (row.deleted()) out += "-Deleted";
        break;
    case 4: appendNumber(out, row.size); break;
    case 5:
        // A date of 0 means none was recorded and leaves the cell empty; printed, it would read "0
        // 0 1980". The date alone decides, so a time of 0 beside a real date still shows as "
        // 0:00:00".
        if (row.writeDate != 0) {
            appendDate(out, row.writeDate);
            appendTime(out, row.writeTime);
        }
        break;
    case 6:
        if (row.creationDate != 0) appendDate(out, row.creationDate);
        break;
    case 7:
        if (row.accessDate != 0) appendDate(out, row.accessDate);
        break;
    default: break;
    }
}

// Column 0 is the offset, 1 to 16 the bytes in hex, 17 the empty gap and 18 to 33 the same bytes
// as characters, matching AddDumpColumns.
void dumpCell(std::string& out, const PageState& pages, uint32_t row, int column)
{
    const ZeroedBuffer& buffer = pages.PageBuffer;
    if (column == 0) {
        // The buffer holds the current page alone, but the offset also counts the rows of the
        // pages before it, PageSectorsPerCluster sectors for each.
        uint32_t offset = (pages.PageSectorsPerCluster * pages.PageIndex * kDumpRowsPerSector + row) * kDumpRowBytes;
        AppendHex8(out, offset);
    } else if (column >= 1 && column <= 16) {
        // Row 2, column 5 is byte 2 * 16 + 4 = 36; column 22 shows the same byte as a character. A
        // position past the end of the buffer leaves its cell empty.
        uint64_t at = uint64_t(row) * 16 + uint64_t(column - 1);
        if (at < buffer.size()) AppendHex2(out, buffer[at]);
    } else if (column >= 18 && column <= 33) {
        uint64_t at = uint64_t(row) * 16 + uint64_t(column - 18);
        if (at < buffer.size()) AppendDiskChar(out, buffer[at]);
    }
}

void fatCell(std::string& out, const PageState& pages, uint32_t rowData, int column)
{
    uint32_t row = pages.PageMode == PageFat16                                       ? rowData / 32
                   : pages.PageMode == PageFat32 || pages.PageMode == PageExfatFat ? rowData / 64
                                                                                   : rowData;
    if (column == 0) {
        AppendHex8(out, 16u * row);
        return;
    }
    if (column < 1 || column > 16) return;
    uint64_t entry = uint64_t(row) * 16 + uint64_t(column - 1);
    if (entry > UINT32_MAX) return;
    // Nothing for an entry that lies past the copy's sectors (or in a run
    // that could not be had at all).
    std::optional<uint32_t> value = pages.FatEntries.value(static_cast<uint32_t>(entry));
    if (!value) return;
    static const char* const kHex = "0123456789ABCDEF";
    switch (pages.PageMode) {
    case PageFat12:
        out.push_back(kHex[(*value >> 8) & 15]);
        out.push_back(kHex[(*value >> 4) & 15]);
        out.push_back(kHex[*value & 15]);
        break;
    case PageFat16:
        AppendHex2(out, static_cast<uint8_t>(*value >> 8));
        AppendHex2(out, static_cast<uint8_t>(*value & 0xFF));
        break;
    case PageFat32: AppendHex8(out, *value & 0x0FFFFFFF); break;
    case PageExfatFat: AppendHex8(out, *value); break;  // exFAT entries use all 32 bits
    default: break;
    }
}

}  // namespace

// Appends to out without clearing it, so a caller reusing one string must empty it between cells.
// What rowData means depends on PageMode: a record index, a dump row or a FAT position. A mode
// without a case here adds nothing.
void AppendCellText(std::string& out, const PageCore& program, uint32_t rowData, int column)
{
    const PageState& pages = program.pages;
    switch (pages.PageMode) {
    case PageFat12:
    case PageFat16:
    case PageFat32:
    case PageExfatFat: fatCell(out, pages, rowData, column); break;
    case PageExfatDirectory: AppendExfatDirectoryCell(out, pages, rowData, column); break;
    case PageDirectory: directoryCell(out, pages, rowData, column); break;
    case PageCluster:
    case PageSector:
    case PageRawSector: dumpCell(out, pages, rowData, column); break;
    default: break;
    }
}

std::string CellText(const PageCore& program, uint32_t rowData, int column)
{
    std::string text;
    AppendCellText(text, program, rowData, column);
    return text;
}

}  // namespace quarnel
