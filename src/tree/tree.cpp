// Tree expansion: what each kind of item expands into, the records of the
// children, the context menu and Refresh.
#include "tree/tree.h"
#include "disk/number_text.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "disk/sector_size.h"
#include "disk/write_guard.h"
#include "format/directory.h"
#include "format/exfat.h"
#include "tree/exfat.h"
#include "tree/fat.h"
#include "tree/gpt_tree.h"
#include "tree/tree_internal.h"
#include "volume/directory_loop_guard.h"
#include "volume/directory_walk.h"
#include "volume/fat_directory.h"

namespace quarnel {

namespace tree {

bool InsertChild(TreeCore& program, ui::TreeItem parent, std::string_view label, bool textOnDemand,
                 const DiskItem& record, bool expandButton, const char* name)
{
    RecordStore* store = program.disk.itemStore.get();
    DiskItem* stored = nullptr;
    if (store) stored = name ? store->appendNamed(record, name) : store->append(record);
    if (!stored) {
        // The store could not grow: the expansion ends with what it inserted.
        Tell(program, "Packets memory not enough");
        return false;
    }
    ui::TreeItem child = program.port.tree->insertItem(parent, label, textOnDemand, stored, expandButton);
    // Only an extended table's parent is ever asked for (the chain guard
    // walks up through extended tables); a directory of 100,000 entries
    // records none.
    if (child != ui::kNoTreeItem && record.kind == ExtendedPartition) program.treeState.parentOf[child] = parent;
    return true;
}

}  // namespace tree

namespace {

void setMessage(TreeCore& program, const char* text) { program.port.status->setMessage(text); }

// Allocates a zero-filled buffer of `sectors` sectors, refusing a size larger
// than the drive it comes from. False after the message on failure.
// Asks for huge pages over the 2 MiB-aligned part of a large buffer not yet
// touched: a 4 M-cluster FAT of 16 MiB then takes 8 page faults to fill, not
// 4,096, which cost more than reading it from the page cache.
void AdviseLargePages(void* data, std::size_t bytes)
{
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    if (bytes < 2 * kHuge) return;
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

bool allocateSectors(TreeCore& program, std::vector<uint8_t>& buffer, uint64_t sectors, uint16_t drive,
                     const char* message)
{
    // Counted in whole sectors against the drive's own count, so that even
    // one sector is refused when the drive cannot be reached.
    if (sectors > DriveSectors(program.disk, drive)) {
        Tell(program, message);
        return false;
    }
    try {
        const std::size_t bytes = static_cast<std::size_t>(sectors * 512);
        buffer.clear();
        buffer.reserve(bytes);
        AdviseLargePages(buffer.data(), bytes);
        buffer.resize(bytes);
        return true;
    } catch (const std::bad_alloc&) {
        Tell(program, message);
        return false;
    } catch (const std::length_error&) {
        Tell(program, message);
        return false;
    }
}

// Boot records of floppies and partitions: the FAT copies and the root.
// False only when the drive cannot be opened (the expansion is refused).
bool expandBootRecord(TreeCore& program, ui::TreeItem item, const DiskItem& boot)
{
    std::vector<uint8_t> buffer;
    try {
        buffer.assign(std::max<std::size_t>(boot.sectorCount, 1) * 512, 0);
    } catch (const std::bad_alloc&) {
        Tell(program, "Fatal Error!  Not able to allocate a Buffer!");
        return true;
    }
    if (!program.disk.Win9xBackEnd && boot.drive < 0x80) {
        // A floppy gets a fresh handle: the disk in the drive may have changed.
        if (!ReopenLetteredDrive(program.disk, boot.drive)) {
            Tell(program, "Drive not accessible!");
            return false;
        }
        const uint32_t sectorSize = DriveSectorSize(program.disk, boot.drive);
        if (sectorSize != kSectorSize) {
            Tell(program, DriveSectorSizeMessage(boot.drive, sectorSize));
            return true;
        }
    }
    if (!ReadItemDirect(program.disk, boot, buffer.data())) {
        Tell(program, "Boot Record not accessible!");
        return true;
    }
    if (format::IsExfatBootSector(buffer)) {
        ExpandExfatVolume(program, item, boot);
        return true;
    }
    // A floppy's FAT kind comes from its boot record alone.
    FatKind kind = boot.drive < 0x80 ? BootRecordFatKind(buffer, boot.fatType) : FatKindOf(buffer, boot.fatType);
    const FatLayout layout(ReadBootRecordFields(buffer, kind), kind);
    const BootRecordFields& b = layout.fields;
    if (b.bytesPerSector == 0 || b.sectorsPerCluster == 0) {
        // Positions and clusters would divide by nothing: not a FAT volume.
        Tell(program, "Boot Record holds no FAT volume: 0 bytes per sector or 0 sectors per cluster!");
        return true;
    }
    if (b.bytesPerSector != kSectorSize) {
        // The volume's numbers count in sectors of another size: nothing
        // below it is placed as if they were 512 bytes.
        Tell(program, DeclaredSectorSizeMessage(boot.drive, b.bytesPerSector));
        return true;
    }

    DiskItem base = tree::VolumeItemBase(boot);
    base.fatType = kind;
    base.heads = b.heads;
    base.sectorsPerTrack = b.sectorsPerTrack;
    base.sectorsPerCluster = b.sectorsPerCluster;
    base.totalSectors = b.totalSectors;

    for (unsigned i = 0; i < b.numberOfFats; ++i) {
        DiskItem fat = base;
        fat.sectorCount = b.sectorsPerFat;
        fat.kind = FatItemKind(kind);
        fat.relativeSector = static_cast<uint32_t>(layout.fatCopy(i).first);
        std::string label = "FAT " + std::to_string(i + 1);
        if (!tree::InsertChild(program, item, label, false, fat, false)) return true;
    }
    DiskItem root = base;
    root.reservedSectors = b.reservedSectors;
    root.fatSectors = b.sectorsPerFat;
    root.relativeSector = layout.rootStart;
    if (kind == kFat32) {
        root.kind = DirEntry;
        root.sectorCount = 0;
        root.attributes = format::dir::kDirectory;
        root.startCluster = b.rootCluster;
    } else {
        root.kind = RootDirectory;
        root.sectorCount = layout.rootSectors;
    }
    tree::InsertChild(program, item, "Root Directory", false, root, true);
    return true;
}

// Why a root directory lies (wholly or partly) past the end of its drive:
// the drive is smaller than the volume its boot record describes. The
// drive is its whole sectors; an image's partial last sector is said to be
// left out.
std::string rootPastEndText(TreeCore& program, const DiskItem& root, uint64_t first, uint64_t driveSectors)
{
    const uint64_t last = first + root.sectorCount - 1;
    std::string text = "Root Directory lies past the end of " + DriveLabel(program.disk, root.drive) +
                       "!  The Boot Record places it at sectors " + GroupedNumber(first) + " to " + GroupedNumber(last) +
                       ", but the drive holds " + GroupedNumber(driveSectors) + (driveSectors == 1 ? " sector" : " sectors");
    const BlockDevice* device = program.disk.deviceOf(root.drive);
    if (const uint32_t partial = device ? device->partialSectorBytes() : 0)
        text += " (its image is " + GroupedNumber(driveSectors * kSectorSize + partial) + " bytes: the last " +
                GroupedNumber(partial) + " make no whole sector and are not read)";
    text += ".  The drive is smaller than the volume its Boot Record describes.";
    return text;
}

// The fixed root's sectors that lie inside the drive; inside is the record
// they are listed under (the root's, its sectorCount cut to them). Read in
// part, it is told and listed as far as it was read.
std::optional<std::vector<uint8_t>> readFixedRoot(TreeCore& program, const DiskItem& root, DiskItem& inside)
{
    // A root directory past the drive's end is no memory problem: it is
    // told as such, and the part inside the drive (if any) is listed.
    inside = root;
    const uint64_t driveSectors = DriveSectors(program.disk, root.drive);
    const uint64_t first = uint64_t(root.baseLba) + root.relativeSector;
    if (root.sectorCount > 0 && (first >= driveSectors || root.sectorCount > driveSectors - first)) {
        Tell(program, rootPastEndText(program, root, first, driveSectors));
        if (first >= driveSectors) return std::nullopt;
        inside.sectorCount = static_cast<uint32_t>(driveSectors - first);
    }
    std::vector<uint8_t> buffer;
    if (!allocateSectors(program, buffer, inside.sectorCount, inside.drive,
                         "Fatal Error!  Not able to allocate a Buffer for Root Directory!"))
        return std::nullopt;
    if (!ReadSectors(program.disk, inside, buffer.data())) Tell(program, "Root Directory not fully accessible!");
    return buffer;
}

}  // namespace

namespace {

// The copies of a FAT volume's FAT as its directory items place them: both
// are tried, the first before the second.
FatPlacement fatPlacementOf(const DiskItem& dir)
{
    FatPlacement fat;
    fat.start = {dir.reservedSectors, static_cast<uint32_t>(std::min<uint64_t>(
                                          uint64_t(dir.reservedSectors) + dir.fatSectors, UINT32_MAX))};
    fat.copies = 2;
    fat.sectors = dir.fatSectors;
    return fat;
}

}  // namespace

Result<std::shared_ptr<const Volume>> OpenFatVolume(TreeCore& program, const DiskItem& dir)
{
    return tree::OpenVolume(program, dir, dir.fatType, fatPlacementOf(dir), LastClusterOf(dir));
}

std::shared_ptr<const Volume> OpenVolumeOf(TreeCore& program, const DiskItem& dir)
{
    Result<std::shared_ptr<const Volume>> volume = OpenFatVolume(program, dir);
    if (!volume) {
        Tell(program, volume.failure().message);
        return nullptr;
    }
    return *volume;
}

std::shared_ptr<const Volume> KeptVolumeOf(TreeCore& program, const DiskItem& dir)
{
    return tree::FindKeptVolume(program.treeState, dir, dir.fatType, fatPlacementOf(dir));
}

namespace {

// The FAT side of a directory's expansion: a fixed root's sectors (its
// volume's FAT is not read for them), or the clusters of a folder's chain
// through its volume, none listed when one of them cannot be read.
std::optional<tree::DirectoryRead> readFatDirectory(TreeCore& program, const DiskItem& dir)
{
    WalkVolume volume;
    volume.format = FatWalkFormat();
    volume.lastCluster = LastClusterOf(dir);
    volume.clusterBytes = uint64_t(dir.sectorsPerCluster) * kSectorSize;
    tree::DirectoryRead read;
    if (dir.kind == RootDirectory) {
        std::optional<std::vector<uint8_t>> bytes = readFixedRoot(program, dir, read.dir);
        if (!bytes) return std::nullopt;
        read.reader = VolumeReader(program.disk, volume);
        read.bytes = std::move(*bytes);
        return read;
    }
    volume.volume = OpenVolumeOf(program, dir);
    if (!volume.volume) return std::nullopt;
    read.dir = dir;
    read.reader = VolumeReader(program.disk, volume);
    std::optional<std::vector<uint8_t>> bytes = tree::ReadDirectoryForTree(program, read.reader, dir, false);
    if (!bytes) return std::nullopt;
    read.bytes = std::move(*bytes);
    return read;
}

}  // namespace

namespace tree {

std::optional<std::vector<uint8_t>> ReadDirectoryForTree(TreeCore& program, const VolumeReader& reader,
                                                         const DiskItem& dir, bool listPartial)
{
    // The chain is walked in the entries of the volume's clusters only: a
    // chain that runs past the last cluster ends there.
    const std::vector<uint32_t> clusters = reader.directoryClusters(dir);
    if (clusters.empty()) {
        // No list for a chain that has clusters: the list could not be held.
        if (dir.kind == DirEntry && dir.runClusters == 0 && reader.fat().chainLength(dir.startCluster) != 0)
            Tell(program, "Fatal Error!  Not able to allocate a Buffer for FAT Entries!");
        return std::nullopt;
    }
    DiskItem at = dir;
    at.sectorsPerCluster = static_cast<uint16_t>(reader.clusterBytes() / kSectorSize);
    std::vector<uint8_t> buffer;
    if (!allocateSectors(program, buffer, uint64_t(clusters.size()) * at.sectorsPerCluster, dir.drive,
                         "Fatal Error! Not able to allocate a Buffer!"))
        return std::nullopt;
    if (!ReadChain(program.disk, clusters.data(), at, static_cast<uint32_t>(clusters.size()), buffer.data())) {
        Tell(program, "Not able to load the sub-directory");
        if (!listPartial) return std::nullopt;
    }
    return buffer;
}

void ExpandDirectory(TreeCore& program, ui::TreeItem item, const DiskItem& dir, ReadForTree read)
{
    // A folder that is one of the folders above it shows its entries there;
    // an entry that leads back to one of them gets no expand button. A
    // fixed root has no cluster: nothing lies above it.
    DirectoryLoopGuard walked = FoldersAbove(*program.port.tree, item);
    if (dir.kind != RootDirectory && !walked.enter(dir.startCluster)) return;
    const std::optional<DirectoryRead> d = read(program, dir);
    if (!d) return;
    for (const WalkEntry& e : d->reader.entries(d->dir, d->bytes, EntryListing::Tree)) {
        const bool loops = walked.entered(e.record.startCluster);
        if (!InsertChild(program, item, e.label, true, e.record, e.isDirectory() && !loops, e.label.c_str())) return;
    }
}

}  // namespace tree

namespace tree {

namespace {

// At most this many volumes are kept (each holds at most
// FatCache::kDefaultBudget of FAT runs): a disk of many volumes does not
// hold every FAT it has shown.
constexpr std::size_t kKeptVolumes = 4;

// True when a volume opened for `place` with this FAT is the one kept: the
// reads go by these fields alone.
bool samePlace(const Volume& kept, const DiskItem& b, FatKind kind, const FatPlacement& fat)
{
    return SamePlace(kept.place(), b) && kept.kind() == kind && kept.fatPlacement().start == fat.start &&
           kept.fatPlacement().copies == fat.copies && kept.fatPlacement().sectors == fat.sectors;
}

}  // namespace

std::shared_ptr<const Volume> FindKeptVolume(TreeState& state, const DiskItem& place, FatKind kind,
                                             const FatPlacement& fat)
{
    if (place.drive < 0x80) return nullptr;
    for (KeptVolume& kept : state.volumes) {
        if (!samePlace(*kept.volume, place, kind, fat)) continue;
        kept.lastUse = ++state.volumeUses;
        return kept.volume;
    }
    return nullptr;
}

void KeepVolume(TreeState& state, std::shared_ptr<const Volume> volume)
{
    if (!volume || volume->place().drive < 0x80) return;
    while (state.volumes.size() >= kKeptVolumes) {
        auto oldest = std::min_element(state.volumes.begin(), state.volumes.end(),
                                       [](const KeptVolume& a, const KeptVolume& b) { return a.lastUse < b.lastUse; });
        state.volumes.erase(oldest);
    }
    try {
        state.volumes.push_back({std::move(volume), ++state.volumeUses});
    } catch (const std::bad_alloc&) {
        // No room to keep it: the caller uses it alone.
    }
}

// A volume whose FAT cannot be read is not kept, so the next reader tries
// again and fails at the same step.
Result<std::shared_ptr<const Volume>> OpenVolume(TreeCore& program, const DiskItem& place, FatKind kind,
                                                 const FatPlacement& fat, uint32_t lastCluster)
{
    if (auto kept = FindKeptVolume(program.treeState, place, kind, fat)) return kept;
    // The FAT is read in runs, never whole, but a FAT larger than its drive
    // is refused as the buffer for it always was.
    const Failure noBuffer{"Fatal Error!  Not able to allocate a Buffer For FAT!"};
    if (fat.sectors > DriveSectors(program.disk, place.drive)) return noBuffer;
    std::shared_ptr<const Volume> volume;
    try {
        volume = std::make_shared<const Volume>(program.disk, place, kind, fat, lastCluster);
    } catch (const std::bad_alloc&) {
        return noBuffer;
    }
    if (!volume->fatReadable()) return Failure{"FAT not accessible!"};
    KeepVolume(program.treeState, volume);
    return volume;
}

}  // namespace tree

bool ExpandTreeItem(TreeCore& program, ui::TreeItem item)
{
    if (item == ui::kNoTreeItem) return true;
    if (program.treeState.expandedOnce.count(item)) return true;
    const DiskItem* d = program.port.tree->itemData(item);
    if (!d) return true;
    const DiskItem record = *d;  // the stored record stays as it is
    setMessage(program, "");
    bool allowed = true;
    switch (record.kind) {
    case HardDisk: ExpandHardDisk(program, item); break;
    case ExtendedPartition: ExpandPartitionTable(program, item, true); break;
    case BootRecord: allowed = expandBootRecord(program, item, record); break;
    case RootDirectory:
    case DirEntry: tree::ExpandDirectory(program, item, record, readFatDirectory); break;
    case GptTable: ExpandGptTable(program, item); break;
    case ExfatDirectory: ExpandExfatDirectory(program, item, record); break;
    default: break;  // FAT copies and unknown kinds have no children
    }
    setMessage(program, "");
    if (allowed) program.treeState.expandedOnce.insert(item);
    return allowed;
}

void ForgetVolumeFats(TreeCore& program, uint16_t drive)
{
    std::erase_if(program.treeState.volumes,
                  [drive](const KeptVolume& kept) { return kept.volume->place().drive == drive; });
    std::erase_if(program.treeState.exfatLayouts,
                  [drive](const KeptExfatLayout& kept) { return kept.place.drive == drive; });
}

std::vector<MenuEntry> TreeContextMenu(const DiskItem* item)
{
    std::vector<MenuEntry> entries;
    if (!item) return entries;
    if (item->drive < 0x80) entries.push_back({"Disk Copy", kCmdDiskCopy});
    if (HasSectorLevel(*item)) entries.push_back({"Raw Search", kCmdSearchRawDisk});
    // After those: Copy for a file or a folder, Disk Information for a
    // drive or a volume (a hard disk; a partition, a floppy and the volume
    // of a disk without a table are boot-record items).
    const bool fileOrFolder = item->kind == DirEntry || item->kind == RootDirectory;
    const bool driveOrVolume = item->kind == HardDisk || item->kind == BootRecord || item->kind == GptPartition;
    if (fileOrFolder) entries.push_back({"Copy", kCmdCopy, true});
    if (driveOrVolume) entries.push_back({"Disk Information", kCmdDiskInformation, true});
    return entries;
}

}  // namespace quarnel
