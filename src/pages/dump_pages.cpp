// The hex-dump pages: one sector of an item, or one cluster of a file or
// directory, 16 bytes a row. Rows carry their number; cells are made when
// drawn from the page buffer, PageIndex and the sectors per cluster.
#include <new>

#include "pages/page_internal.h"
#include "tree/fat.h"

namespace quarnel {

using namespace pages_detail;

void BuildSectorPage(PageCore& program, const DiskItem& item)
{
    PageState& pages = program.pages;
    ResetList(program);
    AddDumpColumns(program, 100);
    pages.PageIndex = 0;
    pages.PreviousAllowed = false;
    pages.NextAllowed = false;
    if (!AllocatePageBuffer(program, kSectorSize, item.drive, "Fatal Error! Not able to allocate a buffer!")) {
        pages.PageMode = PageNone;
        return;
    }
    pages.PageMode = PageSector;
    pages.PageSectorsPerCluster = 1;

    DiskItem copy = item;
    copy.sectorCount = 1;
    bool shown = true;
    if (item.relativeSector != 0) {
        copy.relativeSector = item.relativeSector + pages.PageIndex;
        if (!ReadSectors(program.disk, copy, pages.PageBuffer.data())) {
            Tell(program, "Sector not accessible!");
            shown = false;
        }
    } else {
        // Sector 0 of a partition table or boot record: the item's own sector.
        switch (ReadSectorZero(program, item, pages.PageBuffer.data())) {
        case DirectRead::Ok: break;
        case DirectRead::NoVolume: shown = false; break;
        case DirectRead::Failed:
            Tell(program, program.disk.Win9xBackEnd ? "Sector not accessible!" : "Boot Record not accessible!");
            shown = false;
            break;
        }
    }
    if (shown) {
        AddNumberedRows(program, kDumpRowsPerSector);
        SetInfo(program, SectorNumberText(copy.relativeSector));
    }
    pages.PageIndex = 0;
    pages.PreviousAllowed = false;
    // An item of one sector (or, on a damaged volume, none) has nothing to step to.
    pages.NextAllowed = item.sectorCount > 1;
    pages.PageItem = item;
}

void BuildClusterPage(PageCore& program, const DiskItem& item, bool directoryVariant)
{
    PageState& pages = program.pages;
    SetMessage(program, "Wait....");
    if (!directoryVariant) {
        ResetList(program);
        AddDumpColumns(program, 85);
    }

    std::optional<PageFat> table = LoadPageFat(program, item);
    if (!table) return;
    uint32_t length = table->fat.chainLength(item.startCluster);
    if (length == 0) return;  // an empty file, an end-of-chain start, or one past the volume

    std::vector<uint32_t>().swap(pages.ClusterChain);
    try {
        pages.ClusterChain.resize(length);
    } catch (const std::bad_alloc&) {
        Tell(program, "Fatal Error!  Not able to allocate a buffer for FAT Entries!");
        return;
    }
    table->fat.chainClusters(item.startCluster, pages.ClusterChain.data(), length);

    uint32_t perCluster = item.sectorsPerCluster;
    pages.PageSectorsPerCluster = perCluster;
    pages.PageIndex = 0;
    if (!AllocatePageBuffer(program, uint64_t(perCluster) * kSectorSize, item.drive,
                            directoryVariant ? "Fatal Error!  Not able to allocate a buffer!"
                                             : "Fatal Error!  Not able to allocate a Buffer!")) {
        std::vector<uint32_t>().swap(pages.ClusterChain);
        return;
    }
    pages.PageMode = PageCluster;
    pages.PageItem = item;

    std::optional<DiskItem> cluster = PagePositionItem(pages);
    if (!cluster || !ReadSectors(program.disk, *cluster, pages.PageBuffer.data()))
        Tell(program, "Cluster not accessible!");
    if (directoryVariant) {
        ResetList(program);
        AddDumpColumns(program, 100);
    }
    AddNumberedRows(program, uint64_t(kDumpRowsPerSector) * perCluster);
    SetInfo(program, ClusterNumberText(pages.ClusterChain[0], cluster ? cluster->relativeSector : 0));
    SetMessage(program, "");
    pages.PreviousAllowed = false;
    pages.NextAllowed = length != pages.PageIndex + 1;
}

std::optional<DiskItem> PagePositionItem(const PageState& pages)
{
    DiskItem copy = pages.PageItem;
    uint64_t sector = pages.PageItem.relativeSector;
    if (pages.PageMode == PageCluster) {
        if (pages.PageIndex >= pages.ClusterChain.size()) return std::nullopt;
        uint32_t cluster = pages.ClusterChain[pages.PageIndex];
        if (cluster < 2) return std::nullopt;
        copy.sectorCount = pages.PageSectorsPerCluster;
        sector += uint64_t(pages.PageSectorsPerCluster) * (cluster - 2);
    } else {
        copy.sectorCount = 1;
        sector += pages.PageIndex;
    }
    // A sector number of 32 bits cannot name the place: it would wrap to a
    // sector near the volume's start.
    if (sector > UINT32_MAX) return std::nullopt;
    copy.relativeSector = static_cast<uint32_t>(sector);
    return copy;
}

bool LoadPagePosition(PageCore& program)
{
    PageState& pages = program.pages;
    bool cluster = pages.PageMode == PageCluster;
    // The buffer must hold the whole position; it does unless the page was
    // never built (then nothing is read).
    uint64_t sectors = cluster ? pages.PageSectorsPerCluster : 1;
    if (pages.PageBuffer.size() < sectors * kSectorSize) return false;
    if (cluster && pages.PageIndex >= pages.ClusterChain.size()) return false;
    // A place that no sector number names is as unreadable as a bad sector.
    std::optional<DiskItem> copy = PagePositionItem(pages);
    // The buffer holds only bytes of the place it now names: what a failed
    // read leaves out shows, and is written back, as zeros, never as the
    // bytes of the place shown before.
    std::fill_n(pages.PageBuffer.data(), sectors * kSectorSize, uint8_t(0));
    if (copy && ReadSectors(program.disk, *copy, pages.PageBuffer.data())) return true;
    Tell(program, cluster ? "Cluster not accessible!" : "Sector not accessible!");
    return false;
}

void RefreshPageRows(PageCore& program)
{
    // The buffer holds a page just read: no byte of it is an edit.
    program.pages.Edits.clear();
    ui::ListPane* list = program.port.list;
    uint64_t pageRows = uint64_t(kDumpRowsPerSector) * (program.pages.PageMode == PageCluster ? program.pages.PageSectorsPerCluster : 1);
    uint64_t rows = std::min<uint64_t>(pageRows, static_cast<uint64_t>(std::max(list->rowCount(), 0)));
    if (rows > 0) list->refreshRows(0, static_cast<int>(rows - 1));
    list->selectRow(-1);
}

void ShowPagePosition(PageCore& program)
{
    PageState& pages = program.pages;
    std::optional<DiskItem> copy = PagePositionItem(pages);
    if (!copy) return;
    if (pages.PageMode == PageCluster)
        SetInfo(program, ClusterNumberText(pages.ClusterChain[pages.PageIndex], copy->relativeSector));
    else
        SetInfo(program, SectorNumberText(copy->relativeSector));
}

}  // namespace quarnel
