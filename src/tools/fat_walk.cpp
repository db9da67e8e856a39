#include "tools/fat_walk.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "disk/disk_access.h"
#include "tools/exfat_walk.h"
#include "tools/undelete.h"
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

bool VolumeReader::open(Program& program, const DiskItem& dir)
{
    program_ = &program;
    exfat_.reset();
    if (dir.fatType == FatKind::Exfat) {
        std::optional<ExfatWalkVolume> x = OpenExfatWalk(program, dir);
        if (!x) return false;
        kind_ = FatKind::Exfat;
        last_ = x->volume.lastCluster();
        clusterBytes_ = x->volume.clusterBytes();
        exfat_ = std::make_shared<const ExfatWalkVolume>(std::move(*x));
        return true;
    }
    kind_ = dir.fatType;
    last_ = LastClusterOf(dir);
    clusterBytes_ = uint64_t(dir.sectorsPerCluster) * kSectorSize;
    if (kind_ == kFatUnknown || last_ < 2 || dir.fatSectors == 0) {
        Tell(program, "FAT not accessible!");
        return false;
    }
    const uint64_t bytes = uint64_t(dir.fatSectors) * kSectorSize;
    bool ok = FitsDrive(program.disk, bytes, dir.drive);
    if (ok) {
        try {
            fat_.assign(static_cast<std::size_t>(bytes), 0);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (!ok) {
        Tell(program, "Fatal Error!  Not able to allocate a Buffer For FAT!");
        return false;
    }
    if (!ReadFatCopy(program.disk, dir, fat_.data())) {
        Tell(program, "FAT not accessible!");
        return false;
    }
    return true;
}

std::vector<WalkEntry> VolumeReader::entries(const DiskItem& dir, format::Bytes bytes, bool includeDeleted) const
{
    if (exfat_) return ExfatDirectoryEntries(dir, exfat_->volume, bytes, includeDeleted);
    return DirectoryEntries(dir, bytes, includeDeleted);
}

std::vector<uint32_t> VolumeReader::fileClusters(const WalkEntry& e) const
{
    if (exfat_) return ExfatEntryClusters(*exfat_, e.startCluster, e.record.runClusters, e.size, e.deleted);
    return fileClusters(e.startCluster, static_cast<uint32_t>(std::min<uint64_t>(e.size, UINT32_MAX)), e.deleted);
}

std::vector<uint32_t> VolumeReader::fileClusters(uint32_t start, uint32_t size, bool deleted) const
{
    std::vector<uint32_t> list;
    if (clusterBytes_ == 0 || start < 2 || start > last_) return list;
    const uint64_t needed = (uint64_t(size) + clusterBytes_ - 1) / clusterBytes_;
    if (deleted) {
        const ClusterRun run = DeletedFileRun(start, size, kind_, fat(), last_, static_cast<uint32_t>(clusterBytes_ / kSectorSize));
        for (uint32_t i = 0; i < run.count && i < std::max<uint64_t>(needed, 1); ++i) list.push_back(run.first + i);
        return list;
    }
    const uint32_t length = ChainLength(start, kind_, fat());
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, needed));
    list.assign(n, 0);
    if (n) ChainClusters(start, kind_, list.data(), n, fat());
    return list;
}

std::vector<uint32_t> VolumeReader::directoryClusters(const DiskItem& dir) const
{
    std::vector<uint32_t> list;
    if (dir.kind == RootDirectory) return list;
    if (exfat_) return ExfatWalkDirectoryClusters(*exfat_, dir);
    const uint32_t n = ChainLength(dir.startCluster, kind_, fat());
    list.assign(n, 0);
    if (n) ChainClusters(dir.startCluster, kind_, list.data(), n, fat());
    return list;
}

std::optional<std::vector<uint8_t>> VolumeReader::readDirectory(const DiskItem& dir, bool deleted, uint64_t exfatBytes,
                                                                DirectoryLoopGuard* guard)
{
    Program& program = *program_;
    if (exfat_) return ReadExfatWalkDirectory(program, *exfat_, dir, deleted, exfatBytes, guard);
    std::vector<uint8_t> buffer;
    if (dir.kind == RootDirectory) {
        if (uint64_t(dir.sectorCount) > DriveSectors(program.disk, dir.drive)) return std::nullopt;
        try {
            buffer.assign(std::size_t(dir.sectorCount) * kSectorSize, 0);
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
        if (!ReadSectors(program.disk, dir, buffer.data())) return std::nullopt;
        return buffer;
    }
    if (deleted) return readDeletedDirectory(dir, nullptr, guard);
    std::vector<uint32_t> list = directoryClusters(dir);
    if (guard) guard->enterChain(list);
    if (list.empty()) return buffer;
    const uint64_t bytes = uint64_t(list.size()) * clusterBytes_;
    if (!FitsDrive(program.disk, bytes, dir.drive)) return std::nullopt;
    try {
        buffer.assign(static_cast<std::size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (!ReadChain(program.disk, list.data(), dir, static_cast<uint32_t>(list.size()), buffer.data()))
        return std::nullopt;
    return buffer;
}

std::optional<std::vector<uint8_t>> VolumeReader::readDeletedDirectory(const DiskItem& dir, DeletedDirectory* why,
                                                                        DirectoryLoopGuard* guard)
{
    DeletedDirectory local;
    DeletedDirectory& reason = why ? *why : local;
    reason = DeletedDirectory::Read;
    std::vector<uint8_t> buffer;
    const uint32_t start = dir.startCluster;
    if (clusterBytes_ == 0 || start < 2 || start > last_) return buffer;
    if (GetFatEntry(start, kind_, fat()) != 0) {
        reason = DeletedDirectory::InUse;
        return std::nullopt;
    }
    // 65536 entries of 32 bytes: the most a FAT directory may hold.
    const uint64_t maxClusters = std::max<uint64_t>(1, (uint64_t(65536) * dir::kEntrySize) / clusterBytes_);
    if (!FitsDrive(program_->disk, clusterBytes_, dir.drive)) {
        reason = DeletedDirectory::Unreadable;
        return std::nullopt;
    }
    std::vector<uint8_t> cluster;
    try {
        cluster.assign(static_cast<std::size_t>(clusterBytes_), 0);
    } catch (const std::bad_alloc&) {
        reason = DeletedDirectory::Unreadable;
        return std::nullopt;
    }
    for (uint64_t c = start; c <= last_ && c - start < maxClusters; ++c) {
        const uint32_t number = static_cast<uint32_t>(c);
        if (c > start && GetFatEntry(number, kind_, fat()) != 0) break;
        // A cluster walked already belongs to a folder listed before.
        if (guard && !guard->enter(number)) break;
        if (!ReadChain(program_->disk, &number, dir, 1, cluster.data())) {
            if (c > start) break;
            reason = DeletedDirectory::Unreadable;
            return std::nullopt;
        }
        bool ended = false;
        const std::size_t entries = cluster.size() / dir::kEntrySize;
        if (c == start) {
            // A directory's first cluster begins with its "." entry.
            const DirectoryEntry dot = DirectoryEntry::At(cluster, 0);
            static const uint8_t kDotName[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
            if (!dot.isDirectory() || !std::equal(dot.shortName().begin(), dot.shortName().end(), kDotName)) {
                reason = DeletedDirectory::NoDirectory;
                return std::nullopt;
            }
            for (std::size_t k = 0; k < entries && !ended; ++k) ended = DirectoryEntry::At(cluster, k).isEnd();
        } else {
            bool plausible = true;
            for (std::size_t k = 0; k < entries && !ended && plausible; ++k) {
                const DirectoryEntry e = DirectoryEntry::At(cluster, k);
                plausible = format::PlausibleEntry(e);
                ended = e.isEnd();
            }
            if (!plausible) break;
        }
        buffer.insert(buffer.end(), cluster.begin(), cluster.end());
        if (ended) break;
    }
    return buffer;
}

}  // namespace quarnel
