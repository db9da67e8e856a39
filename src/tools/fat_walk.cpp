#include "tools/fat_walk.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

#include "disk/disk_access.h"
#include "tools/exfat_walk.h"
#include "tools/free_run.h"
#include "tools/program.h"
#include "tree/exfat.h"
#include "tree/tree.h"
#include "format/utf16.h"

namespace quarnel {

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

std::string HostSafeName(std::string_view name)
{
    std::string out;
    for (char c : name) out += (c == '/' || static_cast<uint8_t>(c) < 0x20 || c == 0x7F) ? '_' : c;
    if (out.empty() || out == ".") return "_";
    if (out == "..") return "__";
    return out;
}

std::string DosDateTimeText(uint16_t date, uint16_t time)
{
    if (date == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (date >> 9), (date >> 5) & 15u,
                  date & 31u, time >> 11, (time >> 5) & 63u, (time & 31u) * 2);
    return text;
}

std::vector<uint32_t> FreeClusterRun(uint32_t first, uint64_t needed, uint32_t lastCluster,
                                     const std::function<bool(uint32_t)>& isFree)
{
    // The run Undelete chains: one search for both.
    const uint64_t n = FreeRunLength(first, needed, lastCluster, isFree);
    std::vector<uint32_t> out;
    try {
        out.reserve(static_cast<std::size_t>(n));
        for (uint64_t i = 0; i < n; ++i) out.push_back(static_cast<uint32_t>(first + i));
    } catch (const std::bad_alloc&) {
        out.clear();
    }
    return out;
}

std::vector<uint32_t> EntryClusters(const FatTable& fat, uint32_t first, uint32_t runClusters, uint64_t needed,
                                    bool deleted, uint32_t lastCluster, const std::function<bool(uint32_t)>& isFree)
{
    if (deleted) return FreeClusterRun(first, needed, lastCluster, isFree);
    return ExfatClusters(fat, first, runClusters, lastCluster, needed);
}

std::optional<std::vector<uint8_t>> ReadDirectoryClusters(Program& program, const DiskItem& dir,
                                                          const std::vector<uint32_t>& clusters)
{
    return ReadDirectoryClusters(program.disk, dir, clusters);
}

std::optional<std::vector<uint8_t>> ReadDirectoryClusters(DiskAccess& disk, const DiskItem& dir,
                                                          const std::vector<uint32_t>& clusters)
{
    std::vector<uint8_t> buffer;
    if (clusters.empty()) return buffer;
    const uint64_t bytes = uint64_t(clusters.size()) * dir.sectorsPerCluster * kSectorSize;
    if (clusters.size() > UINT32_MAX || !FitsDrive(disk, bytes, dir.drive)) return std::nullopt;
    try {
        buffer.assign(static_cast<std::size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (!ReadChain(disk, clusters.data(), dir, static_cast<uint32_t>(clusters.size()), buffer.data()))
        return std::nullopt;
    return buffer;
}

namespace {

// The FAT side of a walk: 32-byte entries with long names, a cluster free
// when its FAT entry is 0, and a deleted directory found again from its
// "." entry and the entries that follow it.
class FatWalkFormat final : public WalkFormat {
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

std::optional<std::vector<uint8_t>> FatWalkFormat::readDeletedDirectory(const VolumeReader& reader,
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

std::optional<WalkVolume> OpenWalkVolume(Program& program, const DiskItem& dir)
{
    WalkVolume v;
    if (dir.fatType == FatKind::Exfat) {
        std::optional<ExfatWalkVolume> x = OpenExfatWalk(program, dir);
        if (!x) return std::nullopt;
        v.lastCluster = x->volume.lastCluster();
        v.clusterBytes = x->volume.clusterBytes();
        v.volume = x->fatVolume;
        v.format = ExfatWalkFormat(std::move(*x));
    } else {
        v.lastCluster = LastClusterOf(dir);
        v.clusterBytes = uint64_t(dir.sectorsPerCluster) * kSectorSize;
        if (dir.fatType == kFatUnknown || v.lastCluster < 2 || dir.fatSectors == 0) {
            Tell(program, "FAT not accessible!");
            return std::nullopt;
        }
        v.volume = OpenVolumeOf(program, dir);
        if (!v.volume) return std::nullopt;
        v.format = std::make_shared<const FatWalkFormat>();
    }
    return v;
}

VolumeReader::VolumeReader(DiskAccess& disk, const WalkVolume& volume)
    : disk_(&disk), volume_(volume.volume), format_(volume.format), last_(volume.lastCluster),
      clusterBytes_(volume.clusterBytes)
{
    if (volume_) fat_ = volume_->fat().upTo(last_);
}

bool VolumeReader::open(Program& program, const DiskItem& dir)
{
    *this = VolumeReader();
    std::optional<WalkVolume> v = OpenWalkVolume(program, dir);
    if (!v) return false;
    *this = VolumeReader(program.disk, *v);
    return true;
}

std::vector<WalkEntry> VolumeReader::entries(const DiskItem& dir, format::Bytes bytes, bool includeDeleted) const
{
    if (!format_) return {};
    return format_->entries(dir, bytes, includeDeleted);
}

bool VolumeReader::isFree(uint32_t c) const { return format_ && format_->isFree(fat_, c); }

uint64_t VolumeReader::clustersFor(uint64_t bytes) const
{
    return clusterBytes_ ? bytes / clusterBytes_ + (bytes % clusterBytes_ != 0) : 0;
}

std::vector<uint32_t> VolumeReader::freeRun(uint32_t first, uint64_t needed) const
{
    return FreeClusterRun(first, needed, last_, [this](uint32_t c) { return isFree(c); });
}

std::vector<uint32_t> VolumeReader::fileClusters(const WalkEntry& e) const
{
    if (!format_) return {};
    return EntryClusters(fat_, e.startCluster, e.record.runClusters, clustersFor(e.size), e.deleted, last_,
                         [this](uint32_t c) { return isFree(c); });
}

std::vector<uint32_t> VolumeReader::directoryClusters(const DiskItem& dir) const
{
    if (dir.kind == RootDirectory || !format_) return {};
    return ExfatClusters(fat_, dir.startCluster, dir.runClusters, last_, format_->maxDirectoryClusters());
}

std::optional<std::vector<uint8_t>> VolumeReader::readClusters(const DiskItem& dir,
                                                               const std::vector<uint32_t>& clusters) const
{
    // Cluster c lies at the data area's first sector + (c - 2) clusters.
    DiskItem at = dir;
    at.sectorsPerCluster = static_cast<uint16_t>(clusterBytes_ / kSectorSize);
    if (!disk_) return std::nullopt;
    return ReadDirectoryClusters(*disk_, at, clusters);
}

std::optional<std::vector<uint8_t>> VolumeReader::readDirectory(const DiskItem& dir, bool deleted, uint64_t bytes,
                                                                DirectoryLoopGuard* guard, DeletedDirectory* why)
{
    DeletedDirectory local;
    DeletedDirectory& reason = why ? *why : local;
    reason = DeletedDirectory::Read;
    if (!format_ || !disk_) return std::nullopt;
    DiskAccess& disk = *disk_;
    if (dir.kind == RootDirectory) {
        std::vector<uint8_t> buffer;
        if (uint64_t(dir.sectorCount) > DriveSectors(disk, dir.drive)) return std::nullopt;
        try {
            buffer.assign(std::size_t(dir.sectorCount) * kSectorSize, 0);
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
        if (!ReadSectors(disk, dir, buffer.data())) return std::nullopt;
        return buffer;
    }
    if (deleted) return format_->readDeletedDirectory(*this, dir, bytes, reason, guard);
    std::vector<uint32_t> list = directoryClusters(dir);
    if (guard) guard->enterChain(list);
    return readClusters(dir, list);
}

}  // namespace quarnel
