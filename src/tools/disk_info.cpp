// Disk Information: the drive from its device and the drive table, the
// partitions from the partition model, each FAT volume from its boot
// record, first FAT and root directory.
#include "tools/disk_info.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <new>

#include "disk/disk_access.h"
#include "disk/geometry.h"
#include "format/boot_sector.h"
#include "format/directory.h"
#include "format/exfat.h"
#include "format/fat_probe.h"
#include "format/gpt_table.h"
#include "format/partitions.h"
#include "tools/program.h"
#include "tree/tree.h"
#include "tree/exfat_bitmap.h"
#include "volume/allocation.h"
#include "volume/exfat_clusters.h"
#include "volume/fat_count.h"
#include "volume/fat_layout.h"

namespace quarnel {

namespace {

// Gives the empty string for a file that cannot be opened as well as for one without a line, so
// callers only test for empty. Sysfs pads vendor and model names with spaces, which would
// otherwise end up inside the joined model text.
std::string FirstLine(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return "";
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// The sysfs folder of a block device, and that of its whole disk for a
// partition.
std::string SysfsFolder(const struct stat& st)
{
    // st_rdev is the device the node stands for; st_dev would be the file system the node lies in.
    // A node with major 8 and minor 1 gives /sys/dev/block/8:1.
    return "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}
std::string SysfsDiskFolder(const struct stat& st)
{
    std::string folder = SysfsFolder(st);
    struct stat p {};
    // Only a partition's sysfs folder holds an entry named "partition". The folder is a symbolic
    // link and the kernel follows it before applying "..", so the result is the folder of the disk
    // that holds the partition, where device and queue lie.
    if (::stat((folder + "/partition").c_str(), &p) == 0) folder += "/..";
    return folder;
}

// Fills the path, model, logical sector size and read-only reason of info. The sector size keeps
// the default of DiskInfo unless sysfs gives a usable number, so an image file or a drive in
// memory never changes it.
void DescribeDevice(const DriveConfig& config, bool deviceReadOnly, DiskInfo& info)
{
    info.path = config.path.empty() ? "(in memory)" : config.path;
    struct stat st {};
    // With an empty path stat is not called: exists is false and st stays zeroed, which the
    // read-only tests further down rely on.
    const bool exists = !config.path.empty() && ::stat(config.path.c_str(), &st) == 0;
    const bool block = exists && S_ISBLK(st.st_mode);
    if (block) {
        const std::string folder = SysfsDiskFolder(st);
        std::string vendor = FirstLine(folder + "/device/vendor");
        std::string model = FirstLine(folder + "/device/model");
        info.model = vendor.empty() ? model : model.empty() ? vendor : vendor + " " + model;
        // A loop device has no vendor or model of its own, so the file behind it is named instead.
        // The fixed text is left for devices that have neither.
        if (info.model.empty()) {
            std::string backing = FirstLine(folder + "/loop/backing_file");
            info.model = backing.empty() ? "(the system names no model)" : "loop device of " + backing;
        }
        std::string size = FirstLine(folder + "/queue/logical_block_size");
        // Only digits and at most six of them get here, so the value is at most 999999: stoul
        // cannot throw and the cast loses nothing.
        if (!size.empty() && size.size() < 7 && size.find_first_not_of("0123456789") == std::string::npos)
            info.logicalSectorSize = static_cast<unsigned>(std::stoul(size));
    } else {
        info.model = config.path.empty() ? "a drive held in memory" : "a disk image file";
    }
    info.readOnly = deviceReadOnly;
    if (!deviceReadOnly) return;
    // The first reason that fits wins, so the order runs from the most specific to the most
    // general. The mode bits come before access() because root passes access() even on a file of
    // mode 0444, and the permission bits are then still the better answer.
    if (config.readOnly)
        info.readOnlyWhy = "opened read-only as asked (--read-only)";
    else if (exists && !block && (st.st_mode & 0222) == 0)
        info.readOnlyWhy = "the image file grants no one write permission";
    else if (exists && ::access(config.path.c_str(), W_OK) != 0)
        info.readOnlyWhy = "you have no write permission on it";
    else if (block && FirstLine(SysfsFolder(st) + "/ro") == "1")
        info.readOnlyWhy = "the system holds the device read-only";
    else if (block)
        info.readOnlyWhy = "the device is mounted or in use, or refused writing";
    else
        info.readOnlyWhy = "writing was refused";
}

std::string SerialText(uint32_t id)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04X-%04X", unsigned(id >> 16), unsigned(id & 0xFFFF));
    return text;
}

// Makes a fixed-width text field from the disk printable. The padding at the end, spaces or zero
// bytes in any mix, is cut first; a zero byte that is left lies inside the text and becomes '?'
// like other control characters.
std::string Trimmed(format::Bytes bytes)
{
    std::string s(bytes.begin(), bytes.end());
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    // The cast matters where char is signed: a byte such as 0xE9 would be negative there, count as
    // below 0x20 and be replaced, although bytes from 0x80 up are meant to be kept.
    for (char& c : s)
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = '?';
    return s;
}

// A count reads the FAT once from its start, the exFAT bitmap likewise: the
// run it counts is all it needs, a few kept are plenty.
constexpr uint64_t kInfoRunBudget = 4 * FatCache::kRunBytes;

// The sectors of the volume at firstSector of device, read inside it.
struct VolumeReader {
    BlockDevice& device;
    uint64_t firstSector = 0;
    uint64_t sectors = 0;
    bool operator()(uint64_t sector, uint32_t count, uint8_t* buffer) const
    {
        return count > 0 && sector + count <= sectors &&
               device.read(firstSector + sector, count, buffer) == uint64_t(count) * kSectorSize;
    }
};

// A FAT cache of `sectors` sectors of the volume from its sector `start`,
// one copy alone.
std::shared_ptr<const FatCache> FatCopy(const VolumeReader& read, uint64_t start, uint32_t sectors)
{
    return std::make_shared<const FatCache>(
        sectors, [read, start](uint32_t first, uint32_t count, uint8_t* out) { return read(start + first, count, out); },
        kInfoRunBudget);
}

// What Disk Information reads of a volume of one format: the numbers its
// boot record gives, its allocation and its label.
class VolumeFormat {
public:
    virtual ~VolumeFormat() = default;
    // Fills the boot record's rows of v (its kind, cluster size, clusters,
    // serial number, geometry); false with v.why when it holds no volume.
    virtual bool describe(VolumeInfo& v) = 0;
    // The volume's allocation, over the FAT (and bitmap) the rows count;
    // null when it cannot be had.
    virtual std::unique_ptr<ClusterAllocation> allocation() = 0;
    virtual uint32_t lastCluster() const = 0;
    // The label, once the clusters are counted (null: no allocation).
    virtual std::string label(const AllocationCounts* counts) = 0;
};

// A FAT volume: its boot record, FAT 1 and the label entry of its root
// directory.
class FatFormat final : public VolumeFormat {
public:
    FatFormat(const VolumeReader& read, std::vector<uint8_t> boot) : read_(read), boot_(std::move(boot)) {}

    bool describe(VolumeInfo& v) override
    {
        Result<FatLayout> layout = ReadFatLayout(boot_, read_.sectors);
        if (!layout) {
            v.why = layout.failure().message;
            return false;
        }
        layout_ = *layout;
        const format::BootSector bs(boot_);
        v.kind = layout_.kind == kFat12 ? "FAT12" : layout_.kind == kFat16 ? "FAT16" : "FAT32";
        v.sectorsPerCluster = layout_.fields.sectorsPerCluster;
        v.clusterBytes = layout_.clusterBytes;
        v.clusters = layout_.lastCluster - 1;
        v.bootGeometry = true;
        v.heads = bs.heads();
        v.sectorsPerTrack = bs.sectorsPerTrack();
        v.totalSectors = layout_.fields.totalSectors;
        const bool fat32 = layout_.kind == kFat32;
        const format::Field signature = fat32 ? format::boot::kBootSignature32 : format::boot::kBootSignature16;
        if (format::Get(boot_, signature) == format::boot::kExtendedBootSignature) {
            const uint32_t id = static_cast<uint32_t>(
                format::Get(boot_, fat32 ? format::boot::kVolumeId32 : format::boot::kVolumeId16));
            v.serial = SerialText(id);
            bootLabel_ = Trimmed(
                format::Slice(format::Bytes(boot_), fat32 ? format::boot::kVolumeLabel32 : format::boot::kVolumeLabel16));
        }
        return true;
    }

    // The first FAT, read a run at a time: a FAT of 1 GiB is counted in the
    // memory of a few runs.
    std::unique_ptr<ClusterAllocation> allocation() override
    {
        return FatAllocation(FatTable(layout_.kind, FatCopy(read_, layout_.fatStart, layout_.fatSectorsInUse)));
    }
    uint32_t lastCluster() const override { return layout_.lastCluster; }

    // The label entry of the root directory's first cluster or sectors,
    // which systems of today keep in place of the boot record's.
    std::string label(const AllocationCounts*) override
    {
        std::vector<uint8_t> root;
        uint64_t rootFirst = layout_.rootStart;
        uint32_t rootCount = std::min<uint32_t>(layout_.rootSectors, 64);
        if (layout_.kind == kFat32 && layout_.isCluster(layout_.fields.rootCluster)) {
            rootFirst = layout_.sectorOfCluster(layout_.fields.rootCluster);
            rootCount = layout_.fields.sectorsPerCluster;
        }
        root.assign(uint64_t(rootCount) * kSectorSize, 0);
        if (rootCount && read_(rootFirst, rootCount, root.data())) {
            for (std::size_t i = 0; i < root.size() / format::dir::kEntrySize; ++i) {
                const format::DirectoryEntry e = format::DirectoryEntry::At(root, i);
                if (e.isEnd()) break;
                if (e.isDeleted() || e.isLongNamePart() || !e.isVolumeLabel()) continue;
                return Trimmed(e.shortName());
            }
        }
        return bootLabel_;
    }

private:
    VolumeReader read_;
    std::vector<uint8_t> boot_;
    FatLayout layout_{};
    std::string bootLabel_;
};

// An exFAT volume: its boot region, the FAT in use (for the bad clusters
// and the root's chain), and its root directory's label and allocation
// bitmap (for the clusters in use and free).
class ExfatFormat final : public VolumeFormat {
public:
    explicit ExfatFormat(const VolumeReader& read) : read_(read) {}

    bool describe(VolumeInfo& v) override
    {
        constexpr unsigned kRegions = 2 * format::exfat::kRegionSectors;
        std::vector<uint8_t> regions(std::size_t(kRegions) * kSectorSize, 0);
        if (!read_(0, kRegions, regions.data())) {
            std::fill(regions.begin(), regions.end(), 0);
            if (!read_(0, format::exfat::kRegionSectors, regions.data())) {
                v.why = "its boot region could not be read";
                return false;
            }
        }
        Result<ExfatVolume> x = ExfatVolumeOf(regions, read_.sectors);
        if (!x) {
            v.why = x.failure().message;
            return false;
        }
        x_ = *x;
        v.kind = "exFAT";
        v.sectorsPerCluster = x_.sectorsPerCluster;
        v.clusterBytes = static_cast<uint32_t>(x_.clusterBytes());
        v.clusters = x_.clusterCount;
        v.totalSectors = static_cast<uint32_t>(std::min<uint64_t>(x_.boot.volumeLength, UINT32_MAX));
        v.serial = SerialText(x_.boot.serialNumber);
        return true;
    }

    // The FAT in use, read a run at a time as the root's walk and the count
    // ask for it, and the bitmap the root names; none when the root cannot
    // be read, names no bitmap, or the bitmap's clusters leave the heap.
    std::unique_ptr<ClusterAllocation> allocation() override
    {
        const uint64_t fatBytes = (uint64_t(x_.lastCluster()) + 1) * 4;
        const uint32_t fatSectors = static_cast<uint32_t>((fatBytes + kSectorSize - 1) / kSectorSize);
        fat_ = FatTable(FatKind::Exfat, FatCopy(read_, x_.fatStart(x_.activeFat()), fatSectors));
        std::shared_ptr<const FatCache> runs = bitmap();
        if (!runs) return nullptr;
        return ExfatAllocation(fat_, std::move(runs));
    }
    uint32_t lastCluster() const override { return x_.lastCluster(); }

    // The label of the root directory, found through the FAT's chain: none
    // when the FAT could not be read whole.
    std::string label(const AllocationCounts* counts) override
    {
        const uint64_t unreadable =
            counts ? counts->unreadableEntries : CountFatEntries(fat_, 2, x_.lastCluster()).unreadable;
        return unreadable ? std::string() : rootLabel_;
    }

private:
    std::shared_ptr<const FatCache> bitmap()
    {
        const FatTable& fat = fat_;
        const uint64_t maxRoot = std::max<uint64_t>(1, (uint64_t(1) << 24) / x_.clusterBytes());
        const std::vector<uint32_t> rootClusters =
            ExfatClusters(fat, x_.boot.rootCluster, 0, x_.lastCluster(), maxRoot);
        std::vector<uint8_t> root(rootClusters.size() * x_.clusterBytes(), 0);
        for (std::size_t i = 0; i < rootClusters.size(); ++i)
            if (!read_(x_.boot.clusterHeapOffset + uint64_t(rootClusters[i] - 2) * x_.sectorsPerCluster,
                       x_.sectorsPerCluster, root.data() + i * x_.clusterBytes()))
                return nullptr;
        const format::ExfatEntrySet* bitmapSet = nullptr;
        const std::vector<format::ExfatEntrySet> sets = format::DecodeExfatDirectory(root);
        for (const format::ExfatEntrySet& s : sets) {
            if (s.deleted) continue;
            if (s.kind == format::ExfatEntrySet::Kind::Label && rootLabel_.empty()) rootLabel_ = s.name;
            const bool second = x_.activeFat() == 1;
            if (s.kind == format::ExfatEntrySet::Kind::Bitmap && (!bitmapSet || second)) bitmapSet = &s;
        }
        if (!bitmapSet) return nullptr;
        const uint64_t need = ExfatClustersFor(ExfatBitmapBytes(x_), x_);
        std::vector<uint32_t> clusters = ExfatTableClusters(fat, bitmapSet->firstCluster, ExfatBitmapBytes(x_), x_);
        if (clusters.size() < need) return nullptr;
        return ExfatBitmapRuns(x_, std::move(clusters), read_, kInfoRunBudget);
    }

    VolumeReader read_;
    ExfatVolume x_{};
    FatTable fat_;
    std::string rootLabel_;
};

// The volume at firstSector; reads its boot record, its FAT (and exFAT's
// bitmap) and its root directory.
VolumeInfo DescribeVolume(BlockDevice& device, uint64_t firstSector, uint64_t sectors)
{
    VolumeInfo v;
    v.firstSector = firstSector;
    v.sectors = sectors;
    const VolumeReader read{device, firstSector, sectors};
    std::vector<uint8_t> boot(kSectorSize);
    if (!read(0, 1, boot.data())) {
        v.why = "its boot record could not be read";
        return v;
    }
    std::unique_ptr<VolumeFormat> volume;
    if (format::IsExfatBootSector(boot))
        volume = std::make_unique<ExfatFormat>(read);
    else
        volume = std::make_unique<FatFormat>(read, std::move(boot));
    if (!volume->describe(v)) return v;
    v.fat = true;
    try {
        const std::unique_ptr<ClusterAllocation> allocation = volume->allocation();
        std::optional<AllocationCounts> n;
        if (allocation) n = allocation->count(2, volume->lastCluster());
        // The counts hold when every entry (and bit) they rest on was read.
        if (n && n->whole()) {
            v.fatRead = true;
            v.used = static_cast<uint32_t>(n->markedInUse());
            v.free = static_cast<uint32_t>(n->markedFree());
            v.bad = static_cast<uint32_t>(n->bad);
        }
        v.label = volume->label(n ? &*n : nullptr);
    } catch (const std::bad_alloc&) {
    }
    return v;
}

// The GUID partition table's entries as partitions, and which header
// they come from when it is not the primary one.
void DescribeGpt(const partition::GptLayout& gpt, DiskInfo& info)
{
    info.scheme = "GPT";
    using partition::GptSource;
    if (gpt.source == GptSource::Backup)
        info.schemeNote = std::string("the primary header is not used (") +
                          partition::GptFaultText(gpt.primaryFault) + "): the backup at sector " +
                          std::to_string(gpt.backup.lba) + " is";
    if (gpt.source == GptSource::None)
        info.schemeNote = std::string("no header can be used (primary: ") + partition::GptFaultText(gpt.primaryFault) +
                          ", backup: " + partition::GptFaultText(gpt.backupFault) + ")";
    unsigned number = 0;
    for (const partition::GptPartition& p : gpt.partitions) {
        PartitionInfo pi;
        pi.number = ++number;
        pi.gpt = true;
        pi.tableSector = gpt.used().entriesLba;
        pi.slot = p.index;
        pi.start = p.firstLba;
        pi.last = p.lastLba;
        pi.length = p.sectors();
        pi.typeName = partition::GptTypeName(p.type);
        pi.typeGuid = partition::GuidText(p.type);
        pi.name = partition::GptNameText(p.name);
        std::vector<uint32_t> others = p.overlaps;
        std::sort(others.begin(), others.end());
        for (std::size_t k = 0; k < others.size(); ++k)
            pi.fault += (k ? ", " : (others.size() == 1 ? "overlaps entry " : "overlaps entries ")) +
                        std::to_string(others[k] + 1);
        info.partitions.push_back(pi);
    }
    // Where entries overlap, in the scheme's note: no write reaches there.
    std::string overlaps;
    for (const partition::GptOverlap& o : gpt.overlaps)
        overlaps += std::string(overlaps.empty() ? "" : ", ") + "entries " +
                    std::to_string(std::min(o.entry, o.other) + 1) + " and " +
                    std::to_string(std::max(o.entry, o.other) + 1) + " overlap at sectors " +
                    std::to_string(o.firstLba) + "-" + std::to_string(o.lastLba);
    if (!overlaps.empty())
        info.schemeNote += (info.schemeNote.empty() ? "" : "; ") + overlaps + " (no write reaches them)";
}

std::string TypeText(uint8_t type)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", type);
    return std::string(hex) + " (" + PartitionTypeLabel(type) + ")";
}

// Switches to GiB from 1024 MiB on. With 512-byte sectors, 2880 sectors are 1474560 bytes, shown
// as 1.4 MiB.
std::string SizeText(uint64_t sectors, unsigned sectorSize)
{
    const uint64_t bytes = sectors * sectorSize;
    char text[96];
    const double mib = double(bytes) / (1024.0 * 1024.0);
    if (mib >= 1024.0)
        std::snprintf(text, sizeof text, "%llu sectors, %llu bytes (%.1f GiB)", (unsigned long long)sectors,
                      (unsigned long long)bytes, mib / 1024.0);
    else
        std::snprintf(text, sizeof text, "%llu sectors, %llu bytes (%.1f MiB)", (unsigned long long)sectors,
                      (unsigned long long)bytes, mib);
    return text;
}

}  // namespace

// Collects everything the report needs in one pass over the drive; DiskInfoRows then only formats
// it. Returns nullopt only after the user was told. Sectors that cannot be read do not end it but
// are noted in the scheme or in the volume concerned.
std::optional<DiskInfo> GatherDiskInfo(Program& program, const DiskItem& item)
{
    const bool floppy = item.drive < 0x80;
    const auto& list = floppy ? program.disk.drives.floppies : program.disk.drives.disks;
    // Hard disks are numbered from 0x80: drive 0x81 has index 1 and is named "Hard Disk 2", drive
    // 0 has index 0 and is named "Floppy Disk 1".
    const std::size_t index = floppy ? item.drive : item.drive - 0x80u;
    BlockDevice* device = program.disk.deviceOf(item.drive);
    // The index has to be checked before list[index] is used below.
    if (index >= list.size() || !device) {
        Tell(program, "The drive cannot be reached.");
        return std::nullopt;
    }
    const DriveConfig& config = list[index];
    DiskInfo info;
    info.name = (floppy ? "Floppy Disk " : "Hard Disk ") + std::to_string(index + 1);
    info.sectors = device->sectorCount();
    DescribeDevice(config, device->readOnly(), info);
    const DriveGeometry g = GuessGeometry(config, *device);
    info.heads = g.heads;
    info.sectorsPerTrack = g.sectorsPerTrack;

    // The drive's own items (the drive, its Whole Disk view, its GUID
    // partition table) describe every FAT volume on it.
    const bool floppyDrive =
        floppy && item.kind == BootRecord && item.baseLba == 0 && item.relativeSector == 0 && item.sectorCount <= 1;
    // When this is set, the drive's volumes are listed if they are FAT; otherwise just the one
    // starting at item.baseLba is.
    const bool wholeDrive = item.kind == HardDisk || item.kind == WholeDisk || item.kind == GptTable || floppyDrive;
    std::vector<std::pair<uint64_t, uint64_t>> wanted;  // the volumes to describe: first sector, sectors
    if (floppy) {
        info.scheme = "none (a floppy holds one volume)";
        wanted.push_back({0, info.sectors});
    } else {
        std::vector<uint8_t> mbr(kSectorSize);
        const bool readable = device->read(0, 1, mbr.data()) == kSectorSize;
        // The order of these tests matters. A volume's boot sector also ends in 55 AA, so both
        // whole-disk cases must be settled before sector 0 is read as a partition table, or its
        // boot code would be taken for slots.
        if (!readable) {
            info.scheme = "unknown (sector 0 could not be read)";
        } else if (format::IsExfatBootSector(mbr)) {
            info.scheme = "none (an exFAT volume fills the disk from sector 0)";
            wanted.push_back({0, info.sectors});
        } else if (format::IsWholeDiskVolume(mbr, info.sectors)) {
            // A boot record that passes the FAT probe and slots that make no
            // partition table: the disk is one volume, as the tree shows it.
            info.scheme = "none (a FAT volume fills the disk from sector 0)";
            wanted.push_back({0, info.sectors});
        } else if (format::BootSector(mbr).signature() != format::boot::kSignatureValue) {
            info.scheme = "none (sector 0 has no 55 AA signature)";
        } else {
            const partition::DiskLayout layout = partition::WalkDisk(
                [&](uint64_t lba, format::MutableBytes sector) {
                    return device->read(lba, 1, sector.data()) == kSectorSize;
                },
                info.sectors);
            // A partition's volume: described for the drive when it is FAT,
            // for a volume's item when it is the one selected.
            auto describe = [&](PartitionInfo& pi) {
                // A link of the extended chain holds no volume itself. The test of the start also
                // protects the subtraction below, which would wrap around for a partition that
                // begins past the end of the disk.
                if (pi.extended || pi.start >= info.sectors || (pi.gpt && pi.length == 0)) return;
                // Cuts a partition that runs off the disk: on a disk of 1000 sectors, one with
                // start 900 and length 200 is described with 100 sectors.
                const uint64_t fits = std::min<uint64_t>(pi.length, info.sectors - pi.start);
                VolumeInfo v = DescribeVolume(*device, pi.start, fits);
                if (v.fat) pi.label = v.label;
                // A selected volume is wanted even when it is not FAT, so that the report can say
                // why. For the drive such volumes are left out.
                if (wholeDrive ? v.fat : pi.start == item.baseLba) wanted.push_back({pi.start, fits});
            };
            if (layout.gpt) {
                DescribeGpt(layout.guid, info);
                // By reference, since describe() writes the label into the stored partition.
                for (PartitionInfo& pi : info.partitions) describe(pi);
            } else {
                info.scheme = "MBR";
                // The partitions found before the walk ended are still listed below; the note
                // tells that the list may be incomplete.
                if (layout.master.end == partition::WalkEnd::Loop) info.schemeNote = "the chain of extended tables loops";
                if (layout.master.end == partition::WalkEnd::Unreadable)
                    info.schemeNote = "an extended table could not be read";
                unsigned number = 0;
                for (const partition::FoundPartition& p : layout.master.partitions) {
                    PartitionInfo pi;
                    pi.number = ++number;
                    pi.tableSector = layout.master.tables[p.table].at.lba;
                    pi.slot = p.slot.index;
                    pi.type = p.slot.type;
                    pi.active = p.slot.status == 0x80;
                    pi.extended = p.extended;
                    pi.start = p.firstLba;
                    pi.length = p.slot.sectorCount;
                    // Has to come before push_back, which stores a copy: a label set afterwards
                    // would be lost.
                    describe(pi);
                    info.partitions.push_back(pi);
                }
            }
        }
    }
    if (!wholeDrive && floppy) wanted.assign(1, {0, info.sectors});
    // wanted holds only ranges, so each volume is described from the disk here, in the order
    // found. The list stays empty when no partition qualified.
    for (const auto& [first, sectors] : wanted) info.volumes.push_back(DescribeVolume(*device, first, sectors));
    return info;
}

std::vector<InfoRow> DiskInfoRows(const DiskInfo& info)
{
    std::vector<InfoRow> rows;
    auto add = [&](std::string label, std::string value) { rows.push_back({std::move(label), std::move(value)}); };
    add("Drive", info.name);
    add("Path", info.path);
    add("Model", info.model);
    add("Size", SizeText(info.sectors, kSectorSize));
    add("Logical sector size", std::to_string(info.logicalSectorSize) + " bytes");
    add("BIOS geometry", std::to_string(info.heads) + " heads, " + std::to_string(info.sectorsPerTrack) +
                             " sectors per track");
    add("Read-only", info.readOnly ? "yes: " + info.readOnlyWhy : "no");
    add("Partition scheme", info.scheme + (info.schemeNote.empty() ? "" : "; " + info.schemeNote));
    for (const PartitionInfo& p : info.partitions) {
        if (p.gpt) {
            std::string value = "first " + std::to_string(p.start) + ", last " + std::to_string(p.last) + ", length " +
                                std::to_string(p.length) + " sectors, type " +
                                (p.typeName.empty() ? "unknown" : p.typeName) + " (" + p.typeGuid + ")";
            if (p.length == 0) value += ", outside the disk or the usable sectors";
            if (!p.name.empty()) value += ", name " + p.name;
            value += ", entry " + std::to_string(p.slot + 1);
            if (!p.fault.empty()) value += ", which " + p.fault;
            if (!p.label.empty()) value += ", label " + p.label;
            add("Partition " + std::to_string(p.number), value);
            continue;
        }
        std::string value = "start " + std::to_string(p.start) + ", length " + std::to_string(p.length) +
                            " sectors, type " + TypeText(p.type);
        if (p.extended) value += ", a link of the extended chain";
        if (p.active) value += ", active";
        value += ", table at sector " + std::to_string(p.tableSector) + " slot " + std::to_string(p.slot + 1);
        if (!p.label.empty()) value += ", label " + p.label;
        add("Partition " + std::to_string(p.number), value);
    }
    for (const VolumeInfo& v : info.volumes) {
        const std::string at = "Volume at sector " + std::to_string(v.firstSector);
        if (!v.fat) {
            add(at, "no FAT volume: " + v.why);
            continue;
        }
        add(at, v.kind + ", " + SizeText(v.totalSectors, kSectorSize));
        add("  Cluster size", std::to_string(v.clusterBytes) + " bytes (" + std::to_string(v.sectorsPerCluster) +
                                  (v.sectorsPerCluster == 1 ? " sector)" : " sectors)"));
        if (v.fatRead) {
            add("  Clusters", std::to_string(v.clusters));
            add("  Clusters in use", std::to_string(v.used));
            add("  Clusters free", std::to_string(v.free));
            add("  Clusters bad", std::to_string(v.bad));
        } else {
            add("  Clusters", std::to_string(v.clusters) + " (FAT 1 could not be read: no counts)");
        }
        add("  Label", v.label.empty() ? "(none)" : v.label);
        add("  Serial number", v.serial.empty() ? "(none)" : v.serial);
        if (v.bootGeometry)
            add("  Boot record geometry", std::to_string(v.heads) + " heads, " + std::to_string(v.sectorsPerTrack) +
                                          " sectors per track");
    }
    return rows;
}

}  // namespace quarnel
