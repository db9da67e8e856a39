// The hex-dump pages: one sector of an item, or one cluster of a file or
// directory, 16 bytes a row. Rows carry their number; cells are made when
// drawn from the page buffer, PageIndex and the sectors per cluster.
#include <new>

#include "pages/page_internal.h"
#include "tree/fat.h"

namespace quarnel {

using namespace pages_detail;

void BuildSectorPage(Program& program, const DiskItem& item)
{
    PageState& pages = program.pages;
    ResetList(program);
    AddDumpColumns(program, 100);
    pages.PageIndex = 0;
    pages.PreviousAllowed = false;
    pages.NextAllowed = false;
    if (!AllocatePageBuffer(program, kSectorSize, item.drive)) {
        pages.PageMode = PageNone;
        Tell(program, "Fatal Error! Not able to allocate a buffer!");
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
        AddNumberedRows(program, 32);
        SetInfo(program, SectorNumberText(copy.relativeSector));
    }
    pages.PageIndex = 0;
    pages.PreviousAllowed = false;
    // An item of one sector (or, on a damaged volume, none) has nothing to step to.
    pages.NextAllowed = item.sectorCount > 1;
    pages.PageItem = item;
}

void BuildClusterPage(Program& program, const DiskItem& item, bool directoryVariant)
{
    PageState& pages = program.pages;
    SetMessage(program, "Wait....");
    if (!directoryVariant) {
        ResetList(program);
        AddDumpColumns(program, 85);
    }

    DiskItem fat = item;
    fat.sectorCount = item.fatSectors;
    fat.relativeSector = item.reservedSectors;
    uint64_t fatBytes = uint64_t(item.fatSectors) * kSectorSize;
    if (pages.PageBuffer.size() != fatBytes && !AllocatePageBuffer(program, fatBytes, item.drive)) {
        Tell(program, "Fatal Error!  Not able to allocate a buffer!");
        return;
    }
    if (!ReadSectors(program.disk, fat, pages.PageBuffer.data())) {
        fat.relativeSector += item.fatSectors;
        if (!ReadSectors(program.disk, fat, pages.PageBuffer.data())) {
            Tell(program, "FAT not accessible!");
            return;
        }
    }
    FatBytes table(pages.PageBuffer.data(), pages.PageBuffer.size());
    uint32_t length = ChainLength(item.startCluster, item.fatType, table);
    if (length == 0) return;  // an empty file, or an end-of-chain start

    std::vector<uint32_t>().swap(pages.ClusterChain);
    try {
        pages.ClusterChain.resize(length);
    } catch (const std::bad_alloc&) {
        Tell(program, "Fatal Error!  Not able to allocate a buffer for FAT Entries!");
        return;
    }
    ChainClusters(item.startCluster, item.fatType, pages.ClusterChain.data(), length, table);

    uint32_t perCluster = item.sectorsPerCluster;
    pages.PageSectorsPerCluster = perCluster;
    pages.PageIndex = 0;
    if (!AllocatePageBuffer(program, uint64_t(perCluster) * kSectorSize, item.drive)) {
        std::vector<uint32_t>().swap(pages.ClusterChain);
        Tell(program, directoryVariant ? "Fatal Error!  Not able to allocate a buffer!"
                                       : "Fatal Error!  Not able to allocate a Buffer!");
        return;
    }
    pages.PageMode = PageCluster;
    pages.PageItem = item;

    DiskItem cluster = PagePositionItem(pages);
    if (!ReadSectors(program.disk, cluster, pages.PageBuffer.data())) Tell(program, "Cluster not accessible!");
    if (directoryVariant) {
        ResetList(program);
        AddDumpColumns(program, 100);
    }
    AddNumberedRows(program, uint64_t(32) * perCluster);
    SetInfo(program, ClusterNumberText(pages.ClusterChain[0], cluster.relativeSector));
    SetMessage(program, "");
    pages.PreviousAllowed = false;
    pages.NextAllowed = length != pages.PageIndex + 1;
}

DiskItem PagePositionItem(const PageState& pages)
{
    DiskItem copy = pages.PageItem;
    if (pages.PageMode == PageCluster) {
        uint32_t cluster = pages.PageIndex < pages.ClusterChain.size() ? pages.ClusterChain[pages.PageIndex] : 2;
        copy.sectorCount = pages.PageSectorsPerCluster;
        copy.relativeSector = pages.PageItem.relativeSector + pages.PageSectorsPerCluster * (cluster - 2);
    } else {
        copy.sectorCount = 1;
        copy.relativeSector = pages.PageItem.relativeSector + pages.PageIndex;
    }
    return copy;
}

bool LoadPagePosition(Program& program)
{
    PageState& pages = program.pages;
    DiskItem copy = PagePositionItem(pages);
    bool cluster = pages.PageMode == PageCluster;
    // The buffer must hold the whole position; it does unless the page was
    // never built (then nothing is read).
    if (pages.PageBuffer.size() < uint64_t(copy.sectorCount) * kSectorSize) return false;
    if (cluster && pages.PageIndex >= pages.ClusterChain.size()) return false;
    if (ReadSectors(program.disk, copy, pages.PageBuffer.data())) return true;
    Tell(program, cluster ? "Cluster not accessible!" : "Sector not accessible!");
    return false;
}

void RefreshPageRows(Program& program)
{
    ui::ListPane* list = program.port.list;
    if (!list) return;
    uint64_t pageRows = uint64_t(32) * (program.pages.PageMode == PageCluster ? program.pages.PageSectorsPerCluster : 1);
    uint64_t rows = std::min<uint64_t>(pageRows, static_cast<uint64_t>(std::max(list->rowCount(), 0)));
    if (rows > 0) list->refreshRows(0, static_cast<int>(rows - 1));
    list->selectRow(-1);
}

void ShowPagePosition(Program& program)
{
    PageState& pages = program.pages;
    DiskItem copy = PagePositionItem(pages);
    if (pages.PageMode == PageCluster && pages.PageIndex < pages.ClusterChain.size())
        SetInfo(program, ClusterNumberText(pages.ClusterChain[pages.PageIndex], copy.relativeSector));
    else
        SetInfo(program, SectorNumberText(copy.relativeSector));
}

}  // namespace quarnel
