#include "tools/volume_map.h"
#include "tools/map_job.h"

#include <algorithm>
#include <array>
#include <new>

#include "format/directory.h"
#include "format/exfat.h"
#include "format/fat_probe.h"
#include "format/gpt_table.h"
#include "format/partitions.h"
#include "pages/pages.h"
#include "tree/exfat.h"
#include "tree/exfat_bitmap.h"
#include "tree/gpt_tree.h"
#include "tree/tree.h"
#include "volume/exfat_clusters.h"
#include "volume/fat_layout.h"

namespace quarnel::volume_map {

namespace {

SegmentKind kindOfType(uint8_t type)
{
    using namespace partition;
    if (IsExtendedType(type)) return SegmentKind::Extended;
    if (IsFat32Type(type)) return SegmentKind::Fat32;
    if (type == kFat12Type) return SegmentKind::Fat12;
    if (type == kFat16SmallType || type == kFat16Type || type == kFat16LbaType) return SegmentKind::Fat16;
    return SegmentKind::Other;
}

// The part of [first, first + count) that lies on the drive; count 0 when
// none does.
Segment clipped(uint64_t first, uint64_t count, uint64_t driveSectors)
{
    Segment s;
    s.first = first;
    s.count = first >= driveSectors ? 0 : std::min(count, driveSectors - first);
    return s;
}

// Sorts one level's segments and adds the gaps of [from, to) they leave.
void addGaps(std::vector<Segment>& level, uint64_t from, uint64_t to, unsigned depth)
{
    std::sort(level.begin(), level.end(), [](const Segment& a, const Segment& b) { return a.first < b.first; });
    std::vector<Segment> gaps;
    uint64_t at = from;
    for (const Segment& s : level) {
        if (s.first > at) gaps.push_back({at, s.first - at, SegmentKind::Free, depth, 0, "Free"});
        at = std::max(at, s.first + s.count);
    }
    if (to > at) gaps.push_back({at, to - at, SegmentKind::Free, depth, 0, "Free"});
    level.insert(level.end(), gaps.begin(), gaps.end());
    std::sort(level.begin(), level.end(), [](const Segment& a, const Segment& b) { return a.first < b.first; });
}

}  // namespace

std::vector<Segment> DiskSegments(const partition::Layout& layout, uint64_t driveSectors)
{
    std::vector<Segment> top, inner;
    std::vector<Segment> containers;
    for (const partition::FoundPartition& p : layout.partitions) {
        const bool master = p.table < layout.tables.size() && layout.tables[p.table].at.master;
        // The links between extended tables lie inside the container the
        // master table's extended slot describes: not drawn by themselves.
        if (p.extended && !master) continue;
        Segment s = clipped(p.firstLba, p.slot.sectorCount, driveSectors);
        if (s.count == 0) continue;
        s.kind = kindOfType(p.slot.type);
        s.type = p.slot.type;
        s.label = PartitionTypeLabel(p.slot.type);
        s.depth = master ? 0 : 1;
        (master ? top : inner).push_back(s);
        if (master && p.extended) containers.push_back(s);
    }
    addGaps(top, 0, driveSectors, 0);
    std::vector<Segment> out = top;
    // The logical drives of each container, with the gaps between them.
    for (const Segment& c : containers) {
        std::vector<Segment> level;
        for (const Segment& s : inner)
            if (s.first >= c.first && s.first < c.first + c.count) level.push_back(s);
        addGaps(level, c.first, c.first + c.count, 1);
        out.insert(out.end(), level.begin(), level.end());
    }
    return out;
}

namespace {

SegmentKind kindOfFat(FatKind k)
{
    switch (k) {
    case kFat12: return SegmentKind::Fat12;
    case kFat16: return SegmentKind::Fat16;
    case kFat32: return SegmentKind::Fat32;
    default: return SegmentKind::Other;
    }
}

}  // namespace

Result<std::vector<Segment>> ReadDiskSegments(Program& program, const DiskItem& disk)
{
    bool masterRead = true;
    auto read = [&](uint64_t lba, format::MutableBytes sector) {
        if (lba > UINT32_MAX || sector.size() < kSectorSize) return false;
        DiskItem at = disk;
        at.baseLba = static_cast<uint32_t>(lba);
        at.relativeSector = 0;
        at.sectorCount = 1;
        bool ok = ReadSectors(program.disk, at, sector.data()) != 0;
        if (lba == 0 && !ok) masterRead = false;
        return ok;
    };
    const uint64_t driveSectors = DriveSectors(program.disk, disk.drive);
    const partition::DiskLayout layout = partition::WalkDisk(read, driveSectors);
    if (!masterRead) return Failure{"Partition table not accessible!"};
    // The kind a volume's boot record tells: exFAT, a FAT kind, else other.
    auto volumeKind = [&](uint64_t lba) {
        std::array<uint8_t, kSectorSize> boot{};
        if (!read(lba, boot)) return SegmentKind::Other;
        if (format::IsExfatBootSector(boot)) return SegmentKind::Exfat;
        if (!format::ProbeFatBoot(boot).fat) return SegmentKind::Other;
        return kindOfFat(FatLabelKindOf(boot));
    };
    // No table but a volume over the whole disk (a superfloppy or an exFAT
    // card), told as the tree tells it: one segment.
    std::array<uint8_t, kSectorSize> first{};
    const bool firstRead = read(0, first);
    if (firstRead && format::IsExfatBootSector(first))
        return std::vector<Segment>{{0, driveSectors, SegmentKind::Exfat, 0, 0, kExfatLabel}};
    if (firstRead && format::ProbeFatBoot(first).fat && !format::PlausiblePartitionTable(first, driveSectors)) {
        const SegmentKind k = kindOfFat(FatLabelKindOf(first));
        return std::vector<Segment>{{0, driveSectors, k, 0, 0, SegmentKindName(k)}};
    }
    if (layout.gpt) {
        // A GUID partition table: its entries side by side, the gaps
        // between them (the tables themselves among the gaps). An entry
        // that overlaps another or leaves the usable sectors is drawn over
        // the sectors it names on the disk, its label saying what is wrong.
        std::vector<Segment> level;
        for (const partition::GptPartition& p : layout.guid.partitions) {
            Segment s = clipped(p.named.first, p.named.count, driveSectors);
            if (s.count == 0) continue;
            s.kind = volumeKind(p.firstLba);
            std::string name = partition::GptNameText(p.name);
            if (name.empty()) name = partition::GptTypeName(p.type);
            s.label = name.empty() ? "GPT Partition" : name;
            const std::string note = GptEntryFaultNote(p);
            if (!note.empty()) s.label += " (" + note + ")";
            level.push_back(s);
        }
        addGaps(level, 0, driveSectors, 0);
        return level;
    }
    // A slot's type does not tell exFAT (0x07 is also NTFS's): its boot
    // sector does, as the tree finds it.
    std::vector<Segment> segments = DiskSegments(layout.master, driveSectors);
    for (Segment& s : segments) {
        if (s.kind != SegmentKind::Other || volumeKind(s.first) != SegmentKind::Exfat) continue;
        s.kind = SegmentKind::Exfat;
        s.label = kExfatLabel;
    }
    return segments;
}

bool InFatVolume(const DiskItem& item)
{
    switch (item.kind) {
    case BootRecord: return item.fatType != FatKind::Exfat;
    case Fat12:
    case Fat16:
    case Fat32:
    case RootDirectory:
    case DirEntry: return true;
    default: return false;
    }
}

bool InExfatVolume(const DiskItem& item)
{
    return IsExfatKind(item.kind) || (item.kind == BootRecord && item.fatType == FatKind::Exfat);
}

namespace {

// The map counts the cells in order, so it reads the bitmap once from its
// start a build: a few runs kept are plenty.
constexpr uint64_t kMapBitmapBudget = 16 * FatCache::kRunBytes;

// An exFAT volume's input: its boot region (the backup's where the main one
// is damaged, as the tree takes it), the FAT in use, the allocation bitmap
// and the selected item's clusters.
Result<VolumeInput> readExfatInput(Program& program, const DiskItem& item)
{
    Result<ExfatVolume> layout = LoadExfatVolume(program, item);
    if (!layout) return layout.failure();
    Result<std::shared_ptr<const Volume>> fat = OpenExfatVolume(program, item, *layout);
    if (!fat) return fat.failure();
    Result<std::shared_ptr<const FatCache>> bitmap =
        OpenExfatBitmapRuns(program, item, *layout, (*fat)->fat(), kMapBitmapBudget);
    if (!bitmap) return bitmap.failure();
    const ExfatVolume* v = &*layout;

    VolumeInput in;
    in.kind = FatKind::Exfat;
    in.lastCluster = v->lastCluster();
    in.sectorsPerCluster = v->sectorsPerCluster;
    in.dataStart = v->boot.clusterHeapOffset;
    in.totalSectors = v->boot.volumeLength;
    in.volume = item;
    in.volume.kind = ExfatDirectory;
    in.volume.relativeSector = v->boot.clusterHeapOffset;
    in.areas.push_back({"Boot Region", 0, v->boot.fatOffset});
    for (unsigned i = 0; i < std::min<unsigned>(v->boot.numberOfFats, 2); ++i)
        in.areas.push_back({"FAT " + std::to_string(i + 1), v->fatStart(i), v->boot.fatLength});
    // The chain of a file or a directory (the run a NoFatChain one lies in,
    // or its FAT chain), ended by ExfatClusters at a loop or a bad value.
    const bool hasClusters = item.kind == ExfatFile || item.kind == ExfatDirectory;
    if (hasClusters && item.startCluster >= 2)
        in.chain = ExfatClusters((*fat)->fat(), item.startCluster, item.runClusters, in.lastCluster, v->clusterCount);
    in.fat = std::move(*fat);
    in.allocation = [volume = in.fat, runs = std::move(*bitmap)] { return ExfatAllocation(volume->fat(), runs); };
    return in;
}


}  // namespace

Result<VolumeInput> ReadVolumeInput(Program& program, const DiskItem& item)
{
    if (InExfatVolume(item)) return readExfatInput(program, item);
    if (!InFatVolume(item)) return Failure{"The item lies in no FAT or exFAT volume."};
    // The boot record at the volume's sector 0, at the address every item
    // below it carries.
    DiskItem boot = item;
    boot.kind = BootRecord;
    boot.relativeSector = 0;
    boot.sectorCount = 1;
    std::array<uint8_t, kSectorSize> sector{};
    if (!ReadItemDirect(program.disk, boot, sector.data())) return Failure{"Boot Record not accessible!"};
    const FatKind kind = FatKindOf(sector, item.fatType);
    const FatLayout layout(ReadBootRecordFields(sector, kind), kind);
    const BootRecordFields& b = layout.fields;
    if (b.bytesPerSector == 0 || b.sectorsPerCluster == 0)
        return Failure{"Boot Record holds no FAT volume: 0 bytes per sector or 0 sectors per cluster!"};

    VolumeInput in;
    in.kind = kind;
    in.lastCluster = layout.lastCluster;
    in.sectorsPerCluster = b.sectorsPerCluster;
    in.dataStart = layout.dataStart;
    in.totalSectors = b.totalSectors;
    // The record the tree's directories carry, so that the FAT kept for
    // their expansion is found and used.
    DiskItem& v = in.volume;
    v = boot;
    v.fatType = kind;
    v.heads = b.heads;
    v.sectorsPerTrack = b.sectorsPerTrack;
    v.sectorsPerCluster = b.sectorsPerCluster;
    v.totalSectors = b.totalSectors;
    v.reservedSectors = b.reservedSectors;
    v.fatSectors = b.sectorsPerFat;
    v.relativeSector = static_cast<uint32_t>(std::min<uint64_t>(in.dataStart, UINT32_MAX));
    v.kind = DirEntry;

    in.areas.push_back({"Reserved", 0, b.reservedSectors});
    for (uint64_t i = 0; i < b.numberOfFats; ++i)
        in.areas.push_back({"FAT " + std::to_string(i + 1), layout.fatCopy(i).first, b.sectorsPerFat});
    if (layout.rootSectors) in.areas.push_back({"Root Directory", layout.rootArea().first, layout.rootSectors});

    Result<std::shared_ptr<const Volume>> fat = OpenFatVolume(program, v);
    if (!fat) return fat.failure();
    in.fat = std::move(*fat);
    in.allocation = [volume = in.fat] { return FatAllocation(volume->fat()); };

    // The selected item's chain: a file's or a directory's clusters.
    if (item.kind == DirEntry && item.startCluster >= 2) {
        const FatTable entries = in.fat->fat().upTo(in.lastCluster);
        const uint32_t n = entries.chainLength(item.startCluster);
        try {
            in.chain.assign(n, 0);
        } catch (const std::bad_alloc&) {
            return Failure{"Fatal Error!  Not able to allocate a Buffer for FAT Entries!"};
        }
        if (n) entries.chainClusters(item.startCluster, in.chain.data(), n);
    }
    return in;
}

bool BuildClusterMap(const VolumeInput& input, uint32_t cellCount, ClusterMap& out, std::stop_token stop,
                     const std::function<void(int percent)>& progress)
{
    out = ClusterMap{};
    if (!input.fat || !input.allocation) return false;
    const uint32_t last = input.lastCluster;
    if (last < 2) return true;
    const uint64_t clusters = uint64_t(last) - 1;
    cellCount = std::max<uint32_t>(cellCount, 1);
    const uint64_t per = (clusters + cellCount - 1) / cellCount;
    out.clustersPerCell = static_cast<uint32_t>(per);
    const uint64_t cells = (clusters + per - 1) / per;
    try {
        out.cells.resize(cells);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const std::unique_ptr<ClusterAllocation> allocation = input.allocation();
    const uint64_t step = std::max<uint64_t>(cells / 100, 1);
    for (uint64_t i = 0; i < cells; ++i) {
        if (i % step == 0) {
            if (stop.stop_requested()) return false;
            if (progress) progress(static_cast<int>(i * 100 / cells));
        }
        Cell& cell = out.cells[i];
        cell.firstCluster = static_cast<uint32_t>(2 + i * per);
        cell.lastCluster = static_cast<uint32_t>(std::min<uint64_t>(cell.firstCluster + per - 1, last));
        const AllocationCounts n = allocation->count(cell.firstCluster, cell.lastCluster);
        cell.free = static_cast<uint32_t>(n.free);
        cell.used = static_cast<uint32_t>(n.used);
        cell.bad = static_cast<uint32_t>(n.bad);
        out.totals.free += cell.free;
        out.totals.used += cell.used;
        out.totals.bad += cell.bad;
    }
    for (uint32_t c : input.chain) {
        int at = CellOf(out, c);
        if (at >= 0) out.cells[static_cast<std::size_t>(at)].chain = true;
        if (!out.chainRuns.empty() && out.chainRuns.back().last + 1 == c)
            out.chainRuns.back().last = c;
        else
            out.chainRuns.push_back({c, c});
    }
    if (progress) progress(100);
    return true;
}

MapJobResult RunMapBuild(const MapJobRequest& request, std::stop_token stop, JobProgress& progress)
{
    MapJobResult result;
    if (!request.input) return result;
    progress.range(100);
    result.built = BuildClusterMap(*request.input, request.cells, result.map, stop,
                                   [&progress](int percent) { progress.position(percent); });
    result.stopped = !result.built && stop.stop_requested();
    if (!result.built) result.map = ClusterMap{};
    return result;
}

Job<MapJobResult> MapBuildJob(MapJobRequest request)
{
    return [request = std::move(request)](std::stop_token stop, JobProgress& progress) {
        return RunMapBuild(request, std::move(stop), progress);
    };
}

int CellOf(const ClusterMap& map, uint32_t c)
{
    if (c < 2 || map.cells.empty() || map.clustersPerCell == 0) return -1;
    const uint64_t i = (uint64_t(c) - 2) / map.clustersPerCell;
    return i < map.cells.size() ? static_cast<int>(i) : -1;
}

namespace {

// Selects item in the tree without the selection building a page, then
// builds its page in the modes now set: the same page whether the pane
// reports the selection (a window) or not (quarnel-cli, tests), built once.
const DiskItem* selectAndBuild(Program& program, ui::TreeItem item)
{
    ui::TreePane* tree = program.port.tree;
    const DiskItem* record = tree->itemData(item);
    if (!record) return nullptr;
    program.pages.SuppressSelection = true;
    tree->select(item);
    program.pages.SuppressSelection = false;
    SelectionChanged(program, record);
    return record;
}

}  // namespace

bool GoToVolumeSector(Program& program, ui::TreeItem from, uint64_t sector)
{
    program.checks.setChecked(kCmdRawSectorDumping, true);
    if (!selectAndBuild(program, from)) return false;
    const uint32_t target = static_cast<uint32_t>(std::min<uint64_t>(sector, UINT32_MAX));
    bool asked = false;
    GotoSectorCommand(program, [&](uint32_t) -> std::optional<uint32_t> {
        asked = true;
        return target;
    });
    return asked && program.pages.PageItem.relativeSector + program.pages.PageIndex == target;
}

bool ShowFileCluster(Program& program, ui::TreeItem file, uint32_t c)
{
    program.checks.setChecked(kCmdRawSectorDumping, false);
    program.checks.setChecked(kCmdSectorClusterDumping, false);
    const DiskItem* record = program.port.tree->itemData(file);
    if (!record || (record->kind != DirEntry && record->kind != ExfatFile)) return false;
    // A directory's own page lists its entries; its cluster page is the
    // sector/cluster dump.
    if (record->attributes & format::dir::kDirectory) program.checks.setChecked(kCmdSectorClusterDumping, true);
    selectAndBuild(program, file);
    PageState& pages = program.pages;
    if (pages.PageMode != PageCluster) return false;
    const auto at = std::find(pages.ClusterChain.begin(), pages.ClusterChain.end(), c);
    if (at == pages.ClusterChain.end()) return false;
    pages.PageIndex = static_cast<uint32_t>(at - pages.ClusterChain.begin());
    pages.PreviousAllowed = pages.PageIndex != 0;
    pages.NextAllowed = uint64_t(pages.PageIndex) + 1 < pages.ClusterChain.size();
    LoadPagePosition(program);
    RefreshPageRows(program);
    ShowPagePosition(program);
    return true;
}

}  // namespace quarnel::volume_map
