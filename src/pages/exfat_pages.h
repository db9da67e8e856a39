// The pages of an exFAT volume: the boot sector's fields and the boot
// region's checks, the allocation bitmap as cluster ranges, directories as
// one row per entry set, and cluster pages of files, directories and the
// up-case table. FAT pages are the FAT pages' 32-bit variant (fat_pages.cpp).
#pragma once

#include <string>

#include "pages/pages.h"

namespace quarnel {

// The boot sector of an ExfatBootRegion item, or of an exFAT boot record.
void BuildExfatBootPage(PageCore& program, const DiskItem& item);
void BuildExfatBitmapPage(PageCore& program, const DiskItem& item);
void BuildExfatDirectoryPage(PageCore& program, const DiskItem& item);
// The cluster page of a file, directory, bitmap or up-case table item: its
// clusters in PageState::ClusterChain, Previous and Next step through them.
void BuildExfatClusterPage(PageCore& program, const DiskItem& item);

// The columns of the exFAT directory page, in order.
enum ExfatDirectoryColumn : int {
    kExfatName = 0,
    kExfatAttributes,
    kExfatSize,
    kExfatValidDataLength,
    kExfatFirstCluster,
    kExfatNoFatChain,
    kExfatCreated,
    kExfatModified,
    kExfatAccessed,
    kExfatSetChecksum,
    kExfatNameHash,
};
// The text of one cell of the exFAT directory page.
void AppendExfatDirectoryCell(std::string& out, const PageState& pages, uint32_t row, int column);

}  // namespace quarnel
