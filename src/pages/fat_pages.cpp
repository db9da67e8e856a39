// The FAT-entry pages: a FAT copy as 16 entries a row, in hexadecimal. Rows
// carry the number that locates their first entry and are held as a count;
// cells are made when drawn (cells.cpp), from the copy read in runs of 64
// KiB as rows are drawn: the page's memory and the time it takes to open do
// not grow with the FAT (a 32-bit FAT of 1 GiB opens as fast as a floppy's).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "pages/page_internal.h"
#include "volume/fat_cache.h"

namespace quarnel {

using namespace pages_detail;

namespace {

// How the reads of a page's copy went.
struct CopyReads {
    std::atomic<bool> firstFailed{false};  // the run at the copy's start
    std::atomic<uint64_t> firstFailedRun{UINT64_MAX};
};

// The FAT copy the item names, and only that copy (FAT 2's page shows FAT
// 2's bytes), read a run at a time as the transfer reads the whole copy:
// when a sector of a run cannot be read, the run keeps the sectors that
// could and 0xE5 bytes in that one's place, as a read of the whole copy
// left them. On the BIOS back-end that read stopped at the first track that
// failed and left the rest of the copy zero: a run after one known to have
// failed is shown so.
std::shared_ptr<const FatCache> copyCache(DiskAccess& disk, const DiskItem& item, std::shared_ptr<CopyReads> reads)
{
    DiskAccess* access = &disk;
    DiskItem copy = item;
    copy.name = nullptr;  // a record's name points into the tree's store
    return std::make_shared<const FatCache>(
        item.sectorCount, [access, copy, reads](uint32_t first, uint32_t count, uint8_t* out) {
            const uint64_t run = first / FatCache::kRunSectors;
            if (access->Win9xBackEnd && run > reads->firstFailedRun.load()) return true;  // zeros
            DiskItem piece = copy;
            piece.sectorCount = count;
            const uint64_t sector = uint64_t(copy.relativeSector) + first;
            bool read = false;
            if (sector <= UINT32_MAX) {
                piece.relativeSector = static_cast<uint32_t>(sector);
                read = ReadSectorsSilently(*access, piece, out) != 0;
            } else {
                // No sector number names the run: nothing is read.
                std::memset(out, 0xE5, std::size_t(count) * kSectorSize);
            }
            if (!read) {
                if (first == 0) reads->firstFailed.store(true);
                uint64_t known = reads->firstFailedRun.load();
                while (run < known && !reads->firstFailedRun.compare_exchange_weak(known, run)) {
                }
            }
            return true;  // what the read gave is shown
        });
}

// The entries of the page's copy. 32-bit entries are read whole (exFAT's
// width); the cells keep a 32-bit FAT's low 28 bits, as an index past 2^28
// in a copy of more than 1 GiB must not wrap to the copy's start.
FatKind entryKind(uint8_t mode)
{
    return mode == PageFat12 ? kFat12 : mode == PageFat16 ? kFat16 : FatKind::Exfat;
}

}  // namespace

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

    // The size check the page has always made (a copy larger than its
    // drive, no memory for it). The copy itself is read in runs; the buffer
    // is never written on this page, and a large block of zeros that is
    // never written holds no memory.
    uint64_t bytes = uint64_t(item.sectorCount) * kSectorSize;
    if (pages.PageBuffer.size() != bytes &&
        !AllocatePageBuffer(program, bytes, item.drive, "Fatal Error!  Not able to allocate a buffer of memory!")) {
        pages.PageMode = PageNone;
        return;
    }
    auto reads = std::make_shared<CopyReads>();
    pages.FatEntries = FatTable(entryKind(mode), copyCache(program.disk, item, reads));
    pages.FatEntries.contiguous(0);  // the copy's first run, read now as the check
    if (reads->firstFailed.load()) {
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
    list->addNumberedRows(rows, step);
    SetInfo(program, SectorNumberText(item.relativeSector));
    SetMessage(program, "");
}

}  // namespace quarnel
