#include "tools/restore_name.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "disk/disk_access.h"
#include "disk/write_guard.h"
#include "format/boot_sector.h"
#include "format/directory.h"
#include "tools/tool_common.h"
#include "tree/boot_layout.h"
#include "tree/fat.h"

namespace quarnel {

namespace {

using format::DirectoryEntry;
namespace dir = format::dir;

// Long names have at most 20 slots (255 characters of 13 a slot).
constexpr std::size_t kMaxLongNameSlots = 20;

std::string DriveName(uint16_t drive)
{
    return drive < 0x80 ? "Floppy Disk " + std::to_string(drive + 1) : "Hard Disk " + std::to_string(drive - 0x7F);
}

// "HELLO.TXT" for the 11 name bytes; a deleted first byte reads "?".
std::string ShortNameText(const uint8_t* name11)
{
    std::string base(reinterpret_cast<const char*>(name11), 8), ext(reinterpret_cast<const char*>(name11) + 8, 3);
    auto trim = [](std::string& s) { s.erase(s.find_last_not_of(' ') + 1); };
    trim(base);
    trim(ext);
    if (!base.empty() && (static_cast<uint8_t>(base[0]) == dir::kDeleted)) base[0] = '?';
    if (!base.empty() && static_cast<uint8_t>(base[0]) == dir::kDeletedAlias) base[0] = '\xE5';
    return ext.empty() ? base : base + "." + ext;
}

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The deleted long-name slots directly before entry e of the directory
// buffer that carry the same checksum, nearest first, cut at the slot that
// ends the name; their text (one byte a character: ISO-8859-1, '?' beyond).
struct LongName {
    std::size_t slots = 0;
    uint8_t checksum = 0;
    std::string text;
};

LongName DeletedLongName(format::Bytes directory, std::size_t e)
{
    LongName out;
    std::size_t found = 0;
    for (std::size_t j = 1; j <= kMaxLongNameSlots && j <= e; ++j) {
        const DirectoryEntry slot = DirectoryEntry::At(directory, e - j);
        if (!slot.isLongNamePart() || slot.firstByte() != dir::kDeleted) break;
        if (j == 1) out.checksum = slot.checksum();
        else if (slot.checksum() != out.checksum) break;
        found = j;
        bool ended = false;
        for (std::size_t k = 0; k < dir::kNameCharacterOffsets.size(); ++k) {
            const uint16_t c = slot.nameCharacter(k);
            if (c == 0x0000 || c == 0xFFFF) {
                ended = true;
                break;
            }
            out.text += c < 0x100 ? static_cast<char>(c) : '?';
        }
        if (ended) break;
    }
    out.slots = found;
    if (found == 0) out.text.clear();
    return out;
}

// What a short name is given from its long name's first character: the
// ASCII letter upper-cased, a digit or one of the other characters a short
// name may hold as it is; anything else an underscore.
uint8_t FirstCharacterFromLongName(char c)
{
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<uint8_t>(c);
    if (std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos) return static_cast<uint8_t>(c);
    return '_';
}

// One 512-byte directory sector the command reads, checks and writes.
struct DirectorySector {
    uint64_t sector = 0;       // from the volume's sector 0
    std::array<uint8_t, kSectorSize> bytes{};
};

}  // namespace

std::optional<uint8_t> ShortNameFirstCharacter(const std::string& typed)
{
    if (typed.size() != 1) return std::nullopt;
    uint8_t c = static_cast<uint8_t>(typed[0]);
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    if (c <= 0x20 || c == 0x7F || c == dir::kDeleted || c == '.') return std::nullopt;
    if (std::string_view("\"*+,/:;<=>?[\\]|").find(static_cast<char>(c)) != std::string_view::npos)
        return std::nullopt;
    return c;
}

namespace {

bool restoreName(Program& program, ui::TextPrompt& prompt)
{
    auto fail = [&](const std::string& text) {
        Tell(program, text);
        return false;
    };
    const std::vector<int> rows = program.port.list->selectedRows();
    if (rows.size() != 1) return fail("Only one file's name can be restored!");
    PageState& pages = program.pages;
    const DirectoryRow* rowPtr = rows[0] >= 0 ? pages.DirectoryRowAt(static_cast<std::size_t>(rows[0])) : nullptr;
    if (!rowPtr) return fail("Restore Name works on a deleted entry of a directory page!");
    const DirectoryRow row = *rowPtr;
    const DiskItem page = pages.PageItem;
    const format::Bytes buffer(pages.PageBuffer.data(), pages.PageBuffer.size());
    const std::size_t e = row.entryIndex;
    const DirectoryEntry entry = DirectoryEntry::At(buffer, e);
    if (entry.bytes().size() < dir::kEntrySize || entry.isLongNamePart())
        return fail("Restore Name works on a deleted entry of a directory page!");
    std::array<uint8_t, 11> name{};
    std::memcpy(name.data(), entry.shortName().data(), name.size());
    const std::string deletedName = ShortNameText(name.data());
    if (entry.firstByte() != dir::kDeleted) return fail(deletedName + " is not deleted: its name is whole.");
    // A drive that takes no writes is told before anything is asked.
    if (!MayWriteDrive(program.disk, page.drive)) return false;

    // The volume's FAT, for the entry's clusters and a sub-directory's chain.
    const FatKind kind = page.fatType;
    std::vector<uint8_t> fat;
    const uint64_t fatBytes = uint64_t(page.fatSectors) * kSectorSize;
    bool loaded = page.fatSectors != 0 && FitsDrive(program.disk, fatBytes, page.drive);
    if (loaded) {
        try {
            fat.assign(static_cast<std::size_t>(fatBytes), 0);
        } catch (const std::bad_alloc&) {
            loaded = false;
        }
    }
    if (loaded) loaded = ReadFatCopy(program.disk, page, fat.data()) != 0;
    if (!loaded) return fail("FATs cannot be read successfully!");
    const uint32_t last = LastClusterOf(page);
    const FatBytes table = FatBytesUpTo(FatBytes(fat.data(), fat.size()), kind, last);

    // The clusters must be chained, and the chain the entry's own: no other
    // cluster leads into its first one, and no live entry of this directory
    // starts there too.
    const uint32_t start = row.startCluster;
    if (start != 0 || row.size != 0) {
        if (start < 2 || start > last)
            return fail("The starting cluster of " + deletedName + " lies outside the volume!  Name not restored.");
        const int32_t first = GetFatEntry(start, kind, table);
        if (first == 0 || first == -9)
            return fail("The clusters of " + deletedName + " are not chained: Undelete it first!");
        bool shared = false;
        for (uint32_t c = 2; c <= last && !shared; ++c) shared = GetFatEntry(c, kind, table) == int32_t(start);
        for (const DirectoryRow& other : pages.DirectoryRows)
            if (!other.deleted() && other.startCluster == start && &other != rowPtr) shared = true;
        if (shared)
            return fail("Cluster " + std::to_string(start) + " of " + deletedName +
                        " belongs to another file!  Name not restored.");
    }

    // The first character: from the long name when its checksum confirms
    // it, else the user's.
    LongName longName = DeletedLongName(buffer, e);
    bool withLongName = false;
    if (longName.slots > 0 && !longName.text.empty()) {
        std::array<uint8_t, 11> candidate = name;
        candidate[0] = FirstCharacterFromLongName(longName.text[0]);
        if (format::ShortNameChecksum(format::Bytes(candidate.data(), candidate.size())) == longName.checksum) {
            name = candidate;
            withLongName = true;
        }
    }
    if (!withLongName) {
        // Slots whose checksum the long name's first character does not
        // match stay as they are. Their checksum still names the one first
        // byte that gives it (each byte gives another sum), and when that is
        // a character a short name may begin with it is offered.
        std::string offered(1, kDefaultFirstCharacter);
        if (longName.slots > 0) {
            std::array<uint8_t, 11> candidate = name;
            for (unsigned c = 0x21; c < 0x100; ++c) {
                candidate[0] = static_cast<uint8_t>(c);
                if (format::ShortNameChecksum(format::Bytes(candidate.data(), candidate.size())) !=
                    longName.checksum)
                    continue;
                if (auto legal = ShortNameFirstCharacter(std::string(1, static_cast<char>(c))); legal && *legal == c)
                    offered.assign(1, static_cast<char>(c));
                break;
            }
        }
        longName = {};
        program.port.status->setMessage("");  // the reads are done: no "Wait...." under the prompt
        std::optional<std::string> typed =
            prompt.askText("First character of the name of the deleted file " + deletedName + ":", offered);
        if (!typed) return false;
        std::optional<uint8_t> c = ShortNameFirstCharacter(*typed);
        if (!c) return fail("\"" + *typed + "\" cannot begin a short name!  Name not restored.");
        name[0] = *c;
    }
    const std::string restored = ShortNameText(name.data());

    // A live entry of the same name would make two files of one name.
    for (const DirectoryRow& other : pages.DirectoryRows) {
        if (other.deleted() || (other.attributes & dir::kVolumeId)) continue;
        const bool sameShort = std::memcmp(other.name, name.data(), 8) == 0 &&
                               std::memcmp(other.name + 9, name.data() + 8, 3) == 0;
        const std::string otherShort = ShortNameText(reinterpret_cast<const uint8_t*>(other.name));
        const std::string otherLong = Lower(pages.LongName(other));
        const bool sameLong = withLongName && (otherLong == Lower(longName.text) ||
                                               Lower(otherShort) == Lower(longName.text) ||
                                               (!otherLong.empty() && otherLong == Lower(restored)));
        if (sameShort || sameLong)
            return fail("A file named " + (sameShort ? restored : longName.text) +
                        " already exists in this directory!  Name not restored.");
    }

    // Where the entry and its slots lie: the fixed root directory's sectors,
    // or the clusters of the directory's chain.
    const bool fixedRoot = page.kind == RootDirectory;
    std::vector<uint32_t> chain;
    const uint64_t clusterBytes = uint64_t(page.sectorsPerCluster) * kSectorSize;
    if (!fixedRoot) {
        const uint32_t length = clusterBytes ? ChainLength(page.startCluster, kind, table) : 0;
        try {
            chain.resize(length);
        } catch (const std::bad_alloc&) {
            return fail("Fatal Error!  Not able to allocate a buffer for FAT Entries!");
        }
        if (length) ChainClusters(page.startCluster, kind, chain.data(), length, table);
    }
    const std::string changed = "The directory on the disk no longer matches its page: refresh it and try again.";
    auto sectorOf = [&](std::size_t index, uint64_t* out) {
        const uint64_t at = uint64_t(index) * dir::kEntrySize;
        if (fixedRoot) {
            if (at / kSectorSize >= page.sectorCount) return false;
            *out = page.relativeSector + at / kSectorSize;
            return true;
        }
        if (clusterBytes == 0 || at / clusterBytes >= chain.size()) return false;
        *out = page.relativeSector + uint64_t(chain[at / clusterBytes] - 2) * page.sectorsPerCluster +
               (at % clusterBytes) / kSectorSize;
        return true;
    };

    // Before anything is written: the boot record's areas must fit the
    // volume, and each sector must lie in the directory's area of it.
    uint8_t bootSector[kSectorSize];
    DiskItem bootItem = page;
    bootItem.relativeSector = 0;
    bootItem.sectorCount = 1;
    if (!ReadSectors(program.disk, bootItem, bootSector)) return fail("Boot Record not accessible!");
    const FatLayout layout(ReadBootRecordFields(bootSector, kind), kind);
    if (!CheckBootLayout(program, layout, VolumeSectorsOf(program.disk, page), page.drive, page.baseLba))
        return false;
    const WriteExtent extent = VolumeExtent(program.disk, page, fixedRoot ? layout.rootArea() : layout.dataArea());

    // The sectors, read afresh; the entries written must still hold what
    // the page shows.
    std::vector<DirectorySector> sectors;
    sectors.reserve(4);  // 21 entries of 32 bytes touch at most three sectors
    auto sectorFor = [&](std::size_t index) -> DirectorySector* {
        uint64_t s = 0;
        if (!sectorOf(index, &s)) return nullptr;
        for (DirectorySector& d : sectors)
            if (d.sector == s) return &d;
        DirectorySector d;
        d.sector = s;
        DiskItem item = page;
        item.relativeSector = static_cast<uint32_t>(s);
        item.sectorCount = 1;
        if (s > 0xFFFFFFFFu || !ReadSectors(program.disk, item, d.bytes.data())) return nullptr;
        sectors.push_back(d);
        return &sectors.back();
    };
    auto patch = [&](std::size_t index, uint8_t firstByte) {
        DirectorySector* d = sectorFor(index);
        if (!d) return false;
        const std::size_t at = (uint64_t(index) * dir::kEntrySize) % kSectorSize;
        const uint8_t* shown = pages.PageBuffer.data() + uint64_t(index) * dir::kEntrySize;
        if (std::memcmp(d->bytes.data() + at, shown, dir::kEntrySize) != 0) return false;
        d->bytes[at] = firstByte;
        return true;
    };
    for (std::size_t j = 1; j <= longName.slots; ++j) {
        const uint8_t order = static_cast<uint8_t>(j | (j == longName.slots ? dir::kLastLongNamePart : 0));
        if (!patch(e - j, order)) return fail(changed);
    }
    if (!patch(e, name[0])) return fail(changed);
    // The entry's sector last: the entry is what makes the file visible.
    uint64_t entrySector = 0;
    sectorOf(e, &entrySector);
    std::stable_partition(sectors.begin(), sectors.end(),
                          [&](const DirectorySector& d) { return d.sector != entrySector; });
    for (const DirectorySector& d : sectors)
        if (CheckWrite(extent, {d.sector, 1}) != WriteFit::Inside)
            return fail("Directory sector " + std::to_string(d.sector) +
                        " does not lie inside the directory's area of the volume!  Nothing written.");

    std::string question = "Give the deleted file " + deletedName + " its name " + restored + " back";
    if (withLongName) question += ", with its long name \"" + longName.text + "\",";
    question += " on " + DriveName(page.drive) + "?";
    program.port.status->setMessage("");
    if (!ui::AskYesNo(*program.port.messages, question)) return false;

    // A sector that fails ends the writes; the message names the sectors
    // written before it and those left unwritten after it.
    auto sectorList = [&](std::size_t from, std::size_t to) {
        std::string list = to - from == 1 ? "sector " : "sectors ";
        for (std::size_t i = from; i < to; ++i)
            list += (i == from ? "" : i + 1 == to ? " and " : ", ") + std::to_string(sectors[i].sector);
        return list;
    };
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        const DirectorySector& d = sectors[i];
        DiskItem item = page;
        item.relativeSector = static_cast<uint32_t>(d.sector);
        item.sectorCount = 1;
        if (!WriteSectors(program.disk, item, d.bytes.data())) {
            std::string text = "Directory sector " + std::to_string(d.sector) + " cannot be written successfully!";
            if (i > 0) text = "Directory " + sectorList(0, i) + (i == 1 ? " was" : " were") + " written; d" + text.substr(1);
            if (i + 1 < sectors.size())
                text += "  Directory " + sectorList(i + 1, sectors.size()) +
                        (i + 2 == sectors.size() ? " was" : " were") + " not written.";
            Tell(program, text);
            return false;
        }
    }

    // The page shows the name as written.
    for (std::size_t j = 1; j <= longName.slots; ++j)
        pages.PageBuffer.data()[uint64_t(e - j) * dir::kEntrySize] =
            static_cast<uint8_t>(j | (j == longName.slots ? dir::kLastLongNamePart : 0));
    pages.PageBuffer.data()[uint64_t(e) * dir::kEntrySize] = name[0];
    pages.DirectoryRows[static_cast<std::size_t>(rows[0])].name[0] = static_cast<char>(name[0]);
    program.port.list->refreshRows(rows[0], rows[0]);
    return true;
}

}  // namespace

bool RestoreName(Program& program, ui::TextPrompt& prompt)
{
    const bool ok = restoreName(program, prompt);
    program.port.status->setMessage("");  // the transfers' "Wait...." ends with the command
    return ok;
}

}  // namespace quarnel
