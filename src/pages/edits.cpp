// Edits kept until written or discarded: the page-level side of the edit
// history (pages/edit_history.h), the leave-page question and the texts
// that name where a write goes.
#include "pages/edits.h"

#include <cstdio>

#include "disk/write_guard.h"
#include "pages/page_internal.h"

namespace quarnel {

using namespace pages_detail;

namespace {

// Draws the row at byte `offset` again and selects it, as the edit does.
void showRow(PageCore& program, std::size_t offset)
{
    // At 16 bytes a row, offset 0x1F0 is row 31.
    int row = static_cast<int>(offset / kDumpRowBytes);
    program.port.list->refreshRows(row, row);
    program.port.list->selectRow(row);
}

std::string changedText(std::size_t bytes)
{
    if (bytes == 0) return "no byte changed";
    return std::to_string(bytes) + (bytes == 1 ? " byte changed" : " bytes changed");
}

std::string sectorRange(uint64_t first, uint64_t count)
{
    // Both ends are included: 8 sectors from 100 read "sectors 100 to 107". A count of 0 is worded
    // as one sector.
    if (count <= 1) return "sector " + std::to_string(first);
    return "sectors " + std::to_string(first) + " to " + std::to_string(first + count - 1);
}

}  // namespace

std::span<uint8_t> PageBytes(PageState& pages)
{
    // The span's length matters to the history: undo and redo refuse a page whose size differs
    // from the snapshot's. Cutting it to the buffer keeps the span within memory the page owns.
    if (!IsDumpMode(pages.PageMode)) return {};
    uint64_t bytes = uint64_t(pages.PageMode == PageCluster ? pages.PageSectorsPerCluster : 1) * kSectorSize;
    if (bytes > pages.PageBuffer.size()) bytes = pages.PageBuffer.size();
    return {pages.PageBuffer.data(), static_cast<std::size_t>(bytes)};
}

bool PageHasChanges(const PageCore& program) { return ChangedByteCount(program) != 0; }

std::size_t ChangedByteCount(const PageCore& program)
{
    const PageState& pages = program.pages;
    return IsDumpMode(pages.PageMode) ? pages.Edits.changedBytes() : 0;
}

bool DumpCellChanged(const PageCore& program, uint32_t rowData, int column)
{
    const PageState& pages = program.pages;
    if (!pages.Edits.active() || !IsDumpMode(pages.PageMode)) return false;
    // Two groups of 16 columns show the same bytes, so columns 3 and 20 both give k = 2. Columns
    // 0, 17 and those past 33 stand for no byte and are never marked.
    int k = column >= 1 && column <= 16 ? column - 1 : column >= 18 && column <= 33 ? column - 18 : -1;
    if (k < 0) return false;
    std::span<const uint8_t> page(pages.PageBuffer.data(), pages.PageBuffer.size());
    return pages.Edits.changed(page, std::size_t(rowData) * kDumpRowBytes + std::size_t(k));
}

bool CanUndoEdit(const PageCore& program)
{
    return IsDumpMode(program.pages.PageMode) && program.pages.Edits.canUndo();
}

bool CanRedoEdit(const PageCore& program)
{
    return IsDumpMode(program.pages.PageMode) && program.pages.Edits.canRedo();
}

void UndoEdit(PageCore& program)
{
    if (!CanUndoEdit(program)) return;
    if (auto offset = program.pages.Edits.undo(PageBytes(program.pages))) showRow(program, *offset);
}

void RedoEdit(PageCore& program)
{
    if (!CanRedoEdit(program)) return;
    if (auto offset = program.pages.Edits.redo(PageBytes(program.pages))) showRow(program, *offset);
}

void DiscardChanges(PageCore& program)
{
    PageState& pages = program.pages;
    if (!PageHasChanges(program)) return;
    std::span<uint8_t> page = PageBytes(pages);
    // Kept as the fallback for a failed read, which may already have overwritten part of the page
    // buffer.
    const std::vector<uint8_t> original = pages.Edits.original();
    bool read = true;
    std::optional<DiskItem> place = PagePositionItem(pages);
    // A cluster page is kept out of this branch even if its place is sector 0. A place that cannot
    // be named goes to LoadPagePosition, which tells the user and returns false.
    if (pages.PageMode != PageCluster && place && place->relativeSector == 0) {
        // The critical sector of a partition table or boot record: read at
        // the item's own address, as its page was.
        switch (ReadSectorZero(program, pages.PageItem, pages.PageBuffer.data())) {
        case DirectRead::Ok: break;
        case DirectRead::NoVolume: read = false; break;
        case DirectRead::Failed:
            Tell(program, program.disk.Win9xBackEnd ? "Sector not accessible!" : "Boot Record not accessible!");
            read = false;
            break;
        }
    } else {
        read = LoadPagePosition(program);
    }
    // A read that failed leaves the page as it was first read, not half of
    // what the read left there.
    if (!read && original.size() == page.size()) std::copy(original.begin(), original.end(), page.begin());
    // This clears the history, so it comes after the bytes are restored; it runs after a failed
    // read too, since the page then holds its original bytes.
    RefreshPageRows(program);
    ShowPagePosition(program);
}

std::string DriveLabel(uint16_t drive)
{
    // Numbers shown start at 1: drive 0 is "Floppy Disk 1" and 0x80 is "Hard Disk 1".
    if (drive < 0x80) return "Floppy Disk " + std::to_string(drive + 1);
    return "Hard Disk " + std::to_string(drive - 0x7F);
}

std::string PageWriteDetail(const PageCore& program)
{
    const PageState& pages = program.pages;
    if (!IsDumpMode(pages.PageMode)) return {};
    std::string text = DriveLabel(pages.PageItem.drive);
    // Without a nameable place the text gives just the drive and the changed count.
    if (std::optional<DiskItem> place = PagePositionItem(pages)) {
        text += ", " + sectorRange(place->relativeSector, place->sectorCount);
        if (pages.PageMode == PageCluster) {
            char cluster[40];
            // PagePositionItem returned a place, so PageIndex is known to lie within ClusterChain.
            std::snprintf(cluster, sizeof cluster, " (cluster 0x%08X)",
                          static_cast<unsigned>(pages.ClusterChain[pages.PageIndex]));
            text += cluster;
        }
        // The volume's sector is also given counted from the disk's start: base 63 and sector 10
        // make disk sector 73. The sum is taken in 64 bits so it cannot wrap. With a base of 0
        // both numbers would be equal, so one is enough.
        if (place->baseLba != 0)
            text += ", disk " + sectorRange(uint64_t(place->baseLba) + place->relativeSector, place->sectorCount);
    }
    return text + ": " + changedText(ChangedByteCount(program));
}

bool MayLeavePage(PageCore& program)
{
    PageState& pages = program.pages;
    // Edits undone back to the original bytes count as no change, so no question is asked, though
    // their steps stay in the history.
    if (!PageHasChanges(program)) return true;
    std::string detail = PageWriteDetail(program) + ".\nDiscard drops the changes; Cancel stays on the page.";
    ui::Answer answer = program.port.messages->showDetailed(
        kLeavePageQuestion, detail, ui::Buttons::WriteDiscardCancel,
        ui::DefaultIcon(kLeavePageQuestion, ui::Buttons::WriteDiscardCancel));
    // Yes is the Write button. The page may be left only once the write has succeeded; a refused
    // drive or failed write returns false and the edits stay. WritePage is called directly, so the
    // user is not asked a second time as in WriteChanges.
    if (answer == ui::Answer::Yes) return MayWriteDrive(program.disk, pages.PageItem.drive) && WritePage(program);
    if (answer != ui::Answer::No) return false;
    // Discard: the page shows the bytes read again, whether or not the step
    // that leaves it reads anything.
    std::span<uint8_t> page = PageBytes(pages);
    // A reference into the history, so the bytes must be copied back before clear empties it.
    const std::vector<uint8_t>& original = pages.Edits.original();
    if (original.size() == page.size()) std::copy(original.begin(), original.end(), page.begin());
    pages.Edits.clear();
    RefreshPageRows(program);
    return true;
}

void KeepPageSelection(PageCore& program)
{
    // The item is the one selected at the first edit; once the history is cleared there is none,
    // and the selection is left alone. The flag is raised just around the select call, so that
    // going back to this item can be told from a user's choice.
    ui::TreeItem item = program.pages.Edits.treeItem();
    if (item == ui::kNoTreeItem) return;
    program.pages.SuppressSelection = true;
    program.port.tree->select(item);
    program.pages.SuppressSelection = false;
}

std::string EditRowCaption(const EditRowPlace& place)
{
    char text[64];
    // The longest text is 44 characters, with 8 hex digits and a 20-digit sector, so it fits the
    // buffer.
    std::snprintf(text, sizeof text, "Offset %08X, sector %llu", static_cast<unsigned>(place.offset),
                  static_cast<unsigned long long>(place.sector));
    return text;
}

}  // namespace quarnel
