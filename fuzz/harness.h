// What the per-parser fuzz targets share: a check that aborts with the
// failed condition (libFuzzer then keeps the input as a crash), a program
// over a small in-memory drive, and a walk that expands tree items, builds
// their pages in each display mode and draws every cell.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/imaging.h"
#include "pages/pages.h"
#include "support/image_drives.h"
#include "tools/program.h"
#include "tree/tree.h"
#include "ui/memory_port.h"

namespace quarnel::fuzz {

[[noreturn]] inline void Fail(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", condition, file, line);
    std::abort();
}

// The walk's own loops and checks are left without coverage feedback: their
// branches say nothing about the code under test (which keeps its own), and
// their comparisons, taken for every cell drawn, cost more than the cells.
#define FUZZ_DRIVER __attribute__((no_sanitize("coverage")))

#define FUZZ_CHECK(condition) \
    ((condition) ? void(0) : ::quarnel::fuzz::Fail(#condition, __FILE__, __LINE__))

// Reads the input front to back; past its end every read gives 0.
class InputReader {
public:
    InputReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(u8()) << (8 * i);
        return v;
    }
    // The next n bytes (fewer at the end of the input).
    std::span<const uint8_t> bytes(std::size_t n)
    {
        std::size_t take = std::min(n, size_ - at_);
        std::span<const uint8_t> out(data_ + at_, take);
        at_ += take;
        return out;
    }
    std::span<const uint8_t> rest() { return bytes(size_ - at_); }
    std::size_t left() const { return size_ - at_; }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// One program over one drive made of an image in memory (a floppy, or a hard
// disk with the 255/63 geometry).
class Session {
public:
    Session(std::shared_ptr<imaging::SectorImage> image, bool floppy)
        : Session(testkit::ImageDrive(std::move(image), floppy), floppy)
    {
    }
    // One program over the drive given (its own device opener).
    Session(DriveConfig drive, bool floppy)
    {
        DriveTable table;
        drive.heads = 255;
        drive.sectorsPerTrack = 63;
        (floppy ? table.floppies : table.disks).push_back(drive);
        program = std::make_unique<Program>(port.port(), table);
        StorePool& pool = storePool();
        if (!pool.drives || !pool.items) {
            InitialiseDiskAccess(program->disk);
            return;
        }
        // What InitialiseDiskAccess does on the device back-end, over the
        // stores of the input before (EnumerateDrives resets them, which
        // zero-fills what was written: the state of fresh stores).
        DiskAccess& disk = program->disk;
        disk.driveStore = std::move(pool.drives);
        disk.itemStore = std::move(pool.items);
        disk.Win9xBackEnd = 0;
        disk.FloppyCount = static_cast<uint32_t>(std::min<std::size_t>(disk.drives.floppies.size(), 0x80));
        disk.DiskReady = 1;
        EnumerateDrives(disk);
    }
    ~Session()
    {
        program->checks.setChecked(kCmdSectorClusterDumping, false);
        program->checks.setChecked(kCmdRawSectorDumping, false);
        StorePool& pool = storePool();
        pool.drives = std::move(program->disk.driveStore);
        pool.items = std::move(program->disk.itemStore);
        CloseDiskAccess(program->disk);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The drive's item: a floppy's boot record or a hard disk's master table.
    ui::TreeItem driveItem()
    {
        const auto& roots = port.tree.children(ui::kNoTreeItem);
        return roots.empty() ? ui::kNoTreeItem : roots.front();
    }

    // Builds the page of item in a display mode: 0 its own page, else the
    // command of Sector/Cluster Dumping or Raw Sector Dumping.
    FUZZ_DRIVER void select(ui::TreeItem item, int mode)
    {
        program->checks.setChecked(kCmdSectorClusterDumping, mode == kCmdSectorClusterDumping);
        program->checks.setChecked(kCmdRawSectorDumping, mode == kCmdRawSectorDumping);
        port.tree.select(item);
        SelectionChanged(*program, port.tree.itemData(item));
    }

    // Draws the cells of the rows of the page shown (the first maxRows and
    // the last few), then asks for cells that do not exist: row data past
    // the page, columns outside it. No text may exceed what a cell holds.
    // The cells that do not exist are asked for once for each shape of page
    // (its mode, rows, columns and the sizes of what its cells are made
    // from): a walk shows many pages of one shape, and they answer alike.
    FUZZ_DRIVER std::size_t drawCells(int maxRows)
    {
        std::size_t drawn = 0;
        const int rows = port.list.rowCount();
        const int columns = static_cast<int>(port.list.columns.size());
        auto draw = [&](uint32_t data, int column) FUZZ_DRIVER {
            std::string text = CellText(*program, data, column);
            FUZZ_CHECK(text.size() <= kItemTextSize - 1);
            ++drawn;
        };
        // The last rows too: where a FAT page's last entries stop part way,
        // where a dump's bytes end (its last row).
        const int last = IsDumpMode(program->pages.PageMode) ? 1 : 4;
        for (int r = 0; r < rows; ++r) {
            if (r >= maxRows && r < rows - last) r = rows - last;
            const auto& row = port.list.rows[static_cast<std::size_t>(r)];
            if (row.hasText) continue;
            for (int c = 0; c < columns; ++c) draw(row.data, c);
        }
        const PageState& pages = program->pages;
        const auto shape = std::make_tuple(pages.PageMode, rows, columns, pages.PageBuffer.size(),
                                           pages.DirectoryRows.size(), pages.ExfatRows.size());
        if (!probed_.insert(shape).second) return drawn;
        for (int c = -1; c <= columns; ++c) {
            draw(static_cast<uint32_t>(rows), c);
            draw(0xFFFFFFFFu, c);
        }
        return drawn;
    }

    ui::MemoryPort port;
    std::unique_ptr<Program> program;

private:
    std::set<std::tuple<uint8_t, int, int, std::size_t, std::size_t, std::size_t>> probed_;

    // The record stores outlive a session: allocating and freeing their
    // 2 MiB block for every input costs more under the address sanitizer
    // than walking a small image.
    struct StorePool {
        std::unique_ptr<RecordStore> drives, items;
    };
    static StorePool& storePool()
    {
        static StorePool pool;
        return pool;
    }
};

struct WalkLimits {
    std::size_t items = 64;  // tree items expanded and selected at most
    int rows = 64;           // rows of each page drawn from the top
    int dumpRows = 4;        // rows of a dump page drawn from the top
    bool fatPages = true;    // select the FAT copies (their pages are long)
    int steps = 2;           // Next presses on each dump page (then one Previous)
    bool allModes = true;    // also the two dump modes
};

// Expands and selects the items of the tree breadth first from the drive.
FUZZ_DRIVER inline void Walk(Session& s, const WalkLimits& limits)
{
    std::deque<ui::TreeItem> queue;
    if (s.driveItem() != ui::kNoTreeItem) queue.push_back(s.driveItem());
    const int modes[] = {0, kCmdSectorClusterDumping, kCmdRawSectorDumping};
    std::size_t visited = 0;
    while (!queue.empty() && visited < limits.items) {
        ui::TreeItem item = queue.front();
        queue.pop_front();
        ++visited;
        if (s.port.tree.node(item).expandButton && ExpandTreeItem(*s.program, item))
            for (ui::TreeItem child : s.port.tree.children(item)) queue.push_back(child);
        const DiskItem* d = s.port.tree.itemData(item);
        if (!limits.fatPages && d && (d->kind == Fat12 || d->kind == Fat16 || d->kind == Fat32)) continue;
        for (int mode : modes) {
            if (mode != 0 && !limits.allModes) break;
            s.select(item, mode);
            auto rows = [&] { return IsDumpMode(s.program->pages.PageMode) ? limits.dumpRows : limits.rows; };
            s.drawCells(rows());
            for (int step = 0; step < limits.steps && s.program->pages.NextAllowed; ++step) {
                NextPage(*s.program);
                s.drawCells(rows());
            }
            if (s.program->pages.PreviousAllowed) {
                PreviousPage(*s.program);
                s.drawCells(rows());
            }
        }
    }
}

}  // namespace quarnel::fuzz
