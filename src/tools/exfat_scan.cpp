/*
 * Checks an exFAT volume through a sector reader and gathers its faults in a ScanReport.
 * ScanExfatVolume decodes the boot regions, fills the report's layout and hands an ExfatScan to a
 * ScanEngine, which calls back into it. The format side chooses a FAT copy, queues the root, and
 * for each directory claims the chains of its entries and queues the subdirectories. The root has
 * to be scanned before the rest, because it yields the up-case table for the name hashes and the
 * bitmap that the claims are compared with; both stay in the object between calls.
 */
#include "tools/exfat_scan.h"

#include <algorithm>
#include <new>

#include "format/exfat.h"
#include "tree/exfat.h"
#include "tools/scan_engine.h"
#include "volume/exfat_clusters.h"
#include "volume/fat_cache.h"
#include "volume/fat_table.h"

namespace quarnel {

namespace {

using format::ExfatEntrySet;
// Bounds the memory one directory can take; scanDirectory turns it into a number of clusters.
constexpr uint64_t kMaxDirectoryBytes = uint64_t(256) << 20;
constexpr int kMaxDepth = 64;

// The exFAT side of the check: its boot regions, the copy of the FAT that
// can be read, its entry sets (checksums, name hash), contiguous runs, the
// allocation bitmap against the claims and the up-case table.
class ExfatScan : public ScanFormat {
public:
    // Only a reference is kept, so the volume must outlive this object.
    explicit ExfatScan(const ExfatVolume& v) : v_(v) {}

    uint64_t fatSteps() const override { return 0; }
    bool checkFats(ScanEngine& scan) override;
    void startWalk(ScanEngine& scan) override;
    bool newestFirst() const override { return false; }
    int maxDepth() const override { return kMaxDepth; }
    void scanDirectory(ScanEngine& scan, const ScanDirectory& d) override;
    bool enters(ScanEngine& scan, const ClaimOf& who, uint32_t c, uint32_t previous) override;
    // Everything but the end mark is passed on as a next cluster. The range test is left to
    // enters, which can name the cluster that leads to a wrong value.
    Link follows(ScanEngine&, const ClaimOf&, uint32_t, uint32_t value) override
    {
        return value == format::exfat::kEndOfChain ? Link::End : Link::Next;
    }
    void word(ScanFinding& f, Met met, uint32_t cluster, const std::string& owner) const override;
    // The list stays empty unless the whole bitmap was claimed and could be read, so claims are
    // not compared with a partial bitmap.
    bool counts() const override { return !bitmap_.empty(); }
    void states(ScanEngine& scan, uint32_t from, uint32_t count, State* out) override;
    void disagree(ScanEngine& scan, bool claimed, uint32_t from, uint32_t to) override;
    void finish(ScanEngine&) override {}

private:
    // The heap starts with cluster 2, so c must be at least 2 or the subtraction wraps. With the
    // heap at sector 4096 and 64 sectors per cluster, cluster 5 starts at 4096 + 3 * 64 = 4288.
    uint64_t sectorOf(uint32_t c) const { return v_.boot.clusterHeapOffset + uint64_t(c - 2) * v_.sectorsPerCluster; }
    bool isCluster(uint64_t c) const { return c >= 2 && c <= v_.lastCluster(); }

    // Reads the clusters into out; false when one cannot be read.
    bool readClusters(const SectorReader& read, const std::vector<uint32_t>& clusters, std::vector<uint8_t>& out) const
    {
        const uint64_t bytes = clusters.size() * v_.clusterBytes();
        // Too little memory for the clusters is treated like a failed read, so the caller can
        // report it and the scan goes on.
        try {
            out.assign(static_cast<std::size_t>(bytes), 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (std::size_t i = 0; i < clusters.size(); ++i)
            if (!read(sectorOf(clusters[i]), v_.sectorsPerCluster, out.data() + i * v_.clusterBytes())) return false;
        return true;
    }
    // Whether every cluster can be read (one at a time, nothing kept).
    bool clustersReadable(const SectorReader& read, const std::vector<uint32_t>& clusters) const
    {
        std::vector<uint8_t> one(static_cast<std::size_t>(v_.clusterBytes()));
        for (uint32_t c : clusters)
            if (!read(sectorOf(c), v_.sectorsPerCluster, one.data())) return false;
        return true;
    }

    // The clusters of a chain or run from first, claimed for path, with the
    // faults of its length: `needed` the clusters its size takes (0: as many
    // as the chain has, a directory's), `limit` the most it claims.
    Claimed claim(ScanEngine& scan, const std::string& path, uint32_t first, uint32_t run, uint64_t needed,
                  uint64_t limit, bool folder = false, uint32_t parent = kNoClaim,
                  std::vector<uint32_t>* list = nullptr);
    void checkSet(ScanEngine& scan, const format::ExfatEntrySet& s, const ScanDirectory& d, uint32_t dirFirst);
    // The allocation bitmap and the up-case table the root names.
    void readRootTables(ScanEngine& scan, const std::vector<format::ExfatEntrySet>& sets,
                        const std::vector<uint8_t>& bytes, uint32_t rootFirst);

    const ExfatVolume& v_;
    // The allocation bitmap's clusters, read whole once when found.
    std::vector<uint32_t> bitmap_;
    // Set as soon as a bitmap entry is seen, readable or not, whereas upcaseFound_ is set only
    // once the table is loaded.
    bool bitmapFound_ = false;
    // The bitmap's cluster last read for states().
    std::vector<uint8_t> part_;
    // No cluster of the bitmap has this index, so the first call of states() has to load one.
    uint64_t held_ = UINT64_MAX;
    format::ExfatUpcase upcase_;
    bool upcaseFound_ = false;
};

// Reports the faults of the boot regions, then opens the first FAT copy that reads without error.
// Returns false when no copy does, since no chain could be followed then.
bool ExfatScan::checkFats(ScanEngine& scan)
{
    for (const std::string& f : ExfatRegionFindings(v_.check)) {
        // The side is told from the wording of the finding: one that says "backup" belongs to the
        // backup region, unless it says "in place of". The texts of ExfatRegionFindings and this
        // test have to change together.
        const bool backup = f.find("backup") != std::string::npos && f.find("in place of") == std::string::npos;
        scan.atSector(backup ? "backup-boot-region" : "boot-region", backup ? format::exfat::kBackupRegionStart : 0,
                      "", f);
    }
    const uint64_t fatBytes = (uint64_t(v_.lastCluster()) + 1) * 4;
    const uint32_t fatSectors = static_cast<uint32_t>((fatBytes + kSectorSize - 1) / kSectorSize);
    // The first copy, the active one first, that can be read whole, 1 MiB
    // at a time, is the one the chains are read from.
    const unsigned copies = v_.fatCopies();
    const unsigned active = v_.activeFat();
    constexpr uint32_t kStep = 2048;
    std::vector<uint8_t> buffer(std::size_t(std::min(kStep, fatSectors)) * kSectorSize);
    for (unsigned k = 0; k < copies; ++k) {
        // With two copies and the second active, k = 0 gives copy 1 and k = 1 wraps round to copy
        // 0.
        const unsigned copy = (active + k) % copies;
        const uint64_t start = v_.fatStart(copy);
        bool whole = true;
        // The callback runs for a sector that fails and clears `whole`, which ends the loop: one
        // bad sector rules the copy out. The last step is shortened to the sectors left.
        for (uint32_t at = 0; at < fatSectors && whole; at += kStep)
            scan.readRun(start + at, std::min(kStep, fatSectors - at), buffer.data(), [&](uint32_t) { whole = false; });
        if (whole) {
            scan.openFat(FatKind::Exfat, start, fatSectors);
            return true;
        }
        scan.atSector("fat-unreadable", start, "", "FAT " + std::to_string(copy + 1) + " cannot be read");
    }
    return false;
}

Claimed ExfatScan::claim(ScanEngine& scan, const std::string& path, uint32_t first, uint32_t run, uint64_t needed,
                         uint64_t limit, bool folder, uint32_t parent, std::vector<uint32_t>* list)
{
    // Tested before the engine is asked, because a first cluster outside the heap has no sector to
    // point at; the finding goes to sector 0 with the path.
    if (!isCluster(first)) {
        scan.atSector("bad-start-cluster", 0, path,
                      "the first cluster " + std::to_string(first) + " lies outside the cluster heap");
        return {};
    }
    ClaimOf who;
    who.path = path;
    who.parent = parent;
    who.first = first;
    who.run = run != 0;
    who.folder = folder;
    // A known size sets the limit exactly, so a chain that runs on cannot claim more than its file
    // needs. Without one, only `limit` stops it.
    who.limit = needed ? needed : limit;
    who.list = list;
    const Claimed r = scan.claim(*this, who);
    if (r.ended && needed)
        scan.atCluster("chain-short", first, path,
                       "the chain ends after " + std::to_string(r.count) + " of the " + std::to_string(needed) +
                           " clusters its size needs");
    // The claim stops at the size, so the FAT entry of its last cluster shows whether the chain
    // really ends there. If 3 clusters are needed and the chain runs 5, 6, 7, 8, the claim stops
    // at 7, whose entry holds 8 and not the end mark. Contiguous runs are left out, as their FAT
    // entries carry no meaning.
    if (!who.run && needed && r.count == needed && r.count != 0 &&
        scan.value(r.last) != format::exfat::kEndOfChain)
        scan.atCluster("chain-long", r.last, path,
                       "the chain goes on past the " + std::to_string(needed) + " clusters its size needs");
    return r;
}

// Rejects a cluster outside the heap before it is claimed. The finding is placed at the cluster
// that led there, or at the first cluster when `previous` is 0, since the bad number itself has no
// place on the volume.
bool ExfatScan::enters(ScanEngine& scan, const ClaimOf& who, uint32_t c, uint32_t previous)
{
    if (isCluster(c)) return true;
    scan.atCluster(who.run ? "run-outside" : "chain-bad-value", previous ? previous : who.first, who.path,
                   who.run ? "the contiguous run passes the last cluster"
                           : "the chain leads to " + std::to_string(c) + ", which is no cluster of the heap");
    return false;
}

// The two loops replace the finding's kind; the cross-link cases change only the text and keep the
// kind already set.
void ExfatScan::word(ScanFinding& f, Met met, uint32_t, const std::string& owner) const
{
    switch (met) {
    case Met::Loop:
        f.kind = "chain-loop";
        f.text = "the chain comes back to a cluster it passed";
        break;
    case Met::Unknown: f.text = "the cluster also belongs to another file"; break;
    case Met::DirectoryLoop:
        f.kind = "directory-loop";
        f.text = "the directory is " + owner + " again";
        break;
    case Met::CrossLink: f.text = "the cluster also belongs to " + owner; break;
    }
}

// Checks one file or directory set, the entries first and then its clusters. A wrong checksum,
// name hash or valid length is reported without ending the check, but an incomplete set ends it,
// because its size and first cluster may be missing.
void ExfatScan::checkSet(ScanEngine& scan, const ExfatEntrySet& s, const ScanDirectory& d, uint32_t dirFirst)
{
    const std::string path = d.path + "/" + s.name;
    // Findings about a set point to the first sector of its directory, not to the sector of the
    // entry itself; the path tells which set is meant.
    const uint64_t at = sectorOf(dirFirst);
    if (!s.complete || s.nameCut) {
        scan.atSector("set-incomplete", at, path,
                      s.nameCut ? "the name length claims more characters than the set's name entries hold"
                                : "the entry set lacks its stream extension or name entries");
        return;
    }
    if (!s.checksumOk)
        scan.atSector("set-checksum", at, path,
                      "the set checksum " + std::to_string(s.storedChecksum) + " does not match the set's entries");
    // The hash is made from the up-cased name, so without a loaded table the comparison is skipped
    // rather than reported for every file.
    if (upcaseFound_ && format::ExfatNameHash(s.nameUnits, upcase_) != s.nameHash)
        scan.atSector("name-hash", at, path, "the name hash does not match the name");
    if (s.validDataLength > s.dataLength)
        scan.atSector("valid-length", at, path, "the valid data length exceeds the size");
    if (s.dataLength == 0) {
        if (s.firstCluster != 0 && !s.isDirectory())
            scan.atSector("empty-with-cluster", at, path, "an empty file names a first cluster");
        return;
    }
    const uint64_t needed = ExfatClustersFor(s.dataLength, v_);
    // Besides reporting an impossible size, this keeps `needed` within 32 bits for the cast to
    // `run` below.
    if (needed > v_.clusterCount) {
        scan.atSector("size-past-volume", at, path, "the size is larger than the cluster heap");
        return;
    }
    const uint32_t run = s.noFatChain() ? static_cast<uint32_t>(needed) : 0;
    const Claimed claimed = claim(scan, path, s.firstCluster, run, needed, needed, s.isDirectory(), d.self);
    // A directory that claimed nothing is not queued, so there is no walk of clusters it does not
    // hold.
    if (s.isDirectory() && claimed.count != 0) {
        ScanDirectory child;
        child.path = path;
        // The child's entries pass this claim on as their parent, which ties each claim to the
        // directory above it.
        child.self = claimed.claim;
        child.parent = d.self;
        child.first = s.firstCluster;
        child.run = run;
        child.bytes = s.dataLength;
        child.depth = d.depth + 1;
        scan.queue(std::move(child));
    }
}

void ExfatScan::startWalk(ScanEngine& scan)
{
    ScanDirectory root;
    root.root = true;
    // The format stores no size for the root, so its chain alone tells how long it is.
    root.first = v_.boot.rootCluster;
    scan.queue(std::move(root));
}

// Finds the bitmap and the up-case table among the root's entries and claims their clusters, which
// would otherwise look marked in use but owned by nobody. `bytes` must be the buffer `sets` was
// decoded from, as the table's checksum is read from it by entry index.
void ExfatScan::readRootTables(ScanEngine& scan, const std::vector<ExfatEntrySet>& sets,
                               const std::vector<uint8_t>& bytes, uint32_t rootFirst)
{
    const SectorReader& read = scan.read();
    for (const ExfatEntrySet& s : sets) {
        if (s.deleted) continue;
        if (s.kind == ExfatEntrySet::Kind::Bitmap && !bitmapFound_) {
            // Set before the clusters are tried, so a bitmap that cannot be read is reported as
            // unreadable and not also as absent.
            bitmapFound_ = true;
            const uint64_t need = ExfatClustersFor((uint64_t(v_.clusterCount) + 7) / 8, v_);
            std::vector<uint32_t> c;
            // The claim has to reach the full length and each cluster has to be readable. The
            // contents are dropped here and read again, a cluster at a time, by states().
            if (claim(scan, "(allocation bitmap)", s.firstCluster, 0, need, need, false, kNoClaim, &c).count == need &&
                clustersReadable(read, c)) {
                bitmap_ = std::move(c);
                continue;
            }
            // An invalid first cluster is replaced by 2, so the finding still has a cluster inside
            // the heap.
            scan.atCluster("bitmap-unreadable", isCluster(s.firstCluster) ? s.firstCluster : 2, "",
                           "the allocation bitmap cannot be read whole");
        } else if (s.kind == ExfatEntrySet::Kind::Bitmap) {
            // The second bitmap of a volume with two FATs.
            const uint64_t need = ExfatClustersFor((uint64_t(v_.clusterCount) + 7) / 8, v_);
            // Only claimed, not read: its clusters count as taken, while the comparison uses the
            // first bitmap.
            claim(scan, "(second allocation bitmap)", s.firstCluster, 0, need, need);
        } else if (s.kind == ExfatEntrySet::Kind::Upcase && !upcaseFound_) {
            // Limits the table to 135168 bytes, so a damaged length cannot claim or load a large
            // part of the volume.
            const uint64_t bytesOf = std::min<uint64_t>(s.dataLength, 65536 * 2 + 4096);
            const uint64_t need = ExfatClustersFor(bytesOf, v_);
            std::vector<uint32_t> c;
            claim(scan, "(up-case table)", s.firstCluster, 0, need, need, false, kNoClaim, &c);
            std::vector<uint8_t> table;
            if (c.size() == need && readClusters(read, c, table)) {
                // Cuts off the rest of the last cluster, which is not part of the checksum: a
                // 6000-byte table in a 32 KiB cluster is read as 32768 bytes and cut to 6000.
                table.resize(static_cast<std::size_t>(std::min<uint64_t>(table.size(), bytesOf)));
                upcase_ = format::ExfatUpcase::FromTable(table);
                upcaseFound_ = true;
                const uint32_t stored = format::Le32(
                    bytes, std::size_t(s.index) * format::exfat::kEntrySize + format::exfat::kTableChecksum.offset);
                if (format::ExfatUpcase::TableChecksum(table) != stored)
                    scan.atCluster("upcase-checksum", s.firstCluster, "",
                                   "the up-case table's checksum does not match its entry");
            }
        }
    }
    if (!bitmapFound_)
        scan.atCluster("no-bitmap", rootFirst, "/", "the root directory names no allocation bitmap");
    if (!upcaseFound_)
        scan.atCluster("no-upcase", rootFirst, "/", "the root directory names no up-case table that can be read");
}

// Loads one directory whole, decodes its sets and checks those of files and directories in use.
// The root is claimed here, as no entry names it; other directories were claimed by checkSet when
// their entry was met.
void ExfatScan::scanDirectory(ScanEngine& scan, const ScanDirectory& d)
{
    const uint64_t maxDir = std::max<uint64_t>(1, kMaxDirectoryBytes / v_.clusterBytes());
    // 0 stands for an unknown size. A known one is cut to the directory limit, so the walk may
    // cover less than the entry claimed.
    const uint64_t needed = d.bytes ? std::min(ExfatClustersFor(d.bytes, v_), maxDir) : 0;
    std::vector<uint32_t> clusters;
    // The copy takes the root's claim number, which is known only after the claim below, so that
    // the root's entries get the right parent.
    ScanDirectory self = d;
    if (d.root) {
        self.self = claim(scan, "/", d.first, 0, 0, maxDir, true, kNoClaim, &clusters).claim;
    } else {
        // A directory's clusters were claimed with its entry: walk them again.
        clusters = ExfatClusters(scan.fat(), d.first, d.run, v_.lastCluster(), needed ? needed : maxDir);
    }
    std::vector<uint8_t> bytes;
    if (clusters.empty()) return;
    if (!readClusters(scan.read(), clusters, bytes)) {
        scan.atCluster("unreadable", d.first, d.path.empty() ? "/" : d.path, "the directory cannot be read");
        return;
    }
    const std::vector<ExfatEntrySet> sets = format::DecodeExfatDirectory(bytes);
    // The bitmap and the up-case table first: the checks below need them.
    if (d.root) readRootTables(scan, sets, bytes, d.first);
    for (const ExfatEntrySet& s : sets) {
        // Asked before each set, so a stop takes effect within a large directory too.
        if (scan.stopped()) return;
        if (s.kind != ExfatEntrySet::Kind::File || s.deleted) continue;
        checkSet(scan, s, self, clusters.front());
    }
}

// Looks up each cluster's bit, where bit 0 stands for cluster 2, so `from` must be at least 2.
// With 4096-byte clusters, one cluster of the bitmap covers 32768 bits: cluster 40000 is bit
// 39998, in bitmap cluster 1 at bit 7230, which is byte 903, bit 6.
void ExfatScan::states(ScanEngine& scan, uint32_t from, uint32_t count, State* out)
{
    // The bitmap, read a cluster of it at a time in order. A cluster of it
    // that cannot be read this time marks its clusters free.
    const uint64_t perCluster = v_.clusterBytes() * 8;
    if (part_.empty()) part_.resize(static_cast<std::size_t>(v_.clusterBytes()));
    for (uint32_t k = 0; k < count; ++k) {
        const uint64_t bit = uint64_t(from) + k - 2;
        const uint64_t index = bit / perCluster;
        // The loaded cluster is kept between calls, so an ascending scan reads each one once. The
        // index is stored before the read, so a failed read is not repeated for every bit.
        if (index != held_) {
            held_ = index;
            if (index >= bitmap_.size() || !scan.read()(sectorOf(bitmap_[index]), v_.sectorsPerCluster, part_.data()))
                std::fill(part_.begin(), part_.end(), 0);
        }
        const uint64_t inPart = bit % perCluster;
        out[k] = (part_[inPart / 8] >> (inPart % 8)) & 1 ? State::Used : State::Free;
    }
}

// Reports one range, both ends included, where claims and bitmap differ. `claimed` tells the
// direction: taken by a file but marked free, or marked in use with no owner.
void ExfatScan::disagree(ScanEngine& scan, bool claimed, uint32_t c, uint32_t end)
{
    const std::string range =
        end == c ? "cluster " + std::to_string(c) : "clusters " + std::to_string(c) + "-" + std::to_string(end);
    if (claimed) {
        const std::size_t at = scan.report().findings.size();
        scan.atCluster("bitmap-free-in-use", c, "",
                       range + " belong" + (end == c ? "s" : "") + " to it but the allocation bitmap marks " +
                           (end == c ? "it" : "them") + " free");
        // The owner is not known here, so it is asked for by cluster c. This is done only if the
        // list grew, since `at` would otherwise index no finding.
        if (scan.report().findings.size() > at) scan.awaitOwner(at, c);
    } else {
        scan.atCluster("bitmap-lost", c, "",
                       range + (end == c ? " is" : " are") + " marked in use in the allocation bitmap, but no file takes " +
                           (end == c ? "it" : "them"));
    }
}

}  // namespace

// Returns a Failure only when there is no usable volume or the engine cannot run; faults found on
// the way become findings in the report.
Result<ScanReport> ScanExfatVolume(const SectorReader& read, uint64_t volumeSectors, const ScanControl& control)
{
    constexpr unsigned kRegions = 2 * format::exfat::kRegionSectors;
    std::vector<uint8_t> regions(std::size_t(kRegions) * kSectorSize, 0);
    if (!read(0, kRegions, regions.data())) {
        // The failed read may have left part of its data, so the buffer is cleared before the main
        // region is read alone. The backup half then stays zero.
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
    // The smallest of the three, so the layout reaches neither past the real volume nor past what
    // 32 bits can hold.
    l.fields.totalSectors = static_cast<uint32_t>(std::min<uint64_t>({v->boot.volumeLength, volumeSectors, UINT32_MAX}));
    if (v->boot.volumeLength > volumeSectors)
        report.findings.push_back({"volume-size", ScanFinding::Place::Sector, 0, "",
                                   "the boot sector counts " + std::to_string(v->boot.volumeLength) +
                                       " sectors, the volume holds " + std::to_string(volumeSectors)});
    // The volume, the report and this object are all declared before the engine that uses them,
    // and so outlive it.
    ExfatScan format(*v);
    ScanEngine scan(read, v->lastCluster(), control, report);
    if (!scan.run(format)) return Failure{"the FAT cannot be read, or there is not enough memory for it"};
    return report;
}

}  // namespace quarnel
