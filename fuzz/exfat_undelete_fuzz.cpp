// libFuzzer target: exFAT Undelete's checks before it writes. Input: a flags
// byte (bit 0: seal both boot checksums again after the sectors are placed),
// then sectors of a 4 MiB hard disk that is one exFAT volume from sector 0,
// each as its sector number (16 bits, little-endian) and its 512 bytes; the
// sectors not given are zeros. So the boot region, the allocation bitmap's
// entry and clusters, the FAT and the directories are what the input makes
// them, and a seed from mkfs.exfat is a sound volume to mutate.
//
// The tree is opened down to the root and its directories (a few); on each
// directory page every deleted set is undeleted with every question
// answered Yes, on a drive that records each write. Checked, for every
// sector a write changed, against the volume as it was before that
// Undelete (its boot region, FAT and bitmap read by the tree's readers):
// - a FAT sector changes only the entries of the clusters the set's size
//   needs from its first cluster;
// - a cluster of the directory undeleted in changes only the set's bytes;
// - any other cluster changed is one of the allocation bitmap's clusters,
//   the bitmap's entry gives it at least ceil(ClusterCount / 8) bytes, the
//   cluster is none of the root's, the up-case table's, another directory's
//   the tree knows, or the set's own; and it only gains bits, each of a
//   cluster the set gets back;
// - nothing else changes (the boot region, sectors past the heap).
// max_len: 49345 (the flags byte and 96 sectors of 514 bytes)
#include <algorithm>
#include <set>
#include <vector>

#include "format/exfat.h"
#include "harness.h"
#include "tools/undelete.h"
#include "tree/exfat.h"
#include "tree/exfat_bitmap.h"
#include "volume/exfat_clusters.h"

using namespace quarnel;

namespace {

constexpr uint64_t kDiskSectors = 8192;
constexpr std::size_t kMaxDirectories = 6;

struct Written {
    uint64_t lba;
    std::vector<uint8_t> before, after;
};

// A drive over the image that keeps, for each write, the sectors' bytes
// before it and as written.
class Recorder : public BlockDevice {
public:
    Recorder(std::shared_ptr<imaging::SectorImage> image, std::vector<Written>* log) : image_(std::move(image)), log_(log) {}
    uint64_t sectorCount() const override { return image_->sectorCount(); }
    bool readOnly() const override { return false; }
    uint64_t read(uint64_t lba, uint32_t count, uint8_t* buffer) override
    {
        if (!inRange(lba, count)) return 0;
        image_->read(lba, buffer, count);
        return uint64_t(count) * kSectorSize;
    }
    uint64_t write(uint64_t lba, uint32_t count, const uint8_t* buffer) override
    {
        if (!inRange(lba, count)) return 0;
        for (uint32_t i = 0; i < count; ++i) {
            Written w{lba + i, image_->readBytes(lba + i, 1), {}};
            w.after.assign(buffer + std::size_t(i) * kSectorSize, buffer + std::size_t(i + 1) * kSectorSize);
            log_->push_back(std::move(w));
        }
        image_->write(lba, buffer, std::size_t(count) * kSectorSize);
        return uint64_t(count) * kSectorSize;
    }

private:
    std::shared_ptr<imaging::SectorImage> image_;
    std::vector<Written>* log_;
};

// What the volume is before one Undelete, as the tree's readers give it.
struct Before {
    std::optional<ExfatVolume> v;
    std::vector<uint8_t> fat;
    std::optional<ExfatBitmapBits> bitmap;
    std::vector<uint32_t> dirClusters;    // of the directory undeleted in
    std::set<uint32_t> others;            // the root's, the up-case table's, the known directories'
};

std::vector<uint32_t> chain(const Before& b, uint32_t first, uint32_t run, uint64_t most)
{
    return ExfatClusters(FatTable(FatKind::Exfat, b.fat), first, run, b.v->lastCluster(), most);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    fuzz::InputReader in(data, size);
    const uint8_t flags = in.u8();
    auto image = std::make_shared<imaging::SectorImage>(kDiskSectors);
    while (in.left() >= 2 + kSectorSize) {
        const uint32_t sector = in.u8() | uint32_t(in.u8()) << 8;
        const auto bytes = in.bytes(kSectorSize);
        if (sector < kDiskSectors) image->write(sector, bytes.data(), bytes.size());
    }
    if (flags & 1) {
        for (uint64_t region : {0u, 12u}) {
            const imaging::Bytes r = image->readBytes(region, 11);
            const uint32_t sum = format::ExfatBootChecksum(r, kSectorSize);
            std::vector<uint8_t> sector(kSectorSize);
            for (std::size_t k = 0; k < kSectorSize; k += 4) format::PutLe(sector, k, 4, sum);
            image->write(region + 11, sector.data(), sector.size());
        }
    }

    std::vector<Written> log;
    DriveTable table;
    DriveConfig drive;
    drive.path = "fuzz card";
    drive.heads = 255;
    drive.sectorsPerTrack = 63;
    drive.opener = [image, &log]() -> std::unique_ptr<BlockDevice> {
        return std::make_unique<Recorder>(image, &log);
    };
    table.disks.push_back(drive);
    ui::MemoryPort port;
    Program program(port.port(), table);
    InitialiseDiskAccess(program.disk);

    // The tree down to the root directory and the directories below it.
    std::vector<DiskItem> dirs;
    std::vector<ui::TreeItem> queue;
    for (ui::TreeItem hd : port.tree.children(ui::kNoTreeItem)) queue.push_back(hd);
    for (std::size_t i = 0; i < queue.size() && i < 64 && dirs.size() < kMaxDirectories; ++i) {
        if (!port.tree.node(queue[i]).expandButton || !ExpandTreeItem(program, queue[i])) continue;
        for (ui::TreeItem c : port.tree.children(queue[i])) {
            const DiskItem* d = port.tree.itemData(c);
            if (!d || (d->kind != BootRecord && d->kind != ExfatDirectory)) continue;
            if (d->kind == ExfatDirectory) dirs.push_back(*d);
            queue.push_back(c);
        }
    }

    for (const DiskItem& dir : dirs) {
        SelectionChanged(program, &dir);
        if (program.pages.PageMode != PageExfatDirectory) continue;
        const std::vector<format::ExfatEntrySet> rows = program.pages.ExfatRows;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const format::ExfatEntrySet& row = rows[r];
            if (row.kind != format::ExfatEntrySet::Kind::File || !row.deleted) continue;
            // The volume before this Undelete.
            Before b;
            b.v = ReadExfatVolume(program, dir);
            if (b.v) {
                if (auto fat = ReadExfatFat(program, dir, *b.v)) b.fat = std::move(*fat);
                if (!b.fat.empty()) b.bitmap = ReadExfatBitmap(program, dir, *b.v, FatTable(FatKind::Exfat, b.fat));
                if (!b.fat.empty()) {
                    b.dirClusters = chain(b, dir.startCluster, dir.runClusters, 1u << 16);
                    for (const DiskItem& other : dirs)
                        for (uint32_t c : chain(b, other.startCluster, other.runClusters, 1u << 16)) b.others.insert(c);
                    for (uint32_t c : chain(b, b.v->boot.rootCluster, 0, 1u << 16)) b.others.insert(c);
                    DiskItem root = dir;
                    root.startCluster = b.v->boot.rootCluster;
                    root.runClusters = 0;
                    if (auto entries = ReadExfatDirectory(program, root, *b.v))
                        for (const format::ExfatEntrySet& s : format::DecodeExfatDirectory(*entries))
                            if (s.kind == format::ExfatEntrySet::Kind::Upcase)
                                for (uint32_t c : ExfatTableClusters(FatTable(FatKind::Exfat, b.fat), s.firstCluster,
                                                                     std::min<uint64_t>(s.dataLength, 1u << 20), *b.v))
                                    b.others.insert(c);
                }
            }
            log.clear();
            port.list.selected = {int(r)};
            port.messages.answers.assign(4, ui::Answer::Yes);
            Undelete(program);
            SelectionChanged(program, &dir);
            if (log.empty()) continue;
            // Something was written: the volume was one to write.
            FUZZ_CHECK(b.v && !b.fat.empty() && b.bitmap);
            const ExfatVolume& v = *b.v;
            const uint64_t needed = ExfatClustersFor(row.dataLength, v);
            const uint64_t first = row.firstCluster;
            auto ofTheSet = [&](uint64_t c) { return c >= first && c < first + needed; };
            const uint64_t heap = v.boot.clusterHeapOffset;
            const unsigned copies = v.boot.numberOfFats == 2 ? 2 : 1;
            for (const Written& w : log) {
                if (w.before == w.after) continue;
                bool placed = false;
                for (unsigned k = 0; k < copies && !placed; ++k) {
                    const uint64_t start = v.fatStart(k);
                    if (w.lba < start || w.lba >= start + v.boot.fatLength) continue;
                    placed = true;
                    for (std::size_t i = 0; i < kSectorSize; ++i)
                        if (w.before[i] != w.after[i]) FUZZ_CHECK(ofTheSet(((w.lba - start) * kSectorSize + i) / 4));
                }
                if (placed) continue;
                FUZZ_CHECK(w.lba >= heap && w.lba < heap + uint64_t(v.clusterCount) * v.sectorsPerCluster);
                const uint32_t c = static_cast<uint32_t>((w.lba - heap) / v.sectorsPerCluster + 2);
                const uint64_t inCluster = (w.lba - heap) % v.sectorsPerCluster * kSectorSize;
                auto d = std::find(b.dirClusters.begin(), b.dirClusters.end(), c);
                if (d != b.dirClusters.end()) {
                    const uint64_t at = uint64_t(d - b.dirClusters.begin()) * v.clusterBytes() + inCluster;
                    const uint64_t setAt = uint64_t(row.index) * format::exfat::kEntrySize;
                    for (std::size_t i = 0; i < kSectorSize; ++i)
                        if (w.before[i] != w.after[i])
                            FUZZ_CHECK(at + i >= setAt && at + i < setAt + uint64_t(row.entries) * format::exfat::kEntrySize);
                    continue;
                }
                // A cluster of the bitmap, checked, none of another structure's.
                const ExfatBitmapBits& bits = *b.bitmap;
                auto m = std::find(bits.clusters.begin(), bits.clusters.end(), c);
                FUZZ_CHECK(m != bits.clusters.end());
                FUZZ_CHECK(bits.dataLength >= ExfatBitmapBytes(v));
                // Not one of the clusters given back: those from the first
                // on while free in the bitmap as it was (Undelete stops at
                // the first in use, which may be the bitmap's own cluster).
                uint64_t givenEnd = first;
                while (givenEnd < first + needed && givenEnd <= v.lastCluster() && !bits.inUse(uint32_t(givenEnd))) ++givenEnd;
                FUZZ_CHECK(!b.others.count(c) && !(c >= first && c < givenEnd));
                const uint64_t at = uint64_t(m - bits.clusters.begin()) * v.clusterBytes() + inCluster;
                for (std::size_t i = 0; i < kSectorSize; ++i) {
                    if (w.before[i] == w.after[i]) continue;
                    FUZZ_CHECK((w.before[i] & ~w.after[i]) == 0);  // bits only set
                    for (unsigned bit = 0; bit < 8; ++bit)
                        if ((w.before[i] ^ w.after[i]) >> bit & 1) FUZZ_CHECK(ofTheSet((at + i) * 8 + bit + 2));
                }
            }
        }
    }
    CloseDiskAccess(program.disk);
    return 0;
}
