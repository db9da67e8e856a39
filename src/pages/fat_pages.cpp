// The FAT-entry pages: a FAT copy as 16 entries a row, in hexadecimal. Rows
// carry the number that locates their first entry; cells are made when
// drawn (cells.cpp).
#include <cstdio>

#include "pages/page_internal.h"

namespace quarnel {

using namespace pages_detail;

void BuildFatPage(PageCore& program, const DiskItem& item)
{
    PageState& pages = program.pages;
    uint8_t mode = item.kind == Fat12    ? PageFat12
                   : item.kind == Fat32  ? PageFat32
                   : item.kind == ExfatFat ? PageExfatFat
                                         : PageFat16;
    ResetList(program);
    pages.PageMode = mode;
    SetMessage(program, "Wait....");

    ui::ListPane* list = program.port.list;
    list->addColumn("FAT Entry", 100);
    for (unsigned i = 0; i < 16; ++i) {
        char header[16];
        if (mode == PageFat12)
            std::snprintf(header, sizeof header, "%03X", i);
        else if (mode == PageFat16)
            std::snprintf(header, sizeof header, "%04X", i);
        else
            std::snprintf(header, sizeof header, "%08lX", static_cast<unsigned long>(i));
        list->addColumn(header, mode == PageFat12 ? 35 : mode == PageFat16 ? 40 : 75);
    }

    uint64_t bytes = uint64_t(item.sectorCount) * kSectorSize;
    if (pages.PageBuffer.size() != bytes &&
        !AllocatePageBuffer(program, bytes, item.drive, "Fatal Error!  Not able to allocate a buffer of memory!")) {
        pages.PageMode = PageNone;
        return;
    }
    if (!ReadSectors(program.disk, item, pages.PageBuffer.data())) {
        Tell(program, "FAT not accessible!");
        if (mode == PageFat12) return;  // columns, no rows
    }

    // 12-bit rows carry their number; 16- and 32-bit rows the byte offset of
    // their first entry, which must fit the row's 32-bit number.
    uint64_t sectors = item.sectorCount;
    uint64_t rows = mode == PageFat12 ? (sectors * 64 + 2) / 3 : mode == PageFat16 ? sectors * 16 : sectors * 8;
    uint32_t step = mode == PageFat12 ? 1 : mode == PageFat16 ? 32 : 64;
    uint64_t limit = (uint64_t(UINT32_MAX) + 1) / step;
    if (rows > limit) rows = limit;
    if (rows) {
        std::vector<uint32_t> data(static_cast<std::size_t>(rows));
        uint32_t value = 0;
        for (auto& d : data) {
            d = value;
            value += step;
        }
        list->addDataRows(data);
    }
    SetInfo(program, SectorNumberText(item.relativeSector));
    SetMessage(program, "");
}

}  // namespace quarnel
