// Scan Disks' checks. The order: boot record (FAT32: its backup and the
// FSInfo sector come last, once the free count is known), FAT copies, the
// directory tree from the root with every chain it names, then the clusters
// in use that no entry reached.
#include "tools/scan_volume.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "disk/disk_access.h"
#include "format/boot_sector.h"
#include "format/directory.h"
#include "format/exfat.h"
#include "format/fat_probe.h"
#include "format/fsinfo.h"
#include "pages/pages.h"
#include "volume/fat_cache.h"
#include "volume/fat_table.h"
#include "tools/cluster_bits.h"
#include "tools/exfat_scan.h"
#include "tools/program.h"
#include "tools/scan_job.h"
#include "tools/scan_recorder.h"

namespace quarnel {

namespace {

constexpr uint32_t kMask28 = 0x0FFFFFFF;

struct Values {
    uint32_t reservedFirst, bad, endFirst;
};
Values ValuesOf(FatKind kind)
{
    switch (kind) {
    case kFat12: return {0xFF0, 0xFF7, 0xFF8};
    case kFat16: return {0xFFF0, 0xFFF7, 0xFFF8};
    default: return {0x0FFFFFF0, 0x0FFFFFF7, 0x0FFFFFF8};
    }
}

// One file or directory the walk met.
struct Node {
    std::string path;
    uint32_t parent = 0;  // index into the nodes; the root is its own parent
    uint32_t start = 0;
    bool directory = false;
    uint32_t claimed = 0;  // the clusters its chain claimed, from start on
};

uint8_t ShortNameChecksum(format::Bytes shortName)
{
    uint8_t sum = 0;
    for (uint8_t c : shortName) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + c);
    return sum;
}

std::string ShortNameText(format::Bytes name11)
{
    std::string base, ext;
    for (std::size_t i = 0; i < 8 && i < name11.size(); ++i) base += static_cast<char>(name11[i]);
    for (std::size_t i = 8; i < 11 && i < name11.size(); ++i) ext += static_cast<char>(name11[i]);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    if (!base.empty() && static_cast<uint8_t>(base[0]) == format::dir::kDeletedAlias) base[0] = '\xE5';
    std::string text = ext.empty() ? base : base + "." + ext;
    // Bytes that are no printable character are shown by their number.
    std::string shown;
    for (char c : text) {
        uint8_t u = static_cast<uint8_t>(c);
        if (u < 0x20 || u == 0x7F) {
            static const char* hex = "0123456789ABCDEF";
            shown += "\\x";
            shown += hex[u >> 4];
            shown += hex[u & 15];
        } else {
            shown += c;
        }
    }
    return shown;
}

// What makes a short name invalid, or nullptr.
const char* BadShortName(format::Bytes name11) { return format::ShortNameFault(name11); }

bool ValidDate(uint16_t d)
{
    unsigned month = (d >> 5) & 15, day = d & 31;
    return month >= 1 && month <= 12 && day >= 1;
}
bool ValidTime(uint16_t t)
{
    unsigned hours = t >> 11, minutes = (t >> 5) & 63, seconds2 = t & 31;
    return hours <= 23 && minutes <= 59 && seconds2 <= 29;
}

class Scanner : ScanRecorder {
public:
    Scanner(const VolumeReader& read, const FatLayout& layout, const ScanControl& control, ScanReport& report)
        : ScanRecorder(control, report), read_(read), l_(layout), values_(ValuesOf(layout.kind))
    {
    }

    bool run(format::Bytes bootSector);

private:
    void atSector(const char* kind, uint64_t sector, std::string path, std::string text)
    {
        add(kind, ScanFinding::Place::Sector, sector, std::move(path), std::move(text));
    }
    void atCluster(const char* kind, uint32_t cluster, std::string path, std::string text)
    {
        add(kind, ScanFinding::Place::Cluster, cluster, std::move(path), std::move(text));
    }
    uint32_t entry(uint32_t c) const { return fat_.value(c).value_or(0); }
    // f(c, value) for every cluster c from `from` to `to`, in order, the
    // FAT read run by run; false when f asked to stop.
    template <class F>
    bool forEachEntry(uint32_t from, uint32_t to, F f) const;

    void compareFats();
    void openFat();
    void walkTree();
    void scanDirectory(uint32_t node);
    void checkEntries(uint32_t node, const std::vector<uint8_t>& bytes, const std::vector<uint64_t>& sectors,
                      bool root);
    // Claims the chain of node from start on; returns the clusters claimed
    // and whether it ended with an end-of-chain value. list: the first
    // listLimit clusters claimed.
    uint32_t claimChain(uint32_t node, uint32_t start, bool* clean, std::vector<uint32_t>* list,
                        uint64_t listLimit, uint32_t* clusterAtSize, uint64_t sizeClusters);
    bool isAncestor(uint32_t maybe, uint32_t node) const;
    void nameOwners();
    bool lost(uint32_t c) const
    {
        const uint32_t v = entry(c);
        return v != 0 && v != values_.bad && !claimed_.test(c);
    }
    // Claims the lost chain from head on and reports it.
    void reportLostChain(uint32_t head);
    void findLostChains();
    void checkFat32Sectors(format::Bytes bootSector);

    const VolumeReader& read_;
    const FatLayout& l_;
    Values values_;
    // The first FAT copy as the walk reads it, a bounded cache of its runs;
    // a sector that cannot be read holds zeros (free entries).
    FatTable fat_;
    // The clusters a chain has claimed: each is claimed once, by the first
    // chain that reaches it. Which chain that was is found only for the
    // clusters a second chain ran into (nameOwners).
    ClusterBits claimed_;
    std::vector<Node> nodes_;
    std::vector<uint32_t> pending_;  // directories still to read
    // A chain that ran into a claimed cluster: its finding, whose kind and
    // text wait for the owner of the cluster.
    struct Meeting {
        std::size_t finding;
        uint32_t node, cluster;
    };
    std::vector<Meeting> meetings_;
    std::vector<uint32_t> claimOrder_;  // the nodes whose chains claimed clusters, in that order
    uint64_t lostLeft_ = 0;  // lost clusters no lost chain has claimed yet
};

template <class F>
bool Scanner::forEachEntry(uint32_t from, uint32_t to, F f) const
{
    if (l_.kind == kFat12) {
        for (uint64_t c = from; c <= to; ++c)
            if (!f(static_cast<uint32_t>(c), entry(static_cast<uint32_t>(c)))) return false;
        return true;
    }
    const unsigned width = l_.kind == kFat16 ? 2 : 4;
    for (uint64_t c = from; c <= to;) {
        const format::Bytes span = fat_.contiguous(c * width);
        const uint64_t whole = span.size() / width;
        if (whole == 0) {
            // Past the table or in a run the cache could not hold: one by one.
            if (!f(static_cast<uint32_t>(c), entry(static_cast<uint32_t>(c)))) return false;
            ++c;
            continue;
        }
        const uint64_t end = std::min<uint64_t>(uint64_t(to) + 1, c + whole);
        for (std::size_t at = 0; c < end; ++c, at += width) {
            const uint32_t v = width == 2 ? format::Le16(span, at) : format::Le32(span, at) & kMask28;
            if (!f(static_cast<uint32_t>(c), v)) return false;
        }
    }
    return true;
}

void Scanner::compareFats()
{
    const BootRecordFields& b = l_.fields;
    const uint32_t inUse = l_.fatSectorsInUse;
    // Every copy is read alongside the first, 1 MiB at a time, and
    // compared with it sector by sector.
    constexpr uint32_t kStep = 2048;
    const uint32_t step = std::min(kStep, inUse);
    std::vector<uint8_t> first(std::size_t(step) * kSectorSize);
    std::vector<uint8_t> other(b.numberOfFats > 1 ? std::size_t(step) * kSectorSize : 0);
    struct Tally {
        uint64_t differing = 0, firstDiffering = 0;
        uint64_t unreadable = 0, firstUnreadable = 0;
    };
    std::vector<Tally> tally(b.numberOfFats);
    for (uint32_t at = 0; at < inUse; at += kStep) {
        const uint32_t n = std::min<uint32_t>(kStep, inUse - at);
        for (unsigned copy = 0; copy < b.numberOfFats; ++copy) {
            if (stopped()) return;
            const uint64_t start = l_.fatStart + uint64_t(copy) * b.sectorsPerFat + at;
            Tally& t = tally[copy];
            uint8_t* into = copy == 0 ? first.data() : other.data();
            const bool ok = read_(start, n, into);
            for (uint32_t k = 0; k < n; ++k) {
                uint8_t* sector = into + std::size_t(k) * kSectorSize;
                if (!ok && !read_(start + k, 1, sector)) {
                    // An unread sector of the first copy counts as zeros.
                    std::memset(sector, 0, kSectorSize);
                    if (t.unreadable++ == 0) t.firstUnreadable = start + k;
                    continue;
                }
                if (copy != 0 && std::memcmp(sector, first.data() + std::size_t(k) * kSectorSize, kSectorSize) != 0)
                    if (t.differing++ == 0) t.firstDiffering = start + k;
            }
            progress(n);
        }
    }
    for (unsigned copy = 0; copy < b.numberOfFats; ++copy) {
        const Tally& t = tally[copy];
        if (t.unreadable)
            atSector("fat-unreadable", t.firstUnreadable, "",
                     "FAT " + std::to_string(copy + 1) + ": " + std::to_string(t.unreadable) +
                         " sectors could not be read");
        if (t.differing)
            atSector("fat-copies-differ", t.firstDiffering, "",
                     "FAT " + std::to_string(copy + 1) + " differs from FAT 1 in " + std::to_string(t.differing) +
                         " sectors, the first at sector " + std::to_string(t.firstDiffering));
    }
}

void Scanner::openFat()
{
    // The walk reads the first copy only; a sector of it that cannot be
    // read gives free entries, as the comparison counted it.
    const uint64_t fatStart = l_.fatStart;
    const VolumeReader& read = read_;
    auto sectors = [fatStart, &read](uint32_t first, uint32_t count, uint8_t* out) {
        if (read(fatStart + first, count, out)) return true;
        for (uint32_t k = 0; k < count; ++k)
            if (!read(fatStart + first + k, 1, out + std::size_t(k) * kSectorSize))
                std::memset(out + std::size_t(k) * kSectorSize, 0, kSectorSize);
        return true;
    };
    constexpr uint64_t kBudget = uint64_t(8) << 20;
    fat_ = FatTable(l_.kind, std::make_shared<const FatCache>(l_.fatSectorsInUse, sectors, kBudget));
}

bool Scanner::isAncestor(uint32_t maybe, uint32_t node) const
{
    // Parents have lower indices than their children, so the walk up ends.
    for (uint32_t n = node;; n = nodes_[n].parent) {
        if (n == maybe) return true;
        if (n == 0) return false;
    }
}

uint32_t Scanner::claimChain(uint32_t node, uint32_t start, bool* clean, std::vector<uint32_t>* list,
                             uint64_t listLimit, uint32_t* clusterAtSize, uint64_t sizeClusters)
{
    *clean = false;
    uint32_t count = 0;
    const std::string path = nodes_[node].path.empty() ? std::string("/") : nodes_[node].path;
    for (uint32_t c = start, previous = 0;; previous = c, c = entry(c)) {
        if (entry(c) == 0) {
            if (previous == 0)
                atCluster("chain-free", c, path, "the start cluster " + std::to_string(c) + " is free");
            else
                atCluster("chain-free", previous, path,
                          "cluster " + std::to_string(previous) + " leads to free cluster " + std::to_string(c));
            break;
        }
        if (claimed_.test(c)) {
            // This chain's own cluster (a loop), another file's (a cross-link)
            // or a directory above (a directory loop): nameOwners tells.
            const std::size_t at = report_.findings.size();
            atCluster("cross-link", c, path, "");
            if (report_.findings.size() > at) meetings_.push_back({at, node, c});
            break;
        }
        claimed_.set(c);
        if (list && list->size() < listLimit) list->push_back(c);
        if (count == sizeClusters) *clusterAtSize = c;
        ++count;
        progress(1);
        const uint32_t v = entry(c);
        if (v >= values_.endFirst) {
            *clean = true;
            break;
        }
        if (v == values_.bad) {
            atCluster("chain-bad-cluster", c, path, "the chain runs into a cluster marked bad");
            break;
        }
        if (v == 1 || v >= values_.reservedFirst) {
            atCluster("chain-reserved", c, path,
                      "cluster " + std::to_string(c) + " holds the reserved value " + std::to_string(v));
            break;
        }
        if (v > l_.lastCluster) {
            atCluster("chain-past-end", c, path,
                      "cluster " + std::to_string(c) + " leads to " + std::to_string(v) + ", past the last cluster " +
                          std::to_string(l_.lastCluster));
            break;
        }
    }
    nodes_[node].claimed = count;
    if (count) claimOrder_.push_back(node);
    return count;
}

void Scanner::nameOwners()
{
    if (meetings_.empty()) return;
    // Each cluster was claimed by one chain: the first `claimed` clusters
    // from its start. Those chains are walked again, in the order they were
    // claimed, until every cluster met has its owner.
    std::unordered_map<uint32_t, uint32_t> owner;  // cluster -> node
    for (const Meeting& m : meetings_) owner.emplace(m.cluster, UINT32_MAX);
    std::size_t named = 0;
    for (uint32_t node : claimOrder_) {
        if (named == owner.size()) break;
        uint32_t c = nodes_[node].start;
        for (uint32_t k = 0; k < nodes_[node].claimed; ++k, c = entry(c)) {
            auto found = owner.find(c);
            if (found != owner.end() && found->second == UINT32_MAX) {
                found->second = node;
                ++named;
            }
        }
    }
    auto shown = [](const Node& n) { return n.path.empty() ? std::string("/") : n.path; };
    for (const Meeting& m : meetings_) {
        ScanFinding& f = report_.findings[m.finding];
        const uint32_t o = owner[m.cluster];
        const Node& self = nodes_[m.node];
        if (o == m.node) {
            f.kind = "chain-loops";
            f.text = "the chain comes back to cluster " + std::to_string(m.cluster);
        } else if (o == UINT32_MAX) {
            // The FAT read differently the second time: the owner is not known.
            f.text = "cluster " + std::to_string(m.cluster) + " is also in another chain";
        } else if (self.directory && nodes_[o].directory && m.cluster == self.start && isAncestor(o, m.node)) {
            f.kind = "directory-loop";
            f.text = "the directory is " + shown(nodes_[o]) + " again";
        } else {
            f.text = "cluster " + std::to_string(m.cluster) + " is also in the chain of " + shown(nodes_[o]);
        }
    }
}

void Scanner::checkEntries(uint32_t node, const std::vector<uint8_t>& bytes, const std::vector<uint64_t>& sectors,
                           bool root)
{
    using format::DirectoryEntry;
    namespace dir = format::dir;
    const std::size_t entries = bytes.size() / dir::kEntrySize;
    const std::string dirPath = nodes_[node].path;
    const std::string dirShown = dirPath.empty() ? std::string("/") : dirPath;
    // The long-name slots seen since the last short entry.
    struct Pending {
        bool open = false;
        uint8_t expected = 0;  // the order of the next slot
        uint8_t checksum = 0;
        uint64_t sector = 0;
        std::string name;      // the name's characters so far, in slot order (last part first)
        bool complete() const { return open && expected == 0; }
    } lfn;
    auto sectorOf = [&](std::size_t i) { return sectors[i * dir::kEntrySize / kSectorSize]; };
    auto orphan = [&](const char* why) {
        if (lfn.open) atSector("lfn-orphaned", lfn.sector, dirShown, std::string("long-name slots ") + why);
        lfn = Pending{};
    };
    for (std::size_t i = 0; i < entries; ++i) {
        const DirectoryEntry e = DirectoryEntry::At(bytes, i);
        if (e.isEnd()) {
            orphan("end at the end of the directory");
            break;
        }
        if (e.isDeleted()) {
            orphan("are followed by a deleted entry");
            continue;
        }
        if (e.isLongNamePart()) {
            const uint8_t order = e.order() & 0x3F;
            const uint8_t sum = static_cast<uint8_t>(e.bytes()[dir::kChecksum.offset]);
            std::string part;
            for (std::size_t k = 0; k < 13; ++k) {
                std::size_t off = dir::kNameCharacterOffsets[k];
                uint16_t ch = format::Le16(e.bytes(), off);
                if (ch == 0 || ch == 0xFFFF) break;
                part += ch < 0x100 ? static_cast<char>(ch) : '?';
            }
            if (e.isLastLongNamePart()) {
                orphan("are followed by the start of another long name");
                if (order == 0 || order > 20) {
                    atSector("lfn-out-of-order", sectorOf(i), dirShown,
                             "a long-name slot numbered " + std::to_string(order));
                    continue;
                }
                lfn.open = true;
                lfn.expected = static_cast<uint8_t>(order - 1);
                lfn.checksum = sum;
                lfn.sector = sectorOf(i);
                lfn.name = part;
                continue;
            }
            if (!lfn.open || order != lfn.expected || order == 0 || sum != lfn.checksum) {
                if (lfn.open && order == lfn.expected && order != 0 && sum != lfn.checksum)
                    atSector("lfn-checksum", sectorOf(i), dirShown, "the long-name slots disagree in their checksum");
                else
                    atSector("lfn-out-of-order", sectorOf(i), dirShown,
                             "long-name slot " + std::to_string(order) + " out of order");
                lfn = Pending{};
                continue;
            }
            lfn.expected = static_cast<uint8_t>(order - 1);
            lfn.name = part + lfn.name;
            continue;
        }
        // A short entry.
        const uint64_t sector = sectorOf(i);
        const uint8_t attributes = e.attributes();
        if (!root && i < 2) {
            // A sub-directory begins with "." (itself) and ".." (its parent,
            // 0 for the root; on FAT32 some systems write the root's cluster).
            static const uint8_t kDot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
            static const uint8_t kDotDot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
            const format::Bytes name = e.shortName();
            const uint32_t start = l_.kind == kFat32 ? (e.startCluster() & kMask28) : e.clusterLow();
            const Node& self = nodes_[node];
            const Node& parent = nodes_[self.parent];
            const uint32_t parentStart = self.parent == 0 ? 0 : parent.start;
            if (i == 0 && !(name.size() == 11 && std::memcmp(name.data(), kDot, 11) == 0 && start == self.start))
                atSector("bad-dot-entry", sectorOf(i), dirShown, "the first entry is not \".\" naming the directory");
            if (i == 1 && !(name.size() == 11 && std::memcmp(name.data(), kDotDot, 11) == 0 &&
                            (start == parentStart || (self.parent == 0 && start == l_.fields.rootCluster))))
                atSector("bad-dot-entry", sectorOf(i), dirShown, "the second entry is not \"..\" naming the parent");
            if (e.isDotEntry()) {
                lfn = Pending{};
                continue;
            }
        }
        if (e.isDotEntry() && !root) {
            lfn = Pending{};
            continue;
        }
        if (attributes & dir::kVolumeId) {
            orphan("stand before a volume label");
            if (!root) atSector("bad-attributes", sector, dirShown, "a volume label outside the root directory");
            if (attributes & dir::kDirectory)
                atSector("bad-attributes", sector, dirShown, "an entry marked both volume label and directory");
            continue;
        }
        std::string name = ShortNameText(e.shortName());
        if (lfn.open) {
            if (!lfn.complete())
                atSector("lfn-orphaned", lfn.sector, dirShown, "the long name of " + name + " lacks slots");
            else if (lfn.checksum != ShortNameChecksum(e.shortName()))
                atSector("lfn-checksum", lfn.sector, dirShown,
                         "the long name \"" + lfn.name + "\" does not belong to " + name + " (checksum)");
            else
                name = lfn.name;
        }
        lfn = Pending{};
        const std::string path = dirPath + "/" + name;
        if (const char* bad = BadShortName(e.shortName()))
            atSector("bad-name", sector, path, std::string("the short name ") + bad);
        if (attributes & 0xC0)
            atSector("bad-attributes", sector, path, "reserved attribute bits are set");
        if (e.writeDate() != 0 && (!ValidDate(e.writeDate()) || !ValidTime(e.writeTime())))
            atSector("bad-date", sector, path, "the modification date or time is not a date");
        else if ((e.createDate() != 0 && (!ValidDate(e.createDate()) || !ValidTime(e.createTime()))) ||
                 (e.accessDate() != 0 && !ValidDate(e.accessDate())))
            atSector("bad-date", sector, path, "the creation or access date is not a date");

        const bool directory = e.isDirectory();
        const uint32_t start = l_.kind == kFat32 ? (e.startCluster() & kMask28) : e.clusterLow();
        if (start == 0) {
            if (directory)
                atSector("bad-start-cluster", sector, path, "a directory without a cluster");
            else if (e.fileSize() != 0)
                atSector("size-mismatch", sector, path,
                         "the size is " + std::to_string(e.fileSize()) + " bytes but the file has no cluster");
            continue;
        }
        if (!l_.isCluster(start)) {
            atSector("bad-start-cluster", sector, path,
                     "the start cluster " + std::to_string(start) + " lies outside 2-" + std::to_string(l_.lastCluster));
            continue;
        }
        if (nodes_.size() >= UINT32_MAX - 1) continue;
        const uint32_t index = static_cast<uint32_t>(nodes_.size());
        nodes_.push_back({path, node, start, directory});
        if (directory) {
            if (e.fileSize() != 0) atSector("size-mismatch", sector, path, "a directory with a size");
            pending_.push_back(index);
            continue;
        }
        const uint64_t sizeClusters = (uint64_t(e.fileSize()) + l_.clusterBytes - 1) / l_.clusterBytes;
        bool clean = false;
        uint32_t atSize = 0;
        const uint32_t count = claimChain(index, start, &clean, nullptr, 0, &atSize, sizeClusters);
        if (!clean) continue;
        if (count > sizeClusters)
            atCluster("size-mismatch", atSize ? atSize : start, path,
                      "the chain has " + std::to_string(count) + " clusters, the size " +
                          std::to_string(e.fileSize()) + " bytes needs " + std::to_string(sizeClusters));
        else if (count < sizeClusters)
            atCluster("size-mismatch", start, path,
                      "the chain has " + std::to_string(count) + " clusters, the size " +
                          std::to_string(e.fileSize()) + " bytes needs " + std::to_string(sizeClusters));
    }
    if (lfn.open) orphan("end at the end of the directory");
}

void Scanner::scanDirectory(uint32_t node)
{
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> sectors;  // the sector of each 512 bytes of `bytes`
    const bool fixedRoot = node == 0 && l_.kind != kFat32;
    if (fixedRoot) {
        bytes.assign(uint64_t(l_.rootSectors) * kSectorSize, 0);
        for (uint32_t k = 0; k < l_.rootSectors; ++k) {
            sectors.push_back(l_.rootStart + k);
            if (!read_(l_.rootStart + k, 1, bytes.data() + uint64_t(k) * kSectorSize)) {
                atSector("unreadable", l_.rootStart + k, "/", "a sector of the root directory could not be read");
                std::memset(bytes.data() + uint64_t(k) * kSectorSize, 0xE5, kSectorSize);
            }
        }
        checkEntries(node, bytes, sectors, true);
        return;
    }
    // A directory bigger than 2^21 entries is no directory a FAT driver reads.
    constexpr uint64_t kMaxDirectoryBytes = uint64_t(2) << 20 << 5;
    std::vector<uint32_t> list;
    bool clean = false;
    uint32_t unused = 0;
    claimChain(node, nodes_[node].start, &clean, &list, kMaxDirectoryBytes / l_.clusterBytes, &unused, UINT64_MAX);
    const std::string shown = nodes_[node].path.empty() ? "/" : nodes_[node].path;
    for (uint32_t c : list) {
        if (bytes.size() + l_.clusterBytes > kMaxDirectoryBytes) break;
        const std::size_t at = bytes.size();
        bytes.resize(at + l_.clusterBytes);
        const uint64_t first = l_.sectorOfCluster(c);
        for (uint32_t k = 0; k < l_.fields.sectorsPerCluster; ++k) sectors.push_back(first + k);
        if (!read_(first, l_.fields.sectorsPerCluster, bytes.data() + at)) {
            atCluster("unreadable", c, shown, "a cluster of the directory could not be read");
            // Unread sectors hold no entries: as if every one were deleted.
            std::memset(bytes.data() + at, 0xE5, l_.clusterBytes);
        }
    }
    checkEntries(node, bytes, sectors, node == 0);
}

void Scanner::walkTree()
{
    nodes_.push_back({"", 0, l_.kind == kFat32 ? l_.fields.rootCluster : 0, true});
    if (l_.kind == kFat32 && !l_.isCluster(l_.fields.rootCluster)) {
        atSector("bad-start-cluster", 0, "/",
                 "the root directory's cluster " + std::to_string(l_.fields.rootCluster) + " is no cluster");
        return;
    }
    pending_.push_back(0);
    // Each directory is read once: a directory whose first cluster is
    // claimed already is never queued, so the list of pending ones ends.
    while (!pending_.empty()) {
        if (stopped()) return;
        uint32_t node = pending_.back();
        pending_.pop_back();
        scanDirectory(node);
    }
}

void Scanner::reportLostChain(uint32_t head)
{
    uint32_t count = 0;
    for (uint32_t c = head; l_.isCluster(c) && lost(c);) {
        claimed_.set(c);
        --lostLeft_;
        ++count;
        c = entry(c);
    }
    atCluster("lost-chain", head, "",
              "a chain of " + std::to_string(count) + (count == 1 ? " cluster (" : " clusters (") +
                  std::to_string(uint64_t(count) * l_.clusterBytes) + " bytes) that no entry reaches");
}

void Scanner::findLostChains()
{
    const uint32_t last = l_.lastCluster;
    // A window of clusters whose lost heads are found together: the clusters
    // other lost clusters lead to are kept for one window at a time.
    constexpr uint64_t kWindow = uint64_t(1) << 27;  // 16 MiB of bits
    std::vector<uint64_t> lostInWindow(((uint64_t(last) + 1) >> 27) + 1, 0);
    // The clusters no chain claimed are the rest of the work.
    uint64_t unclaimed = 0;
    bool halted = false;
    forEachEntry(2, last, [&](uint32_t c, uint32_t v) {
        const bool mine = claimed_.test(c);
        if (!mine && ++unclaimed == 65536) {
            progress(unclaimed);
            unclaimed = 0;
            if (stopped()) return !(halted = true);
        }
        if (v == 0) {
            ++report_.freeClusters;
        } else if (v == values_.bad) {
            ++report_.badClusters;
        } else {
            ++report_.usedClusters;
            if (!mine) {
                ++lostInWindow[c >> 27];
                ++lostLeft_;
            }
        }
        return true;
    });
    if (halted) return;
    progress(unclaimed);
    // Chains from their heads first (a lost cluster no other lost cluster
    // leads to), lowest first; then what is left: lost chains that loop.
    // Claiming a lost chain's clusters takes them out of the lost ones.
    for (uint64_t w = 0; w < lostInWindow.size() && lostLeft_ != 0; ++w) {
        if (lostInWindow[w] == 0) continue;
        const uint64_t from = std::max<uint64_t>(2, w * kWindow);
        const uint64_t to = std::min<uint64_t>(last, (w + 1) * kWindow - 1);
        ClusterBits pointed(kWindow);
        forEachEntry(2, last, [&](uint32_t c, uint32_t v) {
            if (v >= from && v <= to && v != 0 && v != values_.bad && !claimed_.test(c) && lost(v))
                pointed.set(v - w * kWindow);
            return true;
        });
        for (uint64_t head = from; head <= to && lostLeft_ != 0; ++head) {
            if (stopped()) return;
            const uint32_t h = static_cast<uint32_t>(head);
            if (!pointed.test(head - w * kWindow) && lost(h)) reportLostChain(h);
        }
    }
    for (uint64_t head = 2; head <= last && lostLeft_ != 0; ++head) {
        if (stopped()) return;
        if (lost(static_cast<uint32_t>(head))) reportLostChain(static_cast<uint32_t>(head));
    }
}

void Scanner::checkFat32Sectors(format::Bytes bootSector)
{
    const format::BootSector boot(bootSector);
    std::vector<uint8_t> sector(kSectorSize);
    const uint16_t backup = boot.backupBootSector32();
    if (backup != 0 && backup != 0xFFFF) {
        if (backup >= l_.fatStart)
            atSector("backup-boot-differs", 0, "", "the backup boot sector's place lies in the FATs");
        else if (!read_(backup, 1, sector.data()))
            atSector("unreadable", backup, "", "the backup boot sector could not be read");
        else if (std::memcmp(sector.data(), bootSector.data(), kSectorSize) != 0)
            atSector("backup-boot-differs", backup, "", "the backup boot sector differs from the boot sector");
    }
    const uint16_t info = boot.fsInfoSector32();
    if (info == 0 || info == 0xFFFF || info >= l_.fatStart) return;
    if (!read_(info, 1, sector.data())) {
        atSector("unreadable", info, "", "the FSInfo sector could not be read");
        return;
    }
    const format::FsInfo fs(sector);
    if (!fs.hasSignatures()) {
        atSector("fsinfo-signature", info, "", "the FSInfo sector lacks its signatures");
        return;
    }
    if (fs.freeCount() != format::fsinfo::kUnknown && fs.freeCount() != report_.freeClusters)
        atSector("fsinfo-free-count", info, "",
                 "FSInfo counts " + std::to_string(fs.freeCount()) + " free clusters, the FAT has " +
                     std::to_string(report_.freeClusters));
}

bool Scanner::run(format::Bytes bootSector)
{
    total_ = uint64_t(l_.fields.numberOfFats) * l_.fatSectorsInUse + l_.lastCluster;
    try {
        compareFats();
        if (stopped()) return true;
        openFat();
        claimed_ = ClusterBits(uint64_t(l_.lastCluster) + 1);
        walkTree();
        // The chains that met a claimed cluster learn whose it was, stopped or not.
        nameOwners();
        if (stopped()) return true;
        findLostChains();
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (stopped()) return true;
    if (l_.kind == kFat32) checkFat32Sectors(bootSector);
    done_ = total_;
    if (control_.progress) control_.progress(total_, total_);
    return true;
}

}  // namespace

Result<ScanReport> ScanFatVolume(const VolumeReader& read, uint64_t volumeSectors, const ScanControl& control)
{
    std::vector<uint8_t> boot(kSectorSize);
    if (volumeSectors == 0 || !read(0, 1, boot.data())) return Failure{"the boot record could not be read"};
    if (format::IsExfatBootSector(boot)) return ScanExfatVolume(read, volumeSectors, control);
    Result<FatLayout> layout = ReadFatLayout(boot, volumeSectors);
    if (!layout) return layout.failure();
    ScanReport report;
    report.layout = *layout;
    if (layout->fields.totalSectors > volumeSectors)
        report.findings.push_back({"volume-size", ScanFinding::Place::Sector, 0, "",
                                   "the boot record counts " + std::to_string(layout->fields.totalSectors) +
                                       " sectors, the volume holds " + std::to_string(volumeSectors)});
    Scanner scanner(read, *layout, control, report);
    if (!scanner.run(boot)) return Failure{"there is not enough memory for the FAT"};
    return report;
}

std::optional<VolumePlace> VolumeOfItem(Program& program, const DiskItem& item)
{
    // A partition table and the Whole Disk view are no volume.
    if (item.kind == ExtendedPartition || item.kind == GptTable || item.kind == WholeDisk) return std::nullopt;
    if (item.kind == HardDisk) {
        // A hard disk is a volume only when its sector 0 is the boot record
        // of one written over the whole disk, as the tree decides it.
        BlockDevice* device = program.disk.deviceOf(item.drive);
        std::vector<uint8_t> sector(kSectorSize);
        if (!device || device->read(0, 1, sector.data()) != kSectorSize) return std::nullopt;
        if (!format::IsExfatBootSector(sector) && !format::IsWholeDiskVolume(sector, device->sectorCount()))
            return std::nullopt;
    }
    VolumePlace place;
    place.drive = item.drive;
    place.bootLba = item.baseLba;
    const uint64_t drive = DriveSectors(program.disk, item.drive);
    const uint64_t left = drive > item.baseLba ? drive - item.baseLba : 0;
    place.sectors = item.volumeSectors == kVolumeToDriveEnd ? left : std::min<uint64_t>(left, item.volumeSectors);
    return place;
}

VolumeReader VolumeSectorReader(Program& program, const VolumePlace& place)
{
    // The device is read by absolute sector on either back-end: a check
    // reads every area of the volume, wherever the drive's geometry lets a
    // BIOS address reach.
    // The device is found here, on the caller's thread: a worker that
    // reads through the reader then never opens a handle itself.
    BlockDevice* device = program.disk.deviceOf(place.drive);
    return [device, place](uint64_t sector, uint32_t count, uint8_t* buffer) {
        if (!device || count == 0 || sector > place.sectors || count > place.sectors - sector) return false;
        return device->read(place.bootLba + sector, count, buffer) == uint64_t(count) * kSectorSize;
    };
}

Result<ScanJobRequest> PrepareScan(Program& program, const DiskItem& item)
{
    std::optional<VolumePlace> place = VolumeOfItem(program, item);
    if (!place) return Failure{kScanNeedsVolume};
    return ScanJobRequest{item, *place, VolumeSectorReader(program, *place)};
}

Result<ScanReport> RunScan(const ScanJobRequest& request, std::stop_token stop, JobProgress& progress)
{
    ScanControl control;
    control.token = std::move(stop);
    control.progress = [&progress](uint64_t done, uint64_t total) {
        progress.range(static_cast<int64_t>(total));
        progress.position(static_cast<int64_t>(done));
    };
    return ScanFatVolume(request.read, request.place.sectors, control);
}

Job<Result<ScanReport>> ScanJob(ScanJobRequest request)
{
    return [request = std::move(request)](std::stop_token stop, JobProgress& progress) {
        return RunScan(request, std::move(stop), progress);
    };
}

void ShowFindingSector(Program& program, const DiskItem& volumeItem, const ScanReport& report,
                       const ScanFinding& finding)
{
    const FatLayout& l = report.layout;
    const uint64_t sector = report.sectorOf(finding);
    if (sector >= l.fields.totalSectors || sector > UINT32_MAX) return;
    // A record of the volume's FAT item, as the tree makes it below the boot
    // record: the drive, the boot record's address and the volume's fields.
    DiskItem item{};
    item.drive = volumeItem.drive;
    item.cylinder = volumeItem.cylinder;
    item.head = volumeItem.head;
    item.sector = volumeItem.sector;
    item.baseLba = volumeItem.baseLba;
    item.volumeSectors = volumeItem.volumeSectors;
    item.int13Ext = volumeItem.int13Ext;
    item.kind = sector == 0 ? BootRecord : FatItemKind(l.kind);
    item.fatType = l.kind;
    item.heads = l.fields.heads;
    item.sectorsPerTrack = l.fields.sectorsPerTrack;
    item.reservedSectors = l.fields.reservedSectors;
    item.fatSectors = l.fields.sectorsPerFat;
    item.sectorsPerCluster = l.fields.sectorsPerCluster;
    item.totalSectors = l.fields.totalSectors;
    item.relativeSector = static_cast<uint32_t>(sector);
    item.sectorCount = 1;
    program.checks.setChecked(kCmdRawSectorDumping, true);
    SelectionChanged(program, &item);
}

std::string FindingPlaceText(const ScanFinding& f)
{
    return std::string(f.place == ScanFinding::Place::Sector ? "sector " : "cluster ") + std::to_string(f.at);
}

std::string FindingLine(const ScanFinding& f)
{
    auto clean = [](std::string s) {
        for (char& c : s)
            if (c == '\t' || c == '\n' || c == '\r') c = ' ';
        return s;
    };
    return f.kind + "\t" + (f.place == ScanFinding::Place::Sector ? "sector" : "cluster") + "\t" +
           std::to_string(f.at) + "\t" + (f.path.empty() ? std::string("-") : clean(f.path)) + "\t" + clean(f.text);
}

}  // namespace quarnel
