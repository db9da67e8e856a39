/*
 * Fills the list with a drive's GUID partition table as entry, field and value text. BuildGptPage
 * reads the layout afresh, picks the header to show and writes its fields, then six rows for each
 * partition in the layout. The functions before it turn checksums, names and the choice of header
 * into text. A header that cannot be read ends the page after its first row, with a message that
 * names the sector.
 */
#include "pages/gpt_pages.h"

#include <cinttypes>
#include <cstdio>

#include "format/gpt_table.h"
#include "pages/page_internal.h"
#include "tree/gpt_tree.h"

namespace quarnel {

using namespace pages_detail;

namespace {

std::string hex32(uint32_t v)
{
    char out[16];
    std::snprintf(out, sizeof out, "0x%08X", v);
    return out;
}

// computed tells whether found holds a real result. Without it the stored value is shown as not
// checked, since comparing would report a mismatch that was not established.
std::string crcText(uint32_t stored, uint32_t found, bool computed)
{
    if (!computed) return hex32(stored) + " (not checked)";
    if (stored == found) return hex32(stored) + " (matches)";
    return hex32(stored) + " (does not match: " + hex32(found) + ")";
}

// The name as the panes take text, one byte a character (ISO-8859-1): a
// character beyond U+00FF, or a surrogate pair, shows as '?'.
std::string nameText(const std::array<uint16_t, 36>& name)
{
    std::string out;
    // The name ends at the first zero unit, or after all 36 when it fills the field.
    for (std::size_t k = 0; k < name.size() && name[k] != 0; ++k) {
        const uint16_t u = name[k];
        // Steps over the second half of a pair while u keeps the first, which is above 0xFF, so
        // two units give one '?'. A lone half gives one '?' too.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < name.size() && name[k + 1] >= 0xDC00 && name[k + 1] <= 0xDFFF) ++k;
        out += u <= 0xFF ? static_cast<char>(u) : '?';
    }
    return out;
}

std::string sourceText(const partition::GptLayout& gpt)
{
    using partition::GptSource, partition::GptFaultText;
    switch (gpt.source) {
    case GptSource::Primary:
        if (gpt.backupFault == partition::GptFault::None) return "Primary header (backup also sound)";
        return std::string("Primary header (backup: ") + GptFaultText(gpt.backupFault) + ")";
    case GptSource::Backup:
        return std::string("Backup header (primary: ") + GptFaultText(gpt.primaryFault) + ")";
    case GptSource::None: break;
    }
    return std::string("None usable (primary: ") + GptFaultText(gpt.primaryFault) +
           "; backup: " + GptFaultText(gpt.backupFault) + "); the primary is shown";
}

}  // namespace

void BuildGptPage(PageCore& program, const DiskItem& item)
{
    ResetList(program);
    ui::ListPane* list = program.port.list;
    list->addColumn("Entry", 100);
    list->addColumn("Field", 200);
    list->addColumn("Value", 420);
    const partition::GptLayout gpt = ReadDriveGpt(program, item.drive);
    // With no usable header the primary is shown, as the text from sourceText says, so its fields
    // can still be inspected.
    const partition::GptHeaderRead& h = gpt.source == partition::GptSource::None ? gpt.primary : gpt.used();
    auto row = [list](const std::string& entry, const std::string& field, const std::string& value) {
        list->addTextRow({entry, field, value});
    };
    auto number = [](uint64_t v) { return std::to_string(v); };
    // Added before the read test, so the state of both headers is listed even when no field can
    // be.
    row("Header", "Table in Use", sourceText(gpt));
    if (!h.read) {
        Tell(program, DriveName(item.drive) + ": the GUID partition table header at sector " + number(h.lba) +
                          " cannot be read.");
        return;
    }
    char revision[32];
    // The upper 16 bits are the major and the lower 16 the minor revision: 0x00010000 reads "1.0
    // (0x00010000)".
    std::snprintf(revision, sizeof revision, "%u.%u (0x%08X)", h.revision >> 16, h.revision & 0xFFFF, h.revision);
    row("", "Signature", h.signature ? "EFI PART" : "missing");
    row("", "Revision", revision);
    row("", "Header Size", number(h.headerSize));
    row("", "Header CRC32", crcText(h.headerCrc, h.headerCrcFound, true));
    row("", "Current LBA", number(h.myLba));
    row("", "Backup LBA", number(h.alternateLba));
    row("", "First Usable LBA", number(h.firstUsableLba));
    row("", "Last Usable LBA", number(h.lastUsableLba));
    row("", "Disk GUID", partition::GuidText(h.diskGuid));
    row("", "Partition Entry LBA", number(h.entriesLba));
    row("", "Number of Partition Entries", number(h.entryCount));
    row("", "Size of Partition Entry", number(h.entrySize));
    // Unlike the header's own checksum, this one depends on a further read, that of the entry
    // array; if that failed, the value is marked as not checked.
    row("", "Partition Entry Array CRC32", crcText(h.entriesCrc, h.entriesCrcFound, h.arrayRead));
    for (const partition::GptPartition& p : gpt.partitions) {
        std::string type = partition::GuidText(p.type);
        std::string name = partition::GptTypeName(p.type);
        if (!name.empty()) type += " (" + name + ")";
        char attributes[24];
        std::snprintf(attributes, sizeof attributes, "0x%016" PRIX64, p.attributes);
        // The index counts from 0 and the page from 1. The other rows of the group leave the first
        // column empty, which marks where the next entry starts.
        row(number(p.index + 1), "Partition Type GUID", type);
        row("", "Unique Partition GUID", partition::GuidText(p.unique));
        row("", "First LBA", number(p.firstLba));
        row("", "Last LBA", number(p.lastLba) + (p.sound ? "" : " (outside the usable sectors)"));
        row("", "Attributes", attributes);
        row("", "Partition Name", nameText(p.name));
    }
}

}  // namespace quarnel
