// The selection dispatch: on every change of the tree selection, the page
// state is reset and the builder for the item's kind and the display modes
// runs. Also the list reset, the list's context menu and the mode toggles.
#include "disk/sector_size.h"
#include "format/directory.h"
#include "pages/gpt_pages.h"
#include "pages/exfat_pages.h"
#include "pages/page_internal.h"

namespace quarnel {

using namespace pages_detail;

namespace {

// The buffer a DirEntry item's page starts from: room for one FAT copy.
bool allocateFatBuffer(PageCore& program, const DiskItem& item)
{
    return AllocatePageBuffer(program, uint64_t(item.fatSectors) * kSectorSize, item.drive,
                              "Fatal Error!  Not able to allocate a buffer!");
}

// A copy of the item reaching from its first sector to the end of its volume
// (one sector for the kinds whose page is their sector 0).
DiskItem rawCopy(const DiskItem& item)
{
    DiskItem copy = item;
    if (item.kind == HardDisk || item.kind == BootRecord || item.kind == ExtendedPartition)
        copy.sectorCount = 1;
    else if (item.totalSectors > item.relativeSector)
        copy.sectorCount = item.totalSectors - item.relativeSector;
    else
        copy.sectorCount = 1;  // a damaged volume size: the first sector alone
    return copy;
}

void buildOwnPage(PageCore& program, const DiskItem& item)
{
    switch (item.kind) {
    case HardDisk:
    case ExtendedPartition: BuildPartitionTablePage(program, item); break;
    case BootRecord: BuildBootRecordPage(program, item); break;
    case Fat16:
    case Fat12:
    case Fat32: BuildFatPage(program, item); break;
    case RootDirectory: BuildRootDirectoryPage(program, item); break;
    case ExfatBootRegion: BuildExfatBootPage(program, item); break;
    case ExfatFat: BuildFatPage(program, item); break;
    case ExfatBitmap: BuildExfatBitmapPage(program, item); break;
    case ExfatUpcase:
    case ExfatFile: BuildExfatClusterPage(program, item); break;
    case ExfatDirectory: BuildExfatDirectoryPage(program, item); break;
    case DirEntry:
        if (!allocateFatBuffer(program, item)) return;
        if (item.attributes & format::dir::kDirectory)
            BuildSubDirectoryPage(program, item);
        else
            BuildClusterPage(program, item, false);
        break;
    case GptTable: BuildGptPage(program, item); break;
    case GptPartition: BuildSectorPage(program, rawCopy(item)); break;
    default: break;
    }
}

}  // namespace

void ResetList(PageCore& program)
{
    program.pages.Edits.clear();  // a page is built anew
    SetMessage(program, "Wait....");
    program.port.list->clear();
}

void SelectionChanged(PageCore& program, const DiskItem* item)
{
    PageState& pages = program.pages;
    if (pages.SuppressSelection || !item) return;
    // Unwritten edits are written or dropped first; Cancel keeps the page
    // and moves the tree back to its item.
    if (!MayLeavePage(program)) {
        KeepPageSelection(program);
        return;
    }
    pages.Edits.clear();
    SetMessage(program, "");
    pages.PageIndex = 0;
    pages.PageItem = *item;
    pages.PageMode = PageNone;
    pages.FatEntries = FatTable();  // the FAT page's cache goes with its page
    pages.PreviousAllowed = false;
    pages.NextAllowed = false;

    const uint32_t sectorSize = DriveSectorSize(program.disk, item->drive);
    if (sectorSize != kSectorSize) {
        // Nothing on it is read as if its sectors were 512 bytes.
        Tell(program, DriveSectorSizeMessage(item->drive, sectorSize));
        return;
    }

    if (item->sectorCount != 0 &&
        !AllocatePageBuffer(program, uint64_t(item->sectorCount) * kSectorSize, item->drive,
                            "Fatal Error!  Not able to allocate a buffer of memory!"))
        return;

    if (item->kind == WholeDisk || program.RawSectorDumping()) {
        // The whole-disk item is raw sectors in every mode: from the drive's
        // sector 0 to its last.
        BuildSectorPage(program, rawCopy(*item));
    } else if (program.SectorClusterDumping()) {
        if (item->kind == DirEntry) {
            if (!allocateFatBuffer(program, *item)) return;
            BuildClusterPage(program, *item, (item->attributes & format::dir::kDirectory) != 0);
        } else if (item->kind == ExfatDirectory || item->kind == ExfatFile || item->kind == ExfatUpcase ||
                   item->kind == ExfatBitmap) {
            BuildExfatClusterPage(program, *item);
        } else {
            BuildSectorPage(program, *item);
        }
    } else {
        buildOwnPage(program, *item);
    }
    SetMessage(program, "");
}

std::vector<MenuEntry> ListContextMenu()
{
    return {{"&Copy", 32800}, {"&Paste", 32799}, {"&Safe Paste", 32798},
            {"&Delete", 32801}, {"S&afe Delete", 32803}, {"D&oomed Delete", 32804}};
}

void RefreshTree(PageCore& program)
{
    if (!MayLeavePage(program)) return;
    RebuildTree(program);
}

void RebuildTree(PageCore& program)
{
    program.pages.SuppressSelection = true;
    program.port.tree->deleteAll();
    program.treeState.clear();
    EnumerateDrives(program.disk);
    program.pages.SuppressSelection = false;
    program.port.tree->select(program.disk.LastHardDiskItem);
}

void ToggleDisplayMode(PageCore& program, int command)
{
    if (!MayLeavePage(program)) return;
    program.checks.setChecked(command, !program.checks.checked(command));
    ui::TreePane* tree = program.port.tree;
    ui::TreeItem remembered = tree->selected();
    program.pages.SuppressSelection = true;
    tree->select(ui::kNoTreeItem);
    program.pages.SuppressSelection = false;
    tree->select(remembered);
}

}  // namespace quarnel
