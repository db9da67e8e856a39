#include "volume/fat_directory.h"

#include <algorithm>
#include <utility>

#include "format/utf16.h"

namespace quarnel {

std::size_t JoinLongName(format::Bytes directory, std::size_t entry, char* text, std::size_t capacity)
{
    using format::DirectoryEntry;
    if (capacity == 0) return 0;
    text[0] = '\0';
    auto isLongNamePart = [&](std::size_t k) { return DirectoryEntry::At(directory, k).isLongNamePart(); };
    if (entry == 0 || !isLongNamePart(entry - 1)) return 0;
    // The 16-bit characters in the order of the name, each part's 0 with
    // them. Every character takes at least one byte of text, so no more are
    // taken than the text has room for (and one more, the low half of a
    // pair whose high half would fill the room).
    std::vector<uint16_t> units;
    std::size_t p = entry - 1;
    for (;;) {
        const DirectoryEntry part = DirectoryEntry::At(directory, p);
        for (std::size_t c = 0; c < format::dir::kNameCharacterOffsets.size(); ++c) {
            if (units.size() >= capacity) break;
            const uint16_t ch = part.nameCharacter(c);
            units.push_back(ch);
            if (ch == 0) break;  // the 0 is copied and counted; it ends the part
        }
        // The part marked last ends the name; so does the first entry of the
        // buffer, and an entry that is no long-name part (a name whose last
        // part lost its mark takes in no bytes of ordinary entries).
        if (units.size() >= capacity || part.isLastLongNamePart() || p == 0 || !isLongNamePart(p - 1)) break;
        --p;
    }
    // UTF-8, cut to the room at a character's end, never inside one.
    const std::string utf8 = format::Utf16ToUtf8(units);
    const std::size_t n = format::Utf8CutLength(utf8, capacity - 1);
    std::copy_n(utf8.data(), n, text);
    text[n] = '\0';
    return n;
}

DiskItem EntryRecord(const DiskItem& dir, const format::DirectoryEntry& e)
{
    DiskItem child;
    child.drive = dir.drive;
    child.cylinder = dir.cylinder;
    child.head = dir.head;
    child.sector = dir.sector;
    child.int13Ext = dir.int13Ext;
    child.heads = dir.heads;
    child.sectorsPerTrack = dir.sectorsPerTrack;
    child.sectorsPerCluster = dir.sectorsPerCluster;
    child.reservedSectors = dir.reservedSectors;
    child.fatSectors = dir.fatSectors;
    child.fatType = dir.fatType;
    child.totalSectors = dir.totalSectors;
    child.baseLba = dir.baseLba;
    child.volumeSectors = dir.volumeSectors;
    child.sectorCount = 0;
    child.kind = DirEntry;
    child.relativeSector = dir.relativeSector + dir.sectorCount;  // the data area
    // The high word counts on a 32-bit FAT only.
    child.startCluster = dir.fatType == kFat32 ? e.startCluster() : e.clusterLow();
    child.attributes = e.attributes();
    return child;
}

namespace {

using format::DirectoryEntry;
namespace dir = format::dir;

// The long name of the short entry at index k, UTF-8, or "" when the slots
// before it are missing, out of order or carry another checksum. A deleted
// entry's slots have lost their order byte and its short name its first
// byte: they are taken when the checksum fits some first byte.
std::string LongNameOf(format::Bytes entries, std::size_t k, bool deleted)
{
    const DirectoryEntry e = DirectoryEntry::At(entries, k);
    std::array<uint8_t, 11> name{};
    std::copy(e.shortName().begin(), e.shortName().end(), name.begin());
    std::vector<uint16_t> units;
    std::optional<uint8_t> sum;
    // At most 20 slots make a name of 255 characters.
    for (std::size_t seq = 1; seq <= 20 && seq <= k; ++seq) {
        const DirectoryEntry part = DirectoryEntry::At(entries, k - seq);
        if (!part.isLongNamePart()) break;
        if (!deleted && (part.order() & 0x1F) != seq) return {};
        if (!sum) {
            if (deleted) {
                for (int first = 0; first < 256 && !sum; ++first) {
                    name[0] = static_cast<uint8_t>(first);
                    if (format::ShortNameChecksum(format::Bytes(name.data(), name.size())) == part.checksum()) sum = part.checksum();
                }
                if (!sum) return {};
            } else {
                sum = format::ShortNameChecksum(format::Bytes(name.data(), name.size()));
            }
        }
        if (part.checksum() != *sum) return {};
        bool ended = false;
        for (std::size_t c = 0; c < dir::kNameCharacterOffsets.size(); ++c) {
            const uint16_t u = part.nameCharacter(c);
            if (u == 0) {
                ended = true;
                break;
            }
            units.push_back(u);
        }
        if (!deleted && part.isLastLongNamePart()) break;
        if (ended && deleted) break;
    }
    return format::Utf16ToUtf8(units);
}

// "NAME.EXT" of a short entry, trailing spaces dropped, its case flags
// applied; bytes outside ASCII become '_'.
std::string ShortNameOf(const DirectoryEntry& e, bool deleted)
{
    auto part = [](format::Bytes bytes, bool lower) {
        std::string s;
        for (uint8_t c : bytes) s += static_cast<char>(c);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        for (char& c : s) {
            const auto u = static_cast<uint8_t>(c);
            if (u >= 0x80) c = '_';
            else if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return s;
    };
    std::string base = part(e.name(), (e.caseFlags() & dir::kLowerCaseName) != 0);
    if (!base.empty() && deleted) base[0] = '_';
    const std::string ext = part(e.extension(), (e.caseFlags() & dir::kLowerCaseExtension) != 0);
    return ext.empty() ? base : base + "." + ext;
}

// The tree's label of the short entry e at index k: its long name (a long
// name whose text is empty, its first character a 0, is no label at all),
// else "NAME    .EXT", the 8 name bytes, a dot and the 3 extension bytes;
// either as far as its first 0.
std::string TreeLabel(format::Bytes entries, std::size_t k, const DirectoryEntry& e)
{
    char name[kItemTextSize];
    name[0] = '\0';
    if (k > 0) JoinLongName(entries, k, name, sizeof name);
    if (name[0] == '\0') {
        std::size_t at = 0;
        for (uint8_t c : e.name()) name[at++] = static_cast<char>(c);
        name[at++] = '.';
        for (uint8_t c : e.extension()) name[at++] = static_cast<char>(c);
        name[at] = '\0';
    }
    return name;
}

}  // namespace

std::vector<WalkEntry> DirectoryEntries(const DiskItem& dir, format::Bytes entries, EntryListing listing)
{
    std::vector<WalkEntry> out;
    const bool tree = listing == EntryListing::Tree;
    const bool fixedRoot = dir.kind == RootDirectory;
    const std::size_t count = entries.size() / dir::kEntrySize;
    int position = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const DirectoryEntry e = DirectoryEntry::At(entries, k);
        if (e.isLongNamePart()) continue;
        // Deleted, as the pages, the tree and Undelete take it.
        const bool deleted = e.firstByte() == dir::kDeleted || e.firstByte() == dir::kDeletedAlias;
        // The tree's children: all but the deleted entries, a fixed root's
        // volume label and a folder's dot entries. The tree passes over what
        // it leaves out before it looks for the end mark.
        const bool label = e.isVolumeLabel();
        const bool dot = e.isDirectory() && e.isDotEntry();
        const bool inTree = !deleted && !(fixedRoot && label) && !(!fixedRoot && dot);
        if (tree && !inTree) continue;
        if (e.isEnd()) break;
        // What the tree leaves out is left out of its count.
        const int treePosition = inTree ? position++ : -1;
        if (!tree && (label || dot)) continue;
        if (deleted && listing != EntryListing::WithDeleted) continue;

        WalkEntry w;
        w.name = LongNameOf(entries, k, deleted);
        if (w.name.empty()) w.name = ShortNameOf(e, deleted);
        std::copy(e.shortName().begin(), e.shortName().end(), w.shortName.begin());
        w.attributes = e.attributes();
        w.record = EntryRecord(dir, e);
        w.startCluster = w.record.startCluster;
        w.size = e.fileSize();
        w.writeDate = e.writeDate();
        w.writeTime = e.writeTime();
        w.deleted = deleted;
        w.treePosition = treePosition;
        if (tree) w.label = TreeLabel(entries, k, e);
        out.push_back(std::move(w));
    }
    return out;
}

namespace {

// The FAT side of a walk: 32-byte entries with long names, a cluster free
// when its FAT entry is 0, and a deleted directory found again from its
// "." entry and the entries that follow it.
class FatFormat final : public WalkFormat {
public:
    std::vector<WalkEntry> entries(const DiskItem& dir, format::Bytes bytes, EntryListing listing) const override
    {
        return DirectoryEntries(dir, bytes, listing);
    }
    bool isFree(const FatTable& fat, uint32_t c) const override { return fat.entry(c) == 0; }
    // A live directory is read for its whole chain.
    uint64_t maxDirectoryClusters() const override { return UINT64_MAX; }
    std::optional<std::vector<uint8_t>> readDeletedDirectory(const VolumeReader& reader, const DiskItem& dir,
                                                             uint64_t bytes, DeletedDirectory& why,
                                                             DirectoryLoopGuard* guard) const override;
};

std::optional<std::vector<uint8_t>> FatFormat::readDeletedDirectory(const VolumeReader& reader,
                                                                        const DiskItem& dir, uint64_t,
                                                                        DeletedDirectory& why,
                                                                        DirectoryLoopGuard* guard) const
{
    std::vector<uint8_t> buffer;
    const uint32_t start = dir.startCluster;
    const uint64_t clusterBytes = reader.clusterBytes();
    const uint32_t last = reader.lastCluster();
    if (clusterBytes == 0 || start < 2 || start > last) return buffer;
    if (!reader.isFree(start)) {
        why = DeletedDirectory::InUse;
        return std::nullopt;
    }
    // 65536 entries of 32 bytes: the most a FAT directory may hold.
    const uint64_t maxClusters = std::max<uint64_t>(1, (uint64_t(65536) * dir::kEntrySize) / clusterBytes);
    for (uint64_t c = start; c <= last && c - start < maxClusters; ++c) {
        const uint32_t number = static_cast<uint32_t>(c);
        if (c > start && !reader.isFree(number)) break;
        // A cluster walked already belongs to a folder listed before.
        if (guard && !guard->enter(number)) break;
        std::optional<std::vector<uint8_t>> cluster = reader.readClusters(dir, {number});
        if (!cluster) {
            if (c > start) break;
            why = DeletedDirectory::Unreadable;
            return std::nullopt;
        }
        bool ended = false;
        const std::size_t entries = cluster->size() / dir::kEntrySize;
        if (c == start) {
            // A directory's first cluster begins with its "." entry.
            const DirectoryEntry dot = DirectoryEntry::At(*cluster, 0);
            static const uint8_t kDotName[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
            if (!dot.isDirectory() || !std::equal(dot.shortName().begin(), dot.shortName().end(), kDotName)) {
                why = DeletedDirectory::NoDirectory;
                return std::nullopt;
            }
            for (std::size_t k = 0; k < entries && !ended; ++k) ended = DirectoryEntry::At(*cluster, k).isEnd();
        } else {
            bool plausible = true;
            for (std::size_t k = 0; k < entries && !ended && plausible; ++k) {
                const DirectoryEntry e = DirectoryEntry::At(*cluster, k);
                plausible = format::PlausibleEntry(e);
                ended = e.isEnd();
            }
            if (!plausible) break;
        }
        buffer.insert(buffer.end(), cluster->begin(), cluster->end());
        if (ended) break;
    }
    return buffer;
}

}  // namespace

std::shared_ptr<const WalkFormat> FatWalkFormat() { return std::make_shared<const FatFormat>(); }

}  // namespace quarnel
