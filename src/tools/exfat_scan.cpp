#include "tools/exfat_scan.h"

#include <algorithm>
#include <deque>
#include <new>

#include "format/exfat.h"
#include "tools/cluster_bits.h"
#include "tree/exfat.h"
#include "volume/exfat_clusters.h"
#include "volume/fat_cache.h"
#include "volume/fat_table.h"
#include "tools/scan_recorder.h"

namespace quarnel {

namespace {

using format::ExfatEntrySet;
constexpr uint64_t kMaxDirectoryBytes = uint64_t(256) << 20;
constexpr int kMaxDepth = 64;

class ExfatScanner : ScanRecorder {
public:
    ExfatScanner(const VolumeReader& read, const ExfatVolume& v, const ScanControl& control, ScanReport& report)
        : ScanRecorder(control, report), read_(read), v_(v)
    {
    }

    bool run(format::Bytes regions);

private:
    struct Dir {
        uint32_t first = 0;
        uint32_t run = 0;
        uint64_t bytes = 0;
        std::string path;
        int depth = 0;
    };

    uint64_t sectorOf(uint32_t c) const { return v_.boot.clusterHeapOffset + uint64_t(c - 2) * v_.sectorsPerCluster; }
    bool isCluster(uint64_t c) const { return c >= 2 && c <= v_.lastCluster(); }
    uint32_t next(uint32_t c) const { return fat_.value(c).value_or(0); }

    // Reads the clusters into out; false when one cannot be read.
    bool readClusters(const std::vector<uint32_t>& clusters, std::vector<uint8_t>& out)
    {
        const uint64_t bytes = clusters.size() * v_.clusterBytes();
        try {
            out.assign(static_cast<std::size_t>(bytes), 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (std::size_t i = 0; i < clusters.size(); ++i)
            if (!read_(sectorOf(clusters[i]), v_.sectorsPerCluster, out.data() + i * v_.clusterBytes())) return false;
        return true;
    }
    // Whether every cluster can be read (one at a time, nothing kept).
    bool clustersReadable(const std::vector<uint32_t>& clusters)
    {
        std::vector<uint8_t> one(static_cast<std::size_t>(v_.clusterBytes()));
        for (uint32_t c : clusters)
            if (!read_(sectorOf(c), v_.sectorsPerCluster, one.data())) return false;
        return true;
    }
    // Whether the FAT copy at sector `first` of `sectors` sectors can be
    // read whole, 1 MiB at a time.
    bool fatReadable(uint64_t first, uint32_t sectors);

    // The clusters of a chain or run from first, claimed for path; the
    // chain's faults are found on the way. `needed`: the clusters its size
    // takes (0: as many as the chain has, a directory's).
    // directory: a folder's entry, whose first cluster may lead back to a
    // folder above it (a directory loop, not walked again).
    // Returns the clusters claimed; list (when given) gets them.
    uint64_t claim(const std::string& path, uint32_t first, uint32_t run, uint64_t needed, uint64_t limit,
                   bool directory = false, std::vector<uint32_t>* list = nullptr);
    // Whether the owner number `owner` is a folder that path lies in.
    bool folderAbove(uint32_t owner, const std::string& path) const
    {
        if (!ownerFolder_[owner - 1]) return false;
        const std::string& above = owners_[owner - 1];
        return above == "/" || path.compare(0, above.size() + 1, above + "/") == 0;
    }
    // The owner number of every cluster a finding waits for, by walking
    // the claims again; then the findings' kinds, texts and paths.
    void nameOwners();
    void compareBitmap();

    void checkSet(const ExfatEntrySet& s, const std::string& dirPath, uint32_t dirFirst);
    void walk();

    const VolumeReader& read_;
    const ExfatVolume& v_;
    // The FAT copy that could be read, a bounded cache of its runs: only
    // chains are read from it, a contiguous run needs none of it.
    FatTable fat_;
    // The clusters claimed, each once, by the first claim that reached it.
    ClusterBits claimed_;
    // Per owner number - 1: its path, whether it is a folder, and what it
    // claimed: `count` clusters from first (a run of them, or its chain).
    std::vector<std::string> owners_;
    std::vector<bool> ownerFolder_;  // per owner: a directory's (the root is "/")
    struct Claimed {
        uint32_t first = 0;
        bool run = false;
        uint64_t count = 0;
    };
    std::vector<Claimed> claims_;
    // A finding that names whose a cluster is: a claim that ran into a
    // claimed cluster (its kind and text wait for the owner), or the bitmap
    // marking an owned cluster free (its path is the owner's).
    struct Meeting {
        std::size_t finding;
        uint32_t cluster;
        uint32_t me;            // 0 for a bitmap finding
        bool atFolderStart;     // a folder's first cluster: maybe a directory loop
    };
    std::vector<Meeting> meetings_;
    std::deque<Dir> pending_;
    // The allocation bitmap's clusters, read whole once when found.
    std::vector<uint32_t> bitmap_;
    bool bitmapFound_ = false;
    format::ExfatUpcase upcase_;
    bool upcaseFound_ = false;
};

bool ExfatScanner::fatReadable(uint64_t first, uint32_t sectors)
{
    constexpr uint32_t kStep = 2048;
    std::vector<uint8_t> buffer(std::size_t(std::min(kStep, sectors)) * kSectorSize);
    for (uint32_t at = 0; at < sectors; at += kStep)
        if (!read_(first + at, std::min(kStep, sectors - at), buffer.data())) return false;
    return true;
}

uint64_t ExfatScanner::claim(const std::string& path, uint32_t first, uint32_t run, uint64_t needed,
                             uint64_t limit, bool directory, std::vector<uint32_t>* list)
{
    if (!isCluster(first)) {
        add("bad-start-cluster", ScanFinding::Place::Sector, 0, path,
            "the first cluster " + std::to_string(first) + " lies outside the cluster heap");
        return 0;
    }
    owners_.push_back(path);
    ownerFolder_.push_back(directory);
    claims_.push_back({first, run != 0, 0});
    const uint32_t me = static_cast<uint32_t>(owners_.size());
    uint64_t c = first, count = 0;
    uint32_t last = 0;
    const uint64_t want = needed ? needed : limit;
    for (uint64_t k = 0; k < want; ++k) {
        if (!isCluster(c)) {
            add(run ? "run-outside" : "chain-bad-value", ScanFinding::Place::Cluster, count == 0 ? first : last,
                path,
                run ? "the contiguous run passes the last cluster"
                    : "the chain leads to " + std::to_string(c) + ", which is no cluster of the heap");
            break;
        }
        const uint32_t cluster = static_cast<uint32_t>(c);
        if (claimed_.test(cluster)) {
            // Its own cluster (a loop), a folder above (a directory loop) or
            // another file's (a cross-link): nameOwners tells.
            const std::size_t at = report_.findings.size();
            add("cross-link", ScanFinding::Place::Cluster, cluster, path, "");
            if (report_.findings.size() > at) meetings_.push_back({at, cluster, me, directory && k == 0});
            break;
        }
        claimed_.set(cluster);
        claims_.back().count = ++count;
        last = cluster;
        if (list) list->push_back(cluster);
        if (k + 1 == want) break;
        if (run) {
            ++c;
            continue;
        }
        const uint32_t after = next(cluster);
        if (after == format::exfat::kEndOfChain) {
            if (needed) add("chain-short", ScanFinding::Place::Cluster, first, path,
                            "the chain ends after " + std::to_string(count) + " of the " +
                                std::to_string(needed) + " clusters its size needs");
            break;
        }
        c = after;
    }
    if (!run && needed && count == needed && count != 0) {
        if (next(last) != format::exfat::kEndOfChain)
            add("chain-long", ScanFinding::Place::Cluster, last, path,
                "the chain goes on past the " + std::to_string(needed) + " clusters its size needs");
    }
    progress(count);
    return count;
}

void ExfatScanner::nameOwners()
{
    if (meetings_.empty()) return;
    // Each cluster was claimed once: a run's clusters lie between its first
    // and its count, a chain's are walked again in the FAT.
    std::vector<uint32_t> asked;
    for (const Meeting& m : meetings_) asked.push_back(m.cluster);
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    std::vector<uint32_t> owner(asked.size(), 0);
    std::size_t named = 0;
    auto name = [&](uint32_t c, uint32_t who) {
        const auto at = std::lower_bound(asked.begin(), asked.end(), c);
        if (at == asked.end() || *at != c || owner[at - asked.begin()] != 0) return;
        owner[at - asked.begin()] = who;
        ++named;
    };
    for (std::size_t i = 0; i < claims_.size() && named < asked.size(); ++i) {
        const Claimed& k = claims_[i];
        const uint32_t who = static_cast<uint32_t>(i + 1);
        if (k.run) {
            for (auto at = std::lower_bound(asked.begin(), asked.end(), k.first);
                 at != asked.end() && *at - uint64_t(k.first) < k.count; ++at)
                name(*at, who);
            continue;
        }
        uint32_t c = k.first;
        for (uint64_t n = 0; n < k.count; ++n, c = next(c)) name(c, who);
    }
    for (const Meeting& m : meetings_) {
        ScanFinding& f = report_.findings[m.finding];
        const uint32_t o = owner[std::lower_bound(asked.begin(), asked.end(), m.cluster) - asked.begin()];
        if (m.me == 0) {
            if (o != 0) f.path = owners_[o - 1];
        } else if (o == m.me) {
            f.kind = "chain-loop";
            f.text = "the chain comes back to a cluster it passed";
        } else if (o == 0) {
            // The FAT read differently the second time: the owner is not known.
            f.text = "the cluster also belongs to another file";
        } else if (m.atFolderStart && folderAbove(o, owners_[m.me - 1])) {
            f.kind = "directory-loop";
            f.text = "the directory is " + owners_[o - 1] + " again";
        } else {
            f.text = "the cluster also belongs to " + owners_[o - 1];
        }
    }
}

void ExfatScanner::checkSet(const ExfatEntrySet& s, const std::string& dirPath, uint32_t dirFirst)
{
    const std::string path = dirPath + "/" + s.name;
    const uint64_t at = sectorOf(dirFirst);
    if (!s.complete || s.nameCut) {
        add("set-incomplete", ScanFinding::Place::Sector, at, path,
            s.nameCut ? "the name length claims more characters than the set's name entries hold"
                      : "the entry set lacks its stream extension or name entries");
        return;
    }
    if (!s.checksumOk)
        add("set-checksum", ScanFinding::Place::Sector, at, path,
            "the set checksum " + std::to_string(s.storedChecksum) + " does not match the set's entries");
    if (upcaseFound_ && format::ExfatNameHash(s.nameUnits, upcase_) != s.nameHash)
        add("name-hash", ScanFinding::Place::Sector, at, path, "the name hash does not match the name");
    if (s.validDataLength > s.dataLength)
        add("valid-length", ScanFinding::Place::Sector, at, path, "the valid data length exceeds the size");
    if (s.dataLength == 0) {
        if (s.firstCluster != 0 && !s.isDirectory())
            add("empty-with-cluster", ScanFinding::Place::Sector, at, path, "an empty file names a first cluster");
        return;
    }
    const uint64_t needed = ExfatClustersFor(s.dataLength, v_);
    if (needed > v_.clusterCount) {
        add("size-past-volume", ScanFinding::Place::Sector, at, path, "the size is larger than the cluster heap");
        return;
    }
    const uint32_t run = s.noFatChain() ? static_cast<uint32_t>(needed) : 0;
    const uint64_t claimed = claim(path, s.firstCluster, run, needed, needed, s.isDirectory());
    if (s.isDirectory() && claimed != 0) pending_.push_back({s.firstCluster, run, s.dataLength, path, 0});
}

void ExfatScanner::walk()
{
    const uint64_t maxDir = std::max<uint64_t>(1, kMaxDirectoryBytes / v_.clusterBytes());
    bool root = true;
    pending_.push_back({v_.boot.rootCluster, 0, 0, "", 0});
    while (!pending_.empty() && !stopped()) {
        Dir d = std::move(pending_.front());
        pending_.pop_front();
        if (d.depth > kMaxDepth) continue;
        const uint64_t needed = d.bytes ? std::min(ExfatClustersFor(d.bytes, v_), maxDir) : 0;
        std::vector<uint32_t> clusters;
        if (root) {
            claim("/", d.first, 0, 0, maxDir, true, &clusters);
        } else {
            // A directory's clusters were claimed with its entry: walk them again.
            clusters = ExfatClusters(fat_, d.first, d.run, v_.lastCluster(), needed ? needed : maxDir);
        }
        std::vector<uint8_t> bytes;
        if (clusters.empty()) continue;
        if (!readClusters(clusters, bytes)) {
            add("unreadable", ScanFinding::Place::Cluster, d.first, d.path.empty() ? "/" : d.path,
                "the directory cannot be read");
            continue;
        }
        const std::vector<ExfatEntrySet> sets = format::DecodeExfatDirectory(bytes);
        if (root) {
            // The bitmap and the up-case table first: the checks below need them.
            for (const ExfatEntrySet& s : sets) {
                if (s.deleted) continue;
                if (s.kind == ExfatEntrySet::Kind::Bitmap && !bitmapFound_) {
                    bitmapFound_ = true;
                    const uint64_t need = ExfatClustersFor((uint64_t(v_.clusterCount) + 7) / 8, v_);
                    std::vector<uint32_t> c;
                    if (claim("(allocation bitmap)", s.firstCluster, 0, need, need, false, &c) == need &&
                        clustersReadable(c)) {
                        bitmap_ = std::move(c);
                        continue;
                    }
                    add("bitmap-unreadable", ScanFinding::Place::Cluster, isCluster(s.firstCluster) ? s.firstCluster : 2,
                        "", "the allocation bitmap cannot be read whole");
                } else if (s.kind == ExfatEntrySet::Kind::Bitmap) {
                    // The second bitmap of a volume with two FATs.
                    const uint64_t need = ExfatClustersFor((uint64_t(v_.clusterCount) + 7) / 8, v_);
                    claim("(second allocation bitmap)", s.firstCluster, 0, need, need);
                } else if (s.kind == ExfatEntrySet::Kind::Upcase && !upcaseFound_) {
                    const uint64_t bytesOf = std::min<uint64_t>(s.dataLength, 65536 * 2 + 4096);
                    const uint64_t need = ExfatClustersFor(bytesOf, v_);
                    std::vector<uint32_t> c;
                    claim("(up-case table)", s.firstCluster, 0, need, need, false, &c);
                    std::vector<uint8_t> table;
                    if (c.size() == need && readClusters(c, table)) {
                        table.resize(static_cast<std::size_t>(std::min<uint64_t>(table.size(), bytesOf)));
                        upcase_ = format::ExfatUpcase::FromTable(table);
                        upcaseFound_ = true;
                        const uint32_t stored = format::Le32(
                            bytes, std::size_t(s.index) * format::exfat::kEntrySize + format::exfat::kTableChecksum.offset);
                        if (format::ExfatUpcase::TableChecksum(table) != stored)
                            add("upcase-checksum", ScanFinding::Place::Cluster, s.firstCluster, "",
                                "the up-case table's checksum does not match its entry");
                    }
                }
            }
            if (!bitmapFound_) add("no-bitmap", ScanFinding::Place::Cluster, d.first, "/", "the root directory names no allocation bitmap");
            if (!upcaseFound_) add("no-upcase", ScanFinding::Place::Cluster, d.first, "/", "the root directory names no up-case table that can be read");
        }
        for (const ExfatEntrySet& s : sets) {
            if (stopped()) return;
            if (s.kind != ExfatEntrySet::Kind::File || s.deleted) continue;
            checkSet(s, d.path, clusters.front());
            if (!pending_.empty() && pending_.back().path == d.path + "/" + s.name) pending_.back().depth = d.depth + 1;
        }
        root = false;
    }
}

void ExfatScanner::compareBitmap()
{
    // The bitmap, read a cluster at a time in order, against what the walk
    // claimed, in runs of clusters. A cluster of it that cannot be read this
    // time marks its clusters free.
    std::vector<uint8_t> part(static_cast<std::size_t>(v_.clusterBytes()));
    const uint64_t perCluster = v_.clusterBytes() * 8;
    uint64_t held = UINT64_MAX;
    auto inUse = [&](uint32_t c) {
        const uint64_t bit = c - 2;
        const uint64_t index = bit / perCluster;
        if (index != held) {
            held = index;
            if (index >= bitmap_.size() || !read_(sectorOf(bitmap_[index]), v_.sectorsPerCluster, part.data()))
                std::fill(part.begin(), part.end(), 0);
        }
        const uint64_t inPart = bit % perCluster;
        return (part[inPart / 8] >> (inPart % 8)) & 1;
    };
    uint32_t c = 2;
    while (c <= v_.lastCluster()) {
        const bool marked = inUse(c), owned = claimed_.test(c);
        if (marked) ++report_.usedClusters; else ++report_.freeClusters;
        if (marked == owned) {
            ++c;
            continue;
        }
        uint32_t end = c;
        while (end + 1 <= v_.lastCluster() && bool(inUse(end + 1)) == marked && claimed_.test(end + 1) == owned) {
            ++end;
            if (inUse(end)) ++report_.usedClusters; else ++report_.freeClusters;
        }
        const std::string range = end == c ? "cluster " + std::to_string(c)
                                           : "clusters " + std::to_string(c) + "-" + std::to_string(end);
        if (owned) {
            const std::size_t at = report_.findings.size();
            add("bitmap-free-in-use", ScanFinding::Place::Cluster, c, "",
                range + " belong" + (end == c ? "s" : "") + " to it but the allocation bitmap marks " +
                    (end == c ? "it" : "them") + " free");
            if (report_.findings.size() > at) meetings_.push_back({at, c, 0, false});
        } else {
            add("bitmap-lost", ScanFinding::Place::Cluster, c, "",
                range + (end == c ? " is" : " are") + " marked in use in the allocation bitmap, but no file takes " +
                    (end == c ? "it" : "them"));
        }
        c = end + 1;
    }
}

bool ExfatScanner::run(format::Bytes regions)
{
    for (const std::string& f : ExfatRegionFindings(v_.check)) {
        const bool backup = f.find("backup") != std::string::npos && f.find("in place of") == std::string::npos;
        add(backup ? "backup-boot-region" : "boot-region", ScanFinding::Place::Sector,
            backup ? format::exfat::kBackupRegionStart : 0, "", f);
    }
    (void)regions;
    const uint64_t fatBytes = (uint64_t(v_.lastCluster()) + 1) * 4;
    const uint32_t fatSectors = static_cast<uint32_t>((fatBytes + kSectorSize - 1) / kSectorSize);
    try {
        claimed_ = ClusterBits(uint64_t(v_.lastCluster()) + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const unsigned copies = v_.fatCopies();
    const unsigned active = v_.activeFat();
    // The first copy, the active one first, that can be read whole is the
    // one the chains are read from.
    bool read = false;
    uint64_t fatStart = 0;
    for (unsigned k = 0; k < copies && !read; ++k) {
        fatStart = v_.fatStart((active + k) % copies);
        read = fatReadable(fatStart, fatSectors);
        if (!read) add("fat-unreadable", ScanFinding::Place::Sector, fatStart, "",
                       "FAT " + std::to_string((active + k) % copies + 1) + " cannot be read");
    }
    if (!read) return false;
    const VolumeReader& reader = read_;
    auto sectors = [fatStart, &reader](uint32_t first, uint32_t count, uint8_t* out) {
        if (!reader(fatStart + first, count, out)) std::fill(out, out + std::size_t(count) * kSectorSize, 0);
        return true;
    };
    constexpr uint64_t kBudget = uint64_t(8) << 20;
    try {
        fat_ = FatTable(FatKind::Exfat, std::make_shared<const FatCache>(fatSectors, sectors, kBudget));
        total_ = v_.clusterCount + 1;
        walk();
        if (!stopped() && !bitmap_.empty()) compareBitmap();
        // The findings that name an owner get it, stopped or not.
        nameOwners();
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (stopped()) return true;
    done_ = total_;
    if (control_.progress) control_.progress(total_, total_);
    return true;
}

}  // namespace

Result<ScanReport> ScanExfatVolume(const VolumeReader& read, uint64_t volumeSectors, const ScanControl& control)
{
    constexpr unsigned kRegions = 2 * format::exfat::kRegionSectors;
    std::vector<uint8_t> regions(std::size_t(kRegions) * kSectorSize, 0);
    if (!read(0, kRegions, regions.data())) {
        std::fill(regions.begin(), regions.end(), 0);
        if (!read(0, format::exfat::kRegionSectors, regions.data()))
            return Failure{"the boot region could not be read"};
    }
    const Result<ExfatVolume> v = ExfatVolumeOf(regions, volumeSectors);
    if (!v) return v.failure();
    ScanReport report;
    FatLayout& l = report.layout;
    l.kind = FatKind::Exfat;
    l.fatStart = v->boot.fatOffset;
    l.dataStart = v->boot.clusterHeapOffset;
    l.lastCluster = v->lastCluster();
    l.clusterBytes = static_cast<uint32_t>(v->clusterBytes());
    // The field holds 8 bits: clusters of 256 sectors and more are placed by
    // cluster number only.
    l.fields.sectorsPerCluster = static_cast<uint8_t>(std::min<uint32_t>(v->sectorsPerCluster, 255));
    l.fields.totalSectors = static_cast<uint32_t>(std::min<uint64_t>({v->boot.volumeLength, volumeSectors, UINT32_MAX}));
    if (v->boot.volumeLength > volumeSectors)
        report.findings.push_back({"volume-size", ScanFinding::Place::Sector, 0, "",
                                   "the boot sector counts " + std::to_string(v->boot.volumeLength) +
                                       " sectors, the volume holds " + std::to_string(volumeSectors)});
    ExfatScanner scanner(read, *v, control, report);
    if (!scanner.run(regions)) return Failure{"the FAT cannot be read, or there is not enough memory for it"};
    return report;
}

}  // namespace quarnel
