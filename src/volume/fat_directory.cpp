#include "volume/fat_directory.h"

#include <algorithm>
#include <utility>

#include "format/utf16.h"

namespace quarnel {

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

}  // namespace

std::vector<WalkEntry> DirectoryEntries(const DiskItem& dir, format::Bytes entries, bool includeDeleted)
{
    std::vector<WalkEntry> out;
    const bool fixedRoot = dir.kind == RootDirectory;
    const std::size_t count = entries.size() / dir::kEntrySize;
    int position = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const DirectoryEntry e = DirectoryEntry::At(entries, k);
        if (e.isLongNamePart()) continue;
        // Deleted, as the pages, the tree and Undelete take it.
        const bool deleted = e.firstByte() == dir::kDeleted || e.firstByte() == dir::kDeletedAlias;
        if (e.isEnd()) break;
        // The tree's children: what it leaves out is left out of its count.
        const bool label = e.isVolumeLabel();
        const bool dot = e.isDirectory() && e.isDotEntry();
        const bool inTree = !deleted && !(fixedRoot && label) && !(!fixedRoot && dot);
        const int treePosition = inTree ? position++ : -1;
        if (label || dot) continue;
        if (deleted && !includeDeleted) continue;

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
    std::vector<WalkEntry> entries(const DiskItem& dir, format::Bytes bytes, bool includeDeleted) const override
    {
        return DirectoryEntries(dir, bytes, includeDeleted);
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
