// Edits kept until they are written or discarded: the changed bytes of the
// dump page shown, Undo and Redo through them, Discard Changes, the
// question asked before a page with unwritten changes is left, and the
// texts that name the place a write goes to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pages/page_state.h"

namespace quarnel {

// The question asked before a page with unwritten changes is left; its
// buttons are Write, Discard and Cancel (ui::Buttons::WriteDiscardCancel).
inline constexpr const char* kLeavePageQuestion = "Write the changes made to this page to the disk?";

// The bytes of the dump page shown: the sector, or the cluster, at the start
// of the page buffer. Empty on a page that is no dump.
std::span<uint8_t> PageBytes(PageState& pages);

// Whether the dump page shown has bytes changed and not written, and how many.
bool PageHasChanges(const PageCore& program);
std::size_t ChangedByteCount(const PageCore& program);
// Whether the cell (row data, column) of a dump page shows a changed byte:
// a byte column (1 to 16) or a character column (18 to 33).
bool DumpCellChanged(const PageCore& program, uint32_t rowData, int column);

// Undo (57643) and Redo (33001): one step of the page's edits back or
// forward; the row is drawn again and selected.
bool CanUndoEdit(const PageCore& program);
bool CanRedoEdit(const PageCore& program);
void UndoEdit(PageCore& program);
void RedoEdit(PageCore& program);

// Discard Changes (32806): reads the page shown again from the disk, which
// drops its edits. Does nothing while there are none.
void DiscardChanges(PageCore& program);

// Asked before the page is left (Previous, Next, Go to, another selection,
// a mode toggle, Refresh, closing the window): true when the page may be
// left. With no unwritten change, true without a question. Otherwise the
// leave question names the place and the changed bytes: Write writes the
// page as Write Changes does (true once written), Discard puts the bytes
// read back and drops the edits (true), Cancel keeps them (false).
bool MayLeavePage(PageCore& program);
// After a selection of another tree item was refused: the tree selects the
// page's own item again, with no page built.
void KeepPageSelection(PageCore& program);

// The place a write of the page shown goes to and what changed there, e.g.
// "Hard Disk 1, sector 2048: 3 bytes changed" or "Floppy Disk 1, sectors
// 33 to 36 (cluster 0x00000002): 1 byte changed"; the disk's own sector
// numbers follow where the item's sectors are counted from a partition.
// Empty on a page that is no dump.
std::string PageWriteDetail(const PageCore& program);
// "Hard Disk 1" (drive 0x80) or "Floppy Disk 1" (drive 0).
std::string DriveLabel(uint16_t drive);

// What the byte dialog shows of the row it edits: the offset its first
// column shows and the sector that holds it.
struct EditRowPlace {
    uint32_t offset = 0;
    uint64_t sector = 0;
};
// "Offset 00000210, sector 2049".
std::string EditRowCaption(const EditRowPlace& place);

}  // namespace quarnel
