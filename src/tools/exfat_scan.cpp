#include "tools/exfat_scan.h"

#include <algorithm>
#include <deque>
#include <new>

#include "format/exfat.h"
#include "tree/exfat.h"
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

    // The clusters of a chain or run from first, claimed for path; the
    // chain's faults are found on the way. `needed`: the clusters its size
    // takes (0: as many as the chain has, a directory's).
    // directory: a folder's entry, whose first cluster may lead back to a
    // folder above it (a directory loop, not walked again).
    std::vector<uint32_t> claim(const std::string& path, uint32_t first, uint32_t run, uint64_t needed,
                                uint64_t limit, bool directory = false);
    // Whether the owner number `owner` is a folder that path lies in.
    bool folderAbove(uint32_t owner, const std::string& path) const
    {
        if (!ownerFolder_[owner - 1]) return false;
        const std::string& above = owners_[owner - 1];
        return above == "/" || path.compare(0, above.size() + 1, above + "/") == 0;
    }

    void checkSet(const ExfatEntrySet& s, const std::string& dirPath, uint32_t dirFirst);
    void walk();

    const VolumeReader& read_;
    const ExfatVolume& v_;
    std::vector<uint8_t> fat_;
    std::vector<uint32_t> owner_;  // per cluster: 1 + the path's number, 0 for none
    std::vector<std::string> owners_;
    std::vector<bool> ownerFolder_;  // per owner: a directory's (the root is "/")
    std::deque<Dir> pending_;
    std::vector<uint8_t> bitmap_;
    bool bitmapFound_ = false;
    format::ExfatUpcase upcase_;
    bool upcaseFound_ = false;
};

std::vector<uint32_t> ExfatScanner::claim(const std::string& path, uint32_t first, uint32_t run, uint64_t needed,
                                          uint64_t limit, bool directory)
{
    std::vector<uint32_t> out;
    if (!isCluster(first)) {
        add("bad-start-cluster", ScanFinding::Place::Sector, 0, path,
            "the first cluster " + std::to_string(first) + " lies outside the cluster heap");
        return out;
    }
    owners_.push_back(path);
    ownerFolder_.push_back(directory);
    const uint32_t me = static_cast<uint32_t>(owners_.size());
    uint64_t c = first;
    const uint64_t want = needed ? needed : limit;
    for (uint64_t k = 0; k < want; ++k) {
        if (!isCluster(c)) {
            add(run ? "run-outside" : "chain-bad-value", ScanFinding::Place::Cluster, out.empty() ? first : out.back(),
                path,
                run ? "the contiguous run passes the last cluster"
                    : "the chain leads to " + std::to_string(c) + ", which is no cluster of the heap");
            break;
        }
        const uint32_t cluster = static_cast<uint32_t>(c);
        if (owner_[cluster] == me) {
            add("chain-loop", ScanFinding::Place::Cluster, cluster, path, "the chain comes back to a cluster it passed");
            break;
        }
        if (owner_[cluster] != 0 && directory && k == 0 && folderAbove(owner_[cluster], path)) {
            add("directory-loop", ScanFinding::Place::Cluster, cluster, path,
                "the directory is " + owners_[owner_[cluster] - 1] + " again");
            break;
        }
        if (owner_[cluster] != 0) {
            add("cross-link", ScanFinding::Place::Cluster, cluster, path,
                "the cluster also belongs to " + owners_[owner_[cluster] - 1]);
            break;
        }
        owner_[cluster] = me;
        out.push_back(cluster);
        if (k + 1 == want) break;
        if (run) {
            ++c;
            continue;
        }
        const uint32_t next = format::Le32(fat_, std::size_t(cluster) * 4);
        if (next == format::exfat::kEndOfChain) {
            if (needed) add("chain-short", ScanFinding::Place::Cluster, first, path,
                            "the chain ends after " + std::to_string(out.size()) + " of the " +
                                std::to_string(needed) + " clusters its size needs");
            break;
        }
        c = next;
    }
    if (!run && needed && out.size() == needed && !out.empty()) {
        const uint32_t next = format::Le32(fat_, std::size_t(out.back()) * 4);
        if (next != format::exfat::kEndOfChain)
            add("chain-long", ScanFinding::Place::Cluster, out.back(), path,
                "the chain goes on past the " + std::to_string(needed) + " clusters its size needs");
    }
    progress(out.size());
    return out;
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
    std::vector<uint32_t> clusters = claim(path, s.firstCluster, run, needed, needed, s.isDirectory());
    if (s.isDirectory() && !clusters.empty()) pending_.push_back({s.firstCluster, run, s.dataLength, path, 0});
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
            clusters = claim("/", d.first, 0, 0, maxDir, true);
        } else {
            // A directory's clusters were claimed with its entry: walk them again.
            clusters = ExfatClusters(FatTable(FatKind::Exfat, fat_), d.first, d.run, v_.lastCluster(), needed ? needed : maxDir);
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
                    std::vector<uint32_t> c = claim("(allocation bitmap)", s.firstCluster, 0, need, need);
                    if (c.size() == need && readClusters(c, bitmap_)) continue;
                    bitmap_.clear();
                    add("bitmap-unreadable", ScanFinding::Place::Cluster, isCluster(s.firstCluster) ? s.firstCluster : 2,
                        "", "the allocation bitmap cannot be read whole");
                } else if (s.kind == ExfatEntrySet::Kind::Bitmap) {
                    // The second bitmap of a volume with two FATs.
                    const uint64_t need = ExfatClustersFor((uint64_t(v_.clusterCount) + 7) / 8, v_);
                    claim("(second allocation bitmap)", s.firstCluster, 0, need, need);
                } else if (s.kind == ExfatEntrySet::Kind::Upcase && !upcaseFound_) {
                    const uint64_t bytesOf = std::min<uint64_t>(s.dataLength, 65536 * 2 + 4096);
                    const uint64_t need = ExfatClustersFor(bytesOf, v_);
                    std::vector<uint32_t> c = claim("(up-case table)", s.firstCluster, 0, need, need);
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
        fat_.assign(std::size_t(fatSectors) * kSectorSize, 0);
        owner_.assign(std::size_t(v_.lastCluster()) + 1, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const unsigned copies = v_.boot.numberOfFats == 2 ? 2 : 1;
    const unsigned active = copies == 2 && (v_.boot.volumeFlags & format::exfat::kActiveFat) ? 1 : 0;
    bool read = false;
    for (unsigned k = 0; k < copies && !read; ++k) {
        read = read_(v_.fatStart((active + k) % copies), fatSectors, fat_.data());
        if (!read) add("fat-unreadable", ScanFinding::Place::Sector, v_.fatStart((active + k) % copies), "",
                       "FAT " + std::to_string((active + k) % copies + 1) + " cannot be read");
    }
    if (!read) return false;
    total_ = v_.clusterCount + 1;
    walk();
    if (stopped()) return true;
    if (!bitmap_.empty()) {
        // The bitmap against what the walk claimed, in runs of clusters.
        auto inUse = [&](uint32_t c) { return (bitmap_[(c - 2) / 8] >> ((c - 2) % 8)) & 1; };
        uint32_t c = 2;
        while (c <= v_.lastCluster()) {
            const bool marked = inUse(c), owned = owner_[c] != 0;
            if (marked) ++report_.usedClusters; else ++report_.freeClusters;
            if (marked == owned) {
                ++c;
                continue;
            }
            uint32_t end = c;
            while (end + 1 <= v_.lastCluster() && bool(inUse(end + 1)) == marked && (owner_[end + 1] != 0) == owned) {
                ++end;
                if (inUse(end)) ++report_.usedClusters; else ++report_.freeClusters;
            }
            const std::string range = end == c ? "cluster " + std::to_string(c)
                                               : "clusters " + std::to_string(c) + "-" + std::to_string(end);
            if (owned)
                add("bitmap-free-in-use", ScanFinding::Place::Cluster, c, owners_[owner_[c] - 1],
                    range + " belong" + (end == c ? "s" : "") + " to it but the allocation bitmap marks " +
                        (end == c ? "it" : "them") + " free");
            else
                add("bitmap-lost", ScanFinding::Place::Cluster, c, "",
                    range + (end == c ? " is" : " are") + " marked in use in the allocation bitmap, but no file takes " +
                        (end == c ? "it" : "them"));
            c = end + 1;
        }
    }
    done_ = total_;
    if (control_.progress) control_.progress(total_, total_);
    return true;
}

}  // namespace

std::optional<ScanReport> ScanExfatVolume(const VolumeReader& read, uint64_t volumeSectors,
                                          const ScanControl& control, std::string* why)
{
    constexpr unsigned kRegions = 2 * format::exfat::kRegionSectors;
    std::vector<uint8_t> regions(std::size_t(kRegions) * kSectorSize, 0);
    if (!read(0, kRegions, regions.data())) {
        std::fill(regions.begin(), regions.end(), 0);
        if (!read(0, format::exfat::kRegionSectors, regions.data())) {
            if (why) *why = "the boot region could not be read";
            return std::nullopt;
        }
    }
    std::string reason;
    std::optional<ExfatVolume> v = ExfatVolumeOf(regions, volumeSectors, &reason);
    if (!v) {
        if (why) *why = reason;
        return std::nullopt;
    }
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
    if (!scanner.run(regions)) {
        if (why) *why = "the FAT cannot be read, or there is not enough memory for it";
        return std::nullopt;
    }
    return report;
}

}  // namespace quarnel
