// Tree expansion: what each kind of item expands into, the records of the
// children, the context menu and Refresh.
#include "tree/tree.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tree/fat.h"
#include "tree/tree_internal.h"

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
    if (child != ui::kNoTreeItem) program.treeState.parentOf[child] = parent;
    return true;
}

}  // namespace tree

namespace {


void setMessage(TreeCore& program, const char* text)
{
    if (program.port.status) program.port.status->setMessage(text);
}

// Allocates a zero-filled buffer of `sectors` sectors, refusing a size larger
// than the drive it comes from. False after the message on failure.
bool allocateSectors(TreeCore& program, std::vector<uint8_t>& buffer, uint64_t sectors, uint16_t drive,
                     const char* message)
{
    try {
        if (sectors > DriveSectorsOf(program, drive)) throw std::bad_alloc();
        buffer.assign(static_cast<std::size_t>(sectors * 512), 0);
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
    }
    if (!ReadItemDirect(program.disk, boot, buffer.data())) {
        Tell(program, "Boot Record not accessible!");
        return true;
    }
    const uint8_t* s = buffer.data();
    FatKind kind = FatKindOf(s, boot.fatType);
    BootRecordFields b = ReadBootRecordFields(s, kind);
    if (b.bytesPerSector == 0 || b.sectorsPerCluster == 0) {
        // Positions and clusters would divide by nothing: not a FAT volume.
        Tell(program, "Boot Record holds no FAT volume: 0 bytes per sector or 0 sectors per cluster!");
        return true;
    }

    DiskItem base;
    base.drive = boot.drive;
    base.cylinder = boot.cylinder;
    base.head = boot.head;
    base.sector = boot.sector;
    base.baseLba = boot.baseLba;
    base.int13Ext = boot.int13Ext;
    base.fatType = kind;
    base.heads = b.heads;
    base.sectorsPerTrack = b.sectorsPerTrack;
    base.sectorsPerCluster = b.sectorsPerCluster;
    base.totalSectors = b.totalSectors;

    for (unsigned i = 0; i < b.numberOfFats; ++i) {
        DiskItem fat = base;
        fat.sectorCount = b.sectorsPerFat;
        fat.kind = FatItemKind(kind);
        fat.relativeSector = FatStart(b, i);
        std::string label = "FAT " + std::to_string(i + 1);
        if (!tree::InsertChild(program, item, label, false, fat, false)) return true;
    }
    DiskItem root = base;
    root.reservedSectors = b.reservedSectors;
    root.fatSectors = b.sectorsPerFat;
    root.relativeSector = RootDirectoryStart(b);
    if (kind == kFat32) {
        root.kind = DirEntry;
        root.sectorCount = 0;
        root.attributes = 0x10;
        root.startCluster = b.rootCluster;
    } else {
        root.kind = RootDirectory;
        root.sectorCount = RootDirectorySectors(b);
    }
    tree::InsertChild(program, item, "Root Directory", false, root, true);
    return true;
}

// Inserts one child per entry of a directory buffer.
void listEntries(TreeCore& program, ui::TreeItem item, const DiskItem& dir, const uint8_t* entries,
                 std::size_t count, bool fixedRoot)
{
    for (std::size_t k = 0; k < count; ++k) {
        const uint8_t* e = entries + 32 * k;
        uint8_t attributes = e[11];
        if ((attributes & 0x0F) == 0x0F) continue;  // a long-name part
        if (e[0] == 0xE5 || e[0] == 0x05) continue;  // deleted, as the pages and undelete take it
        if (fixedRoot && (attributes & 0x08)) continue;
        if (!fixedRoot && (attributes & 0x10) && e[0] == '.') continue;
        if (e[0] == 0) break;  // the end of the directory

        char name[kItemTextSize];
        // A long name whose text is empty (its first character a 0) is no
        // label at all: the short name stands in for it.
        name[0] = '\0';
        if (k > 0) JoinLongName(entries, k, name, sizeof name);
        if (name[0] == '\0') {
            std::memcpy(name, e, 8);
            name[8] = '.';
            std::memcpy(name + 9, e + 8, 3);
            name[12] = '\0';
        }

        DiskItem child;
        child.drive = dir.drive;
        child.cylinder = dir.cylinder;
        child.head = dir.head;
        child.sector = dir.sector;
        child.int13Ext = dir.int13Ext;
        child.heads = dir.heads;
        child.sectorsPerTrack = dir.sectorsPerTrack;
        child.sectorsPerCluster = dir.sectorsPerCluster;
        child.reservedSectors = dir.reservedSectors;
        child.fatSectors = dir.fatSectors;
        child.fatType = dir.fatType;
        child.totalSectors = dir.totalSectors;
        child.baseLba = dir.baseLba;
        child.sectorCount = 0;
        child.kind = DirEntry;
        child.relativeSector = dir.relativeSector + dir.sectorCount;  // the data area
        child.startCluster = tree::Le16(e + 0x1A);
        if (dir.fatType == kFat32) child.startCluster |= uint32_t(tree::Le16(e + 0x14)) << 16;
        child.attributes = attributes;
        if (!tree::InsertChild(program, item, name, true, child, (attributes & 0x10) != 0, name)) return;
    }
}

void expandFixedRoot(TreeCore& program, ui::TreeItem item, const DiskItem& root)
{
    std::vector<uint8_t> buffer;
    if (!allocateSectors(program, buffer, root.sectorCount, root.drive,
                         "Fatal Error!  Not able to allocate a Buffer for Root Directory!"))
        return;
    if (!ReadSectors(program.disk, root, buffer.data())) Tell(program, "Root Directory not fully accessible!");
    listEntries(program, item, root, buffer.data(), std::size_t(root.sectorCount) * 16, true);
}

void expandClusterDirectory(TreeCore& program, ui::TreeItem item, const DiskItem& dir)
{
    std::vector<uint8_t> fat;
    if (!allocateSectors(program, fat, dir.fatSectors, dir.drive, "Fatal Error!  Not able to allocate a Buffer For FAT!"))
        return;
    DiskItem copy = dir;
    copy.sectorCount = dir.fatSectors;
    copy.relativeSector = dir.reservedSectors;
    if (!ReadSectors(program.disk, copy, fat.data())) {
        copy.relativeSector = dir.reservedSectors + dir.fatSectors;
        if (!ReadSectors(program.disk, copy, fat.data())) {
            Tell(program, "FAT not accessible!");
            return;
        }
    }
    // The chain is walked in the entries of the volume's clusters only: a
    // chain that runs past the last cluster ends there.
    FatBytes entries = FatBytesUpTo(fat, dir.fatType, LastClusterOf(dir));
    uint32_t n = ChainLength(dir.startCluster, dir.fatType, entries);
    if (n == 0) return;
    std::vector<uint32_t> clusters;
    try {
        clusters.assign(n, 0);
    } catch (const std::bad_alloc&) {
        Tell(program, "Fatal Error!  Not able to allocate a Buffer for FAT Entries!");
        return;
    }
    ChainClusters(dir.startCluster, dir.fatType, clusters.data(), n, entries);
    std::vector<uint8_t>().swap(fat);

    std::vector<uint8_t> buffer;
    if (!allocateSectors(program, buffer, uint64_t(n) * dir.sectorsPerCluster, dir.drive,
                         "Fatal Error! Not able to allocate a Buffer!"))
        return;
    if (!ReadChain(program.disk, clusters.data(), dir, n, buffer.data())) {
        Tell(program, "Not able to load the sub-directory");
        return;
    }
    listEntries(program, item, dir, buffer.data(), std::size_t(n) * dir.sectorsPerCluster * 16, false);
}

}  // namespace

uint64_t DriveSectorsOf(TreeCore& program, uint16_t drive)
{
    BlockDevice* device = program.disk.deviceOf(drive);
    return device ? device->sectorCount() : 0;
}

bool ExpandTreeItem(TreeCore& program, ui::TreeItem item)
{
    ui::TreePane* tree = program.port.tree;
    if (!tree || item == ui::kNoTreeItem) return true;
    if (program.treeState.expandedOnce.count(item)) return true;
    const DiskItem* d = tree->itemData(item);
    if (!d) return true;
    const DiskItem record = *d;  // the stored record stays as it is
    setMessage(program, "");
    bool allowed = true;
    switch (record.kind) {
    case HardDisk: ExpandPartitionTable(program, item, false); break;
    case ExtendedPartition: ExpandPartitionTable(program, item, true); break;
    case BootRecord: allowed = expandBootRecord(program, item, record); break;
    case RootDirectory: expandFixedRoot(program, item, record); break;
    case DirEntry: expandClusterDirectory(program, item, record); break;
    default: break;  // FAT copies and unknown kinds have no children
    }
    setMessage(program, "");
    if (allowed) program.treeState.expandedOnce.insert(item);
    return allowed;
}

std::vector<MenuEntry> TreeContextMenu(const DiskItem* item)
{
    std::vector<MenuEntry> entries;
    if (!item) return entries;
    if (item->drive < 0x80) entries.push_back({"Disk Copy", kCmdDiskCopy});
    if (item->relativeSector != 0) entries.push_back({"Raw Search", kCmdSearchRawDisk});
    return entries;
}

}  // namespace quarnel
