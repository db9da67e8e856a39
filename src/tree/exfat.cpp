// exFAT volumes in the tree: boot region, FAT, cluster chains, directories.
#include "tree/exfat.h"

#include <algorithm>
#include <new>

#include "tree/tree_internal.h"
#include "volume/exfat_clusters.h"
#include "volume/exfat_directory.h"

namespace quarnel {

namespace {

// A zero-filled buffer of `bytes`, refused as `message` says when it is
// larger than the drive it comes from or cannot be had.
std::optional<Failure> allocateBuffer(TreeCore& program, std::vector<uint8_t>& buffer, uint64_t bytes, uint16_t drive,
                                      const char* message)
{
    if (bytes > kSectorSize && !FitsDrive(program.disk, bytes, drive)) return Failure{message};
    try {
        buffer.assign(static_cast<std::size_t>(bytes), 0);
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return Failure{message};
    } catch (const std::length_error&) {
        return Failure{message};
    }
}

bool allocate(TreeCore& program, std::vector<uint8_t>& buffer, uint64_t bytes, uint16_t drive, const char* message)
{
    const std::optional<Failure> failure = allocateBuffer(program, buffer, bytes, drive, message);
    if (failure) Tell(program, failure->message);
    return !failure;
}

// The sectors an item may reach from its baseLba: its partition's extent,
// or the drive's when it carries none.
uint64_t volumeLimit(TreeCore& program, const DiskItem& item)
{
    // The subtraction is guarded because a baseLba past the drive's end would wrap to a huge
    // limit. On a drive of 1000 sectors with baseLba 63 the limit is 937, even if the item claims
    // 2000.
    const uint64_t drive = DriveSectors(program.disk, item.drive);
    const uint64_t drivePart = drive > item.baseLba ? drive - item.baseLba : 0;
    return item.volumeSectors == kVolumeToDriveEnd ? drivePart : std::min<uint64_t>(item.volumeSectors, drivePart);
}

}  // namespace

// A checksum is reported only for a region whose boot sector is exFAT's, so one damaged sector
// does not give two findings. An empty result means there is nothing to tell.
std::vector<std::string> ExfatRegionFindings(const format::ExfatRegionCheck& c)
{
    std::vector<std::string> out;
    if (!c.mainIsExfat)
        out.push_back("The main boot sector is no exFAT boot sector.");
    else if (!c.mainChecksumOk)
        out.push_back("The main boot region's checksum (sector 11) does not match sectors 0-10.");
    if (!c.backupIsExfat)
        out.push_back("The backup boot sector (sector 12) is no exFAT boot sector.");
    else if (!c.backupChecksumOk)
        out.push_back("The backup boot region's checksum (sector 23) does not match sectors 12-22.");
    if (!c.backupEqualsMain) out.push_back("The backup boot region (sectors 12-23) differs from the main one.");
    if (c.usedBackup) out.push_back("The backup boot region is used in place of the damaged main one.");
    return out;
}

std::optional<std::vector<uint8_t>> ReadExfatBootRegions(TreeCore& program, const DiskItem& item)
{
    constexpr unsigned kRegions = 2 * format::exfat::kRegionSectors;
    std::vector<uint8_t> sectors(std::size_t(kRegions) * kSectorSize, 0);
    DiskItem region = item;
    region.relativeSector = 0;
    region.sectorCount = kRegions;
    if (ReadSectors(program.disk, region, sectors.data())) return sectors;
    // A short volume or a sector that fails: the main region alone.
    std::fill(sectors.begin(), sectors.end(), 0);
    region.sectorCount = format::exfat::kRegionSectors;
    if (ReadSectors(program.disk, region, sectors.data())) return sectors;
    return std::nullopt;
}

namespace {

// At most this many boot regions are kept: they are small, but a disk
// image set can hold any number of volumes.
constexpr std::size_t kKeptLayouts = 16;

// The partition's sectors count too: they bound the layout's areas.
bool samePlace(const DiskItem& a, const DiskItem& b)
{
    return tree::SamePlace(a, b) && a.volumeSectors == b.volumeSectors;
}

Result<ExfatVolume> readExfatVolume(TreeCore& program, const DiskItem& item);

}  // namespace

std::optional<ExfatVolume> ReadExfatVolume(TreeCore& program, const DiskItem& item)
{
    Result<ExfatVolume> v = LoadExfatVolume(program, item);
    if (!v) {
        Tell(program, v.failure().message);
        return std::nullopt;
    }
    return *v;
}

Result<ExfatVolume> LoadExfatVolume(TreeCore& program, const DiskItem& item)
{
    std::vector<KeptExfatLayout>& kept = program.treeState.exfatLayouts;
    for (const KeptExfatLayout& k : kept)
        if (samePlace(k.place, item)) return k.layout;
    Result<ExfatVolume> v = readExfatVolume(program, item);
    // A floppy's is never kept: the disk in the drive can change.
    if (v && item.drive >= 0x80) {
        if (kept.size() >= kKeptLayouts) kept.erase(kept.begin());
        try {
            DiskItem place = item;
            place.name = nullptr;
            kept.push_back({place, *v});
        } catch (const std::bad_alloc&) {
            // Not kept: the next reader reads it again.
        }
    }
    return v;
}

namespace {

Result<ExfatVolume> readExfatVolume(TreeCore& program, const DiskItem& item)
{
    const std::optional<std::vector<uint8_t>> sectors = ReadExfatBootRegions(program, item);
    if (!sectors) return Failure{"Boot Record not accessible!"};
    return ExfatVolumeOf(*sectors, volumeLimit(program, item));
}

}  // namespace


namespace {

// The whole sectors that hold the FAT entries of clusters 0 .. lastCluster.
uint32_t fatSectorsRead(const ExfatVolume& v)
{
    // The + 1 counts entry 0. A last cluster of 8191 needs 8192 entries, 32768 bytes or 64
    // sectors; a longer FAT on disk is not read further.
    const uint64_t bytes = (uint64_t(v.lastCluster()) + 1) * 4;
    return static_cast<uint32_t>((bytes + kSectorSize - 1) / kSectorSize);
}

// The FAT copies and the one in use, which is read first.
unsigned fatCopies(const ExfatVolume& v) { return v.fatCopies(); }
unsigned activeFat(const ExfatVolume& v) { return v.activeFat(); }

}  // namespace

// Reads the FAT from disk, bypassing the kept copy. The other copy serves only as a fallback: with
// FAT 2 active the order is 1, 0. Each attempt fills the whole buffer from its start, so a
// successful one leaves nothing of a failed one.
std::optional<std::vector<uint8_t>> ReadExfatFat(TreeCore& program, const DiskItem& item, const ExfatVolume& v)
{
    const uint32_t sectors = fatSectorsRead(v);
    std::vector<uint8_t> fat;
    if (!allocate(program, fat, uint64_t(sectors) * kSectorSize, item.drive,
                  "Fatal Error!  Not able to allocate a Buffer For FAT!"))
        return std::nullopt;
    DiskItem copy = item;
    copy.sectorCount = sectors;
    const unsigned copies = fatCopies(v);
    const unsigned active = activeFat(v);
    for (unsigned k = 0; k < copies; ++k) {
        copy.relativeSector = v.fatStart((active + k) % copies);
        // Whole sectors are kept, so a writer can write back the one it changed.
        if (ReadSectors(program.disk, copy, fat.data())) return fat;
    }
    Tell(program, "FAT not accessible!");
    return std::nullopt;
}

Result<std::shared_ptr<const Volume>> OpenExfatVolume(TreeCore& program, const DiskItem& item, const ExfatVolume& v)
{
    // Kept by the place of the volume and of the FAT copies it reads.
    FatPlacement fat;
    fat.copies = fatCopies(v);
    const unsigned active = activeFat(v);
    for (unsigned k = 0; k < fat.copies; ++k) fat.start[k] = v.fatStart((active + k) % fat.copies);
    fat.sectors = fatSectorsRead(v);
    return tree::OpenVolume(program, item, FatKind::Exfat, fat, v.lastCluster());
}

std::shared_ptr<const Volume> OpenExfatVolumeOf(TreeCore& program, const DiskItem& item, const ExfatVolume& v)
{
    Result<std::shared_ptr<const Volume>> volume = OpenExfatVolume(program, item, v);
    if (!volume) {
        Tell(program, volume.failure().message);
        return nullptr;
    }
    return *volume;
}

std::optional<Failure> ReadExfatClusterBytes(TreeCore& program, const DiskItem& item, const ExfatVolume& v,
                                             const std::vector<uint32_t>& clusters, std::vector<uint8_t>& out,
                                             const char* failure)
{
    const uint64_t clusterBytes = v.clusterBytes();
    if (std::optional<Failure> f = allocateBuffer(program, out, clusters.size() * clusterBytes, item.drive,
                                                  "Fatal Error! Not able to allocate a Buffer!"))
        return f;
    for (std::size_t i = 0; i < clusters.size();) {
        // Clusters that follow each other are read in one transfer of up to 1 MiB.
        std::size_t n = 1;
        while (i + n < clusters.size() && clusters[i + n] == clusters[i + n - 1] + 1 &&
               (n + 1) * clusterBytes <= (1u << 20))
            ++n;
        DiskItem run = item;
        const uint64_t sector = uint64_t(v.boot.clusterHeapOffset) + uint64_t(clusters[i] - 2) * v.sectorsPerCluster;
        if (sector > UINT32_MAX) return Failure{failure};
        run.relativeSector = static_cast<uint32_t>(sector);
        run.sectorCount = static_cast<uint32_t>(n * v.sectorsPerCluster);
        if (!ReadSectors(program.disk, run, out.data() + i * clusterBytes)) return Failure{failure};
        i += n;
    }
    return std::nullopt;
}

bool ReadExfatClusters(TreeCore& program, const DiskItem& item, const ExfatVolume& v,
                       const std::vector<uint32_t>& clusters, std::vector<uint8_t>& out, const char* failure)
{
    const std::optional<Failure> f = ReadExfatClusterBytes(program, item, v, clusters, out, failure);
    if (f) Tell(program, f->message);
    return !f;
}

ExfatDirectoryRead ReadExfatDirectoryBytes(TreeCore& program, const DiskItem& dir, const ExfatVolume& v,
                                           std::vector<uint32_t>* clustersOut)
{
    ExfatDirectoryRead read;
    Result<std::shared_ptr<const Volume>> volume = OpenExfatVolume(program, dir, v);
    if (!volume) {
        read.failure = volume.failure();
        return read;
    }
    const uint64_t maxClusters = ExfatMaxDirectoryClusters(v);
    std::vector<uint32_t> clusters =
        ExfatClusters((*volume)->fat(), dir.startCluster, dir.runClusters, v.lastCluster(), maxClusters);
    std::vector<uint8_t> entries;
    if (!clusters.empty()) {
        read.failure = ReadExfatClusterBytes(program, dir, v, clusters, entries, "Not able to load the sub-directory");
        // A directory read in part is listed as far as it was read.
        if (read.failure && entries.empty()) return read;
    }
    read.entries = std::move(entries);
    if (clustersOut) *clustersOut = std::move(clusters);
    return read;
}

std::optional<std::vector<uint8_t>> ReadExfatDirectory(TreeCore& program, const DiskItem& dir, const ExfatVolume& v,
                                                       std::vector<uint32_t>* clustersOut)
{
    ExfatDirectoryRead read = ReadExfatDirectoryBytes(program, dir, v, clustersOut);
    if (read.failure) Tell(program, read.failure->message);
    return std::move(read.entries);
}

format::ExfatUpcase ReadExfatUpcase(TreeCore& program, const DiskItem& item, const ExfatVolume& v)
{
    DiskItem root = item;
    root.kind = ExfatDirectory;
    root.startCluster = v.boot.rootCluster;
    root.runClusters = 0;
    // The look-up tells nothing: a table that cannot be had leaves the
    // hashes checked against the identity, and the page says which.
    format::ExfatUpcase result;
    if (std::optional<std::vector<uint8_t>> entries = ReadExfatDirectoryBytes(program, root, v).entries) {
        for (const format::ExfatEntrySet& s : format::DecodeExfatDirectory(*entries)) {
            if (s.kind != format::ExfatEntrySet::Kind::Upcase) continue;
            const uint64_t bytes = std::min<uint64_t>(s.dataLength, 65536 * 2 + 4096);
            std::vector<uint32_t> clusters;
            if (Result<std::shared_ptr<const Volume>> volume = OpenExfatVolume(program, item, v))
                clusters = ExfatClusters((*volume)->fat(), s.firstCluster, 0, v.lastCluster(), ExfatClustersFor(bytes, v));
            if (clusters.size() < ExfatClustersFor(bytes, v))  // no FAT chain: the table is a run
                clusters = ExfatClusters({}, s.firstCluster, static_cast<uint32_t>(ExfatClustersFor(bytes, v)),
                                         v.lastCluster(), ExfatClustersFor(bytes, v));
            std::vector<uint8_t> table;
            if (!ReadExfatClusterBytes(program, item, v, clusters, table, "")) {
                table.resize(std::min<std::size_t>(table.size(), static_cast<std::size_t>(bytes)));
                result = format::ExfatUpcase::FromTable(table);
            }
            break;
        }
    }
    return result;
}

void ExpandExfatVolume(TreeCore& program, ui::TreeItem item, const DiskItem& boot)
{
    std::optional<ExfatVolume> v = ReadExfatVolume(program, boot);
    if (!v) return;
    // A damaged boot region is said once, when the volume opens.
    const std::vector<std::string> findings = ExfatRegionFindings(v->check);
    if (!findings.empty()) {
        std::string text = "exFAT boot region:";
        for (const std::string& f : findings) text += " " + f;
        Tell(program, text);
    }

    DiskItem base = tree::VolumeItemBase(boot);
    base.fatType = FatKind::Exfat;
    base.sectorsPerCluster = static_cast<uint16_t>(v->sectorsPerCluster);
    base.totalSectors = static_cast<uint32_t>(std::min<uint64_t>(v->boot.volumeLength, UINT32_MAX));
    base.fatSectors = v->boot.fatLength;
    base.reservedSectors = static_cast<uint16_t>(std::min<uint32_t>(v->boot.fatOffset, 0xFFFF));

    DiskItem region = base;
    region.kind = ExfatBootRegion;
    region.relativeSector = 0;
    region.sectorCount = 2 * format::exfat::kRegionSectors;
    if (!tree::InsertChild(program, item, "Boot Region", false, region, false)) return;

    const unsigned fats = v->boot.numberOfFats == 2 ? 2 : 1;
    for (unsigned i = 0; i < fats; ++i) {
        DiskItem fat = base;
        fat.kind = ExfatFat;
        fat.relativeSector = v->fatStart(i);
        fat.sectorCount = v->boot.fatLength;
        if (!tree::InsertChild(program, item, "FAT " + std::to_string(i + 1), false, fat, false)) return;
    }

    DiskItem root = base;
    root.kind = ExfatDirectory;
    root.relativeSector = v->boot.clusterHeapOffset;
    root.startCluster = v->boot.rootCluster;
    root.attributes = format::exfat::kDirectory;

    // The bitmap and the up-case table as the root directory names them.
    // Found quietly: a root that cannot be read is told when it is opened.
    std::optional<std::vector<uint8_t>> entries = ReadExfatDirectoryBytes(program, root, *v).entries;
    if (entries) {
        bool bitmapShown = false, upcaseShown = false;
        for (const format::ExfatEntrySet& s : format::DecodeExfatDirectory(*entries)) {
            using Kind = format::ExfatEntrySet::Kind;
            if (s.kind == Kind::Bitmap && !bitmapShown) {
                bitmapShown = true;
                DiskItem bitmap = root;
                bitmap.kind = ExfatBitmap;
                bitmap.startCluster = s.firstCluster;
                bitmap.attributes = 0;
                if (!tree::InsertChild(program, item, "Allocation Bitmap", false, bitmap, false)) return;
            } else if (s.kind == Kind::Upcase && !upcaseShown) {
                upcaseShown = true;
                DiskItem upcase = root;
                upcase.kind = ExfatUpcase;
                upcase.startCluster = s.firstCluster;
                upcase.attributes = 0;
                upcase.runClusters = static_cast<uint32_t>(
                    std::min<uint64_t>(ExfatClustersFor(std::min<uint64_t>(s.dataLength, 1u << 20), *v), v->clusterCount));
                if (!tree::InsertChild(program, item, "Up-case Table", false, upcase, false)) return;
            }
        }
    }
    tree::InsertChild(program, item, "Root Directory", false, root, true);
}

namespace {

// The exFAT side of a directory's expansion: the clusters of its chain or
// run through its volume, listed as far as they were read.
std::optional<tree::DirectoryRead> readExfatDirectory(TreeCore& program, const DiskItem& dir)
{
    std::optional<ExfatVolume> v = ReadExfatVolume(program, dir);
    if (!v) return std::nullopt;
    WalkVolume volume;
    volume.volume = OpenExfatVolumeOf(program, dir, *v);
    if (!volume.volume) return std::nullopt;
    volume.format = ExfatListingFormat(*v);
    volume.lastCluster = v->lastCluster();
    volume.clusterBytes = v->clusterBytes();
    tree::DirectoryRead read;
    read.dir = dir;
    read.reader = VolumeReader(program.disk, volume);
    std::optional<std::vector<uint8_t>> bytes = tree::ReadDirectoryForTree(program, read.reader, dir, true);
    if (bytes) read.bytes = std::move(*bytes);
    return read;
}

}  // namespace

void ExpandExfatDirectory(TreeCore& program, ui::TreeItem item, const DiskItem& dir)
{
    tree::ExpandDirectory(program, item, dir, readExfatDirectory);
}

}  // namespace quarnel
