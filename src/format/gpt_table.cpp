/*
 * Reads both copies of a GUID partition table through the caller's sector reader, checks each
 * header before its numbers size or place a read, and lists the used entries of the primary, or of
 * the backup when the primary fails. From these it works out which sectors belong to the table,
 * which are named twice and which each partition may write. A GptLayout carries the results along
 * in a fixed order: faults and source, partitions, table sectors, then overlaps and writable runs,
 * which need the rest. The binary searches over run lists need them sorted and disjoint, as merged
 * leaves them.
 */
#include "format/gpt_table.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "format/crc32.h"
#include "format/utf16.h"

namespace quarnel::partition {

namespace {

using format::Bytes;

// Copies the fields without judging them, so a damaged header can still be shown; headerFault
// decides later whether they may be used.
GptHeaderRead decodeHeader(uint64_t lba, Bytes sector)
{
    GptHeaderRead h;
    h.lba = lba;
    h.read = true;
    const format::GptHeader view(sector);
    h.signature = view.hasSignature();
    h.revision = static_cast<uint32_t>(view.get(format::gpt::kRevision));
    h.headerSize = view.headerSize();
    h.headerCrc = view.headerCrc();
    h.myLba = view.myLba();
    h.alternateLba = view.alternateLba();
    h.firstUsableLba = view.firstUsableLba();
    h.lastUsableLba = view.lastUsableLba();
    h.diskGuid = view.diskGuid();
    h.entriesLba = view.entriesLba();
    h.entryCount = view.entryCount();
    h.entrySize = view.entrySize();
    h.entriesCrc = view.entriesCrc();
    // headerSize comes from the disk, so both bounds must hold before the subspan below: a smaller
    // size would wrap the subtraction, a larger one would run past the sector.
    if (h.headerSize >= format::gpt::kMinHeaderSize && h.headerSize <= sector.size()) {
        // The CRC covers the header's own size with its CRC field taken as 0.
        const format::Field crcField = format::gpt::kHeaderCrc;
        const uint8_t zero[4] = {};
        uint32_t crc = format::Crc32Update(0, sector.first(crcField.offset));
        crc = format::Crc32Update(crc, Bytes(zero, crcField.width));
        crc = format::Crc32Update(crc, sector.subspan(crcField.end(), h.headerSize - crcField.end()));
        h.headerCrcFound = crc;
    } else {
        // No size to compute over: a value that cannot equal the stored one.
        h.headerCrcFound = ~h.headerCrc;
    }
    return h;
}

// Every check of the header alone, in the order GptFault lists them.
GptFault headerFault(const GptHeaderRead& h, uint64_t diskSectors)
{
    if (!h.read) return GptFault::Unreadable;
    if (!h.signature) return GptFault::NoSignature;
    if (h.headerSize < format::gpt::kMinHeaderSize || h.headerSize > kSectorSize) return GptFault::HeaderSize;
    if (h.headerCrc != h.headerCrcFound) return GptFault::HeaderCrc;
    if (h.myLba != h.lba) return GptFault::WrongLba;
    // Sector 0 is the protective master table's: no partition starts there.
    if (h.firstUsableLba == 0 || h.firstUsableLba > h.lastUsableLba || h.lastUsableLba >= diskSectors)
        return GptFault::UsableRange;
    if (h.entrySize < format::gpt::kMinEntrySize || h.entrySize % 8 != 0 || h.entrySize > kMaxGptEntrySize)
        return GptFault::EntrySize;
    // Both factors are 32 bits wide, so the product is taken in 64: 0x02000000 entries of 128
    // bytes would otherwise wrap to 0 and pass. This test must also precede arraySectors, which
    // returns 0 for an oversized array and would let it through the place check.
    if (uint64_t(h.entryCount) * h.entrySize > kMaxGptArrayBytes) return GptFault::ArraySize;
    const uint64_t sectors = h.arraySectors();
    // Subtracting from the disk's size avoids a sum that could overflow. On a disk of 1000
    // sectors, an array of 32 at sector 990 fails because only 10 remain.
    if (h.entriesLba == 0 || h.entriesLba >= diskSectors || sectors > diskSectors - h.entriesLba)
        return GptFault::ArrayPlace;
    return GptFault::None;
}

// Reads header and array at lba; the array only when the header passes.
GptFault readOne(const SectorReader& read, uint64_t lba, uint64_t diskSectors, GptHeaderRead* out,
                 std::vector<uint8_t>* array)
{
    std::array<uint8_t, kSectorSize> sector{};
    // The size test comes first, so the reader is not called for a sector past the disk's end.
    if (lba >= diskSectors || !read(lba, sector)) {
        *out = GptHeaderRead{};
        out->lba = lba;
        return GptFault::Unreadable;
    }
    *out = decodeHeader(lba, sector);
    GptFault fault = headerFault(*out, diskSectors);
    if (fault != GptFault::None) return fault;
    const uint64_t sectors = out->arraySectors();
    try {
        // The buffer holds whole sectors because the reader fills one at a time, while the CRC
        // below covers the entries alone: 3 entries of 128 bytes take a 512-byte buffer, of which
        // 384 bytes are summed. headerFault has already capped the size at kMaxGptArrayBytes.
        array->assign(static_cast<std::size_t>(sectors * kSectorSize), 0);
    } catch (const std::bad_alloc&) {
        return GptFault::ArrayUnreadable;
    }
    for (uint64_t k = 0; k < sectors; ++k) {
        if (!read(out->entriesLba + k, format::MutableBytes(array->data() + k * kSectorSize, kSectorSize)))
            return GptFault::ArrayUnreadable;
    }
    // Set only once every sector has arrived, and before the return below, since entriesCrcMatches
    // is false while it is unset.
    out->arrayRead = true;
    out->entriesCrcFound =
        format::Crc32(Bytes(array->data(), static_cast<std::size_t>(uint64_t(out->entryCount) * out->entrySize)));
    return out->entriesCrcMatches() ? GptFault::None : GptFault::ArrayCrc;
}

std::vector<GptPartition> usedEntries(const GptHeaderRead& h, const std::vector<uint8_t>& array,
                                      uint64_t diskSectors)
{
    std::vector<GptPartition> out;
    for (uint32_t i = 0; i < h.entryCount; ++i) {
        const std::size_t at = std::size_t(i) * h.entrySize;
        if (at + h.entrySize > array.size()) break;
        const format::GptEntry e(Bytes(array.data() + at, h.entrySize));
        // Skipped slots still count in i, so index stays the slot's place in the array and can
        // differ from the position in the returned list.
        if (!e.valid() || e.isUnused()) continue;
        GptPartition p;
        p.index = i;
        p.type = e.typeGuid();
        p.unique = e.uniqueGuid();
        p.firstLba = e.firstLba();
        p.lastLba = e.lastLba();
        p.attributes = e.attributes();
        for (std::size_t k = 0; k < p.name.size(); ++k) p.name[k] = e.nameUnit(k);
        p.sound = p.firstLba <= p.lastLba && p.firstLba >= h.firstUsableLba && p.lastLba <= h.lastUsableLba &&
                  p.lastLba < diskSectors;
        // An entry whose last sector lies before its first is neither sound nor outsideUsable;
        // callers can tell that third case by both flags being false.
        p.outsideUsable = p.firstLba <= p.lastLba && !p.sound;
        out.push_back(p);
    }
    return out;
}

// Sorts runs and joins those that meet or touch; empty runs go.
std::vector<LbaRun> merged(std::vector<LbaRun> runs)
{
    // Empty runs must go first: last() would wrap below their start, and callers here pass runs
    // whose count may come out as 0.
    std::erase_if(runs, [](const LbaRun& r) { return r.count == 0; });
    std::sort(runs.begin(), runs.end(), [](const LbaRun& a, const LbaRun& b) { return a.first < b.first; });
    std::vector<LbaRun> out;
    for (const LbaRun& r : runs) {
        // The <= also joins runs that only touch: {0, 2} and {2, 32} become {0, 34}. The max below
        // keeps the longer end when a run lies inside the previous one, so adding {1, 1} leaves
        // {0, 34} as it is.
        if (!out.empty() && r.first <= out.back().end()) {
            out.back().count = std::max(out.back().end(), r.end()) - out.back().first;
            continue;
        }
        out.push_back(r);
    }
    return out;
}

// Whether a header that failed with `fault` still places its array: it
// passed every check up to the array's place.
bool placesArray(GptFault fault)
{
    return fault == GptFault::None || fault == GptFault::ArrayUnreadable || fault == GptFault::ArrayCrc;
}

// The GPT's own sectors (GptLayout::tableSectors).
std::vector<LbaRun> tableSectorsOf(const GptLayout& layout, uint64_t diskSectors)
{
    std::vector<LbaRun> runs{{0, std::min<uint64_t>(2, diskSectors)}};
    // On a disk of one or two sectors the last sector is already in the run above.
    if (diskSectors > 2) runs.push_back({diskSectors - 1, 1});
    if (placesArray(layout.primaryFault)) runs.push_back({layout.primary.entriesLba, layout.primary.arraySectors()});
    if (placesArray(layout.backupFault)) runs.push_back({layout.backup.entriesLba, layout.backup.arraySectors()});
    if (layout.source != GptSource::None) {
        // The header's checks keep 0 < first usable <= last usable < the disk's sectors.
        const GptHeaderRead& h = layout.used();
        // With 1000 sectors and a usable range of 34 to 966, these two runs are {0, 34} and {967,
        // 33}. When the last usable sector is the disk's last, the second has count 0 and merged
        // drops it.
        runs.push_back({0, h.firstUsableLba});
        runs.push_back({h.lastUsableLba + 1, diskSectors - h.lastUsableLba - 1});
    }
    return merged(std::move(runs));
}

// The overlaps of the entries and each entry's writable sectors. The entries
// in the order of their first sectors: each one's sectors that earlier ones
// also name run from its first sector to the furthest last sector of those
// (they all start at or before it), so one pass finds every sector two
// entries name.
void checkEntries(GptLayout& layout, uint64_t diskSectors)
{
    std::vector<GptPartition>& parts = layout.partitions;
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        GptPartition& p = parts[k];
        // An entry that starts past the disk keeps an empty named run, so it takes no part in the
        // overlaps and gets no writable sectors.
        if (p.firstLba >= diskSectors) continue;
        // A reversed entry counts as its first sector alone, and a last sector past the disk is
        // cut to the disk's end.
        const uint64_t last = p.lastLba < p.firstLba ? p.firstLba : std::min(p.lastLba, diskSectors - 1);
        p.named = {p.firstLba, last - p.firstLba + 1};
        order.push_back(k);
    }
    // order holds positions in parts, not slot numbers. Ties on the first sector go to the lower
    // slot, so the result does not depend on how the sort treats equal elements.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return parts[a].named.first != parts[b].named.first ? parts[a].named.first < parts[b].named.first
                                                            : parts[a].index < parts[b].index;
    });
    std::vector<LbaRun> overlapped;
    std::size_t furthest = 0;  // the entry that reaches furthest so far
    bool any = false;
    for (std::size_t k : order) {
        GptPartition& p = parts[k];
        // Comparing with the furthest-reaching entry, not the one just before, matters when
        // entries nest: with 100-199, 120-129 and 150-159, the third misses the second but still
        // lies inside the first.
        if (any && p.named.first <= parts[furthest].named.last()) {
            GptPartition& q = parts[furthest];
            const uint64_t last = std::min(p.named.last(), q.named.last());
            layout.overlaps.push_back({p.index, q.index, p.named.first, last});
            overlapped.push_back({p.named.first, last - p.named.first + 1});
            if (std::find(p.overlaps.begin(), p.overlaps.end(), q.index) == p.overlaps.end())
                p.overlaps.push_back(q.index);
            if (std::find(q.overlaps.begin(), q.overlaps.end(), p.index) == q.overlaps.end())
                q.overlaps.push_back(p.index);
        }
        if (!any || p.named.last() > parts[furthest].named.last()) furthest = k;
        any = true;
    }
    layout.overlapped = merged(std::move(overlapped));

    // What is left of an entry's sectors once the table's own and the
    // overlapped ones are taken out, inside the header's usable range.
    if (layout.source == GptSource::None) return;
    const GptHeaderRead& h = layout.used();
    std::vector<LbaRun> fenced = layout.tableSectors;
    fenced.insert(fenced.end(), layout.overlapped.begin(), layout.overlapped.end());
    // Table sectors and overlapped sectors can meet each other, so the joined list must be merged
    // again before the search below.
    fenced = merged(std::move(fenced));
    for (GptPartition& p : parts) {
        // A reversed entry has a named sector for display, but no sector of it is writable.
        if (p.named.count == 0 || p.lastLba < p.firstLba) continue;
        uint64_t at = std::max(p.named.first, h.firstUsableLba);
        const uint64_t end = std::min(p.named.end(), h.lastUsableLba + 1);
        // Finds the first fenced run that ends past at; earlier runs cannot touch this entry.
        auto next = std::lower_bound(fenced.begin(), fenced.end(), at,
                                     [](const LbaRun& r, uint64_t lba) { return r.end() <= lba; });
        while (at < end) {
            // Each pass either steps over a fenced run or emits the gap before it, so at always
            // advances. For sectors 100-199 with {120, 10} fenced, the result is {100, 20} and
            // {130, 70}.
            if (next != fenced.end() && next->first <= at) {
                at = next->end();
                ++next;
                continue;
            }
            const uint64_t stop = next == fenced.end() ? end : std::min(end, next->first);
            p.writable.push_back({at, stop - at});
            at = stop;
        }
    }
}

}  // namespace

bool RunsMeet(const std::vector<LbaRun>& runs, uint64_t first, uint64_t count)
{
    if (count == 0) return false;
    // The first run that ends past `first` (the runs' ends are in order too):
    // the sectors meet it when it starts at or before them, or before their end.
    auto it = std::lower_bound(runs.begin(), runs.end(), first,
                               [](const LbaRun& r, uint64_t lba) { return r.end() <= lba; });
    if (it == runs.end()) return false;
    // The distance is compared with count so that first + count is never formed and cannot
    // overflow. Against a run at 100, 5 sectors from 95 do not meet it (5 < 5 is false), but 6 do.
    return it->first <= first || it->first - first < count;
}

bool RunsCover(const std::vector<LbaRun>& runs, uint64_t first, uint64_t count)
{
    if (count == 0) return true;
    auto it = std::lower_bound(runs.begin(), runs.end(), first,
                               [](const LbaRun& r, uint64_t lba) { return r.end() <= lba; });
    // The search guarantees end() > first, so the subtraction cannot wrap. Only one run is tested,
    // so a range spanning two touching runs is covered only if the list was merged.
    return it != runs.end() && it->first <= first && count <= it->end() - first;
}

bool IsProtectiveMaster(const Table& master)
{
    // A second used slot of any type makes the answer false, even beside a protective one. The
    // protective slot's start and length are not looked at.
    unsigned used = 0, protective = 0;
    for (const Slot& s : master) {
        if (!s.used()) continue;
        ++used;
        if (s.type == kGptProtectiveType) ++protective;
    }
    return used == 1 && protective == 1;
}

uint64_t GptHeaderRead::arraySectors() const
{
    const uint64_t bytes = uint64_t(entryCount) * entrySize;
    if (bytes > kMaxGptArrayBytes) return 0;
    // Rounds up to whole sectors: 128 entries of 128 bytes give 32, and 3 entries give 1.
    return (bytes + kSectorSize - 1) / kSectorSize;
}

const char* GptFaultText(GptFault fault)
{
    switch (fault) {
    case GptFault::None: return "no fault";
    case GptFault::Unreadable: return "its sector cannot be read";
    case GptFault::NoSignature: return "no \"EFI PART\" signature";
    case GptFault::HeaderSize: return "header size out of range";
    case GptFault::HeaderCrc: return "header CRC mismatch";
    case GptFault::WrongLba: return "header names another sector as its own";
    case GptFault::UsableRange: return "usable sectors out of range";
    case GptFault::EntrySize: return "entry size out of range";
    case GptFault::ArraySize: return "entry array too large";
    case GptFault::ArrayPlace: return "entry array outside the disk";
    case GptFault::ArrayUnreadable: return "entry array cannot be read";
    case GptFault::ArrayCrc: return "entry array CRC mismatch";
    }
    return "";
}

GptLayout WalkGpt(const SectorReader& read, uint64_t diskSectors)
{
    GptLayout layout;
    std::vector<uint8_t> primaryArray, backupArray;
    // Both copies are read even when the primary passes, because the backup's fault and its
    // array's place feed tableSectors.
    layout.primaryFault = readOne(read, 1, diskSectors, &layout.primary, &primaryArray);
    // A disk of two sectors or fewer has no room for a backup apart from the primary.
    if (diskSectors > 2) {
        layout.backupFault = readOne(read, diskSectors - 1, diskSectors, &layout.backup, &backupArray);
    } else {
        layout.backup.lba = diskSectors ? diskSectors - 1 : 0;
        layout.backupFault = GptFault::Unreadable;
    }
    // GptFault::None here means the entry array was read and its CRC matched too, so a good header
    // with a bad array falls through to the backup. If both fail, source stays None and no
    // partitions are listed.
    if (layout.primaryFault == GptFault::None) {
        layout.source = GptSource::Primary;
        layout.partitions = usedEntries(layout.primary, primaryArray, diskSectors);
    } else if (layout.backupFault == GptFault::None) {
        layout.source = GptSource::Backup;
        layout.partitions = usedEntries(layout.backup, backupArray, diskSectors);
    }
    // Needs the faults and the source set above, and must run before checkEntries, which takes
    // these sectors out of each entry's writable runs.
    layout.tableSectors = tableSectorsOf(layout, diskSectors);
    checkEntries(layout, diskSectors);
    return layout;
}

std::optional<GptLayout> WalkGptDisk(const SectorReader& read, uint64_t diskSectors)
{
    std::array<uint8_t, kSectorSize> sector{};
    if (diskSectors == 0 || !read(0, sector) || !IsProtectiveMaster(DecodeTable(sector))) return std::nullopt;
    return WalkGpt(read, diskSectors);
}

DiskLayout WalkDisk(const SectorReader& read, uint64_t diskSectors)
{
    DiskLayout layout;
    layout.master = WalkPartitions(read);
    // The walk stores no table when sector 0 cannot be read, so the list is tested for empty
    // before front().
    const bool protective = !layout.master.tables.empty() && layout.master.tables.front().at.master &&
                            IsProtectiveMaster(layout.master.tables.front().table);
    if (protective) {
        // Says that the GPT was walked, not that a header passed; guid.source is None when neither
        // copy did.
        layout.gpt = true;
        layout.guid = WalkGpt(read, diskSectors);
    }
    return layout;
}

std::string GptTypeName(const format::Guid& type)
{
    struct Known {
        const char* guid;
        const char* name;
    };
    static const Known kKnown[] = {
        {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI System"},
        {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft basic data"},
        {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux filesystem"},
        {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap"},
        {"21686148-6449-6E6F-744E-656564454649", "BIOS boot"},
        {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft reserved"},
    };
    // The match is on text, so the GUIDs in kKnown must keep the uppercase, hyphenated form
    // GuidText prints.
    const std::string text = GuidText(type);
    for (const Known& k : kKnown)
        if (text == k.guid) return k.name;
    return {};
}

std::string GuidText(const format::Guid& g)
{
    // 32 hex digits, 4 hyphens and the terminating 0.
    char out[37];
    // The stored bytes 28 73 2A C1 print as C12A7328, hence the falling indices in the first three
    // groups.
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3],
                  g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return out;
}

std::string GptNameText(const std::array<uint16_t, 36>& name)
{
    std::size_t length = 0;
    while (length < name.size() && name[length] != 0) ++length;
    return format::Utf16ToUtf8(std::span<const uint16_t>(name.data(), length));
}

}  // namespace quarnel::partition
