// The pages of the right pane: selection dispatch, the page builders, the
// cell-text request, navigation, byte editing and Write Changes, written
// against the list pane of the port. Everything here runs on the user
// interface thread, apart from the raw search's use of the dump helpers
// while its modal dialog is open.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/edits.h"
#include "pages/page_state.h"
#include "tree/tree.h"

namespace quarnel {

// ---- dispatch and cells ----------------------------------------------------

// The tree's selection changed to item (null when none is selected): resets
// the page state and builds the item's page for the display modes.
void SelectionChanged(PageCore& program, const DiskItem* item);

// The text of one cell of the current page, for a row's data and a column.
// A long name (FAT or exFAT) is UTF-8 text; other bytes from the disk (a
// short name, a character column of a dump: one byte a cell) are passed on
// as they are, one byte one character of ISO-8859-1. The pane draws both
// with control characters as a visible placeholder (DiskTextToUtf8). At
// most kItemTextSize - 1 characters.
std::string CellText(const PageCore& program, uint32_t rowData, int column);
// The same text appended to out: a printer that makes millions of cells
// reuses one buffer for them.
void AppendCellText(std::string& out, const PageCore& program, uint32_t rowData, int column);

// Disk text (a tree item's text, a cell) as the panes draw it, in UTF-8: a
// valid UTF-8 sequence of two bytes or more (a long name's character) is
// that character, any other byte n is U+00nn (a short name's byte, a dump's
// character); a control character (below 0x20, U+007F to U+009F) is the
// placeholder U+00B7. A single byte never forms a sequence, so a dump's
// character cell keeps its one character.
std::string DiskTextToUtf8(std::string_view bytes);
// The same text appended to out.
void AppendDiskTextAsUtf8(std::string& out, std::string_view bytes);
// The number of characters the panes draw for the disk text.
std::size_t DiskTextCharacters(std::string_view bytes);

// The list reset every page builder starts with: "Wait...." into the first
// status pane, then every row and every column removed.
void ResetList(PageCore& program);

// The list's context menu: its six entries, in order. None has a handler.
std::vector<MenuEntry> ListContextMenu();

// The widths, in pixels, a dump page gives its columns: the offset (85 or,
// at most, 100), each of the 16 bytes, the gap, each of the 16 characters.
inline constexpr int kDumpOffsetWidthMax = 100;
inline constexpr int kDumpHexWidth = 30;
inline constexpr int kDumpGapWidth = 15;
inline constexpr int kDumpCharWidth = 20;

// The Refresh command: rebuilds the tree from the drives, with no page
// built while the tree is emptied, then selects the last hard disk.
void RefreshTree(PageCore& program);
// The rebuild of RefreshTree without its question: for a caller that has
// asked MayLeavePage itself (a drive opened or closed).
void RebuildTree(PageCore& program);

// The display-mode toggles (32775, 32780): flip the check mark, then select
// the same tree item again so that its page is built in the new mode.
void ToggleDisplayMode(PageCore& program, int command);

// ---- page builders ---------------------------------------------------------
// The dispatcher calls them; the raw search and quarnel-cli may too. Each
// starts with the list reset (the cluster page's directory variant after it
// has read the cluster) and leaves PageMode none when it stops early.

void BuildPartitionTablePage(PageCore& program, const DiskItem& item);
void BuildBootRecordPage(PageCore& program, const DiskItem& item);
// kind: Fat12, Fat16 or Fat32 (the item's kind).
void BuildFatPage(PageCore& program, const DiskItem& item);
void BuildRootDirectoryPage(PageCore& program, const DiskItem& item);
void BuildSubDirectoryPage(PageCore& program, const DiskItem& item);
// The sector page of item from its first sector (PageIndex 0).
void BuildSectorPage(PageCore& program, const DiskItem& item);
// The cluster page of a DirEntry item from its first cluster; the directory
// variant keeps the previous page when the chain cannot be had.
void BuildClusterPage(PageCore& program, const DiskItem& item, bool directoryVariant);

// ---- dump helpers (navigation, raw search) ---------------------------------

// Redraws every row of the dump page from the page buffer and leaves no row
// selected; rows that do not exist are not made.
void RefreshPageRows(PageCore& program);
// The second status pane for the position shown: "Current Sector Number:
// %lu" on sector pages, "Current Cluster Number: 0x%08X, Current Sector
// Number: %lu" on cluster pages.
void ShowPagePosition(PageCore& program);
// The sector (sector pages) or cluster (cluster pages) that PageItem,
// PageIndex and ClusterChain designate, as an item to read or write;
// nullopt when there is none (no cluster at PageIndex, a cluster number
// below 2) or its sector number does not fit in 32 bits.
std::optional<DiskItem> PagePositionItem(const PageState& pages);
// Reads the position shown into the page buffer; on failure shows "Sector
// not accessible!" or "Cluster not accessible!" and returns false (the
// buffer holds what the read left there).
bool LoadPagePosition(PageCore& program);

// ---- navigation ------------------------------------------------------------

// Each returns true when the page moved one sector or cluster (its read may
// still have failed, as "Sector not accessible!" tells); false when the step
// was not available or the leave question was cancelled, and the page shown
// stays as it was.
bool PreviousPage(PageCore& program);  // command 32772
bool NextPage(PageCore& program);      // command 32773

// Go to a Sector (32781). `ask` is the Goto dialog: it opens with
// firstSector and returns the accepted sector number, or nullopt on Cancel.
// Returns true when the page moved to that sector; false when the Go to was
// cancelled or refused (its message told why), and the page shown stays as
// it was, its edits with it.
bool GotoSectorCommand(PageCore& program,
                       const std::function<std::optional<uint32_t>(uint32_t firstSector)>& ask);
// Reads a number as "%lu" does, for the boxes that take a sector number
// (Goto, the search's starting sector): white space is skipped, then an
// optional sign, then the decimal digits up to the first other character
// ("12abc" and "12 34" are 12). A value beyond any sector number saturates
// at kDecimalNumberCap, and so does a negative one, which "%lu" wraps to a
// huge number. nullopt when no digit follows the white space and the sign.
inline constexpr uint64_t kDecimalNumberCap = uint64_t(1) << 40;
std::optional<uint64_t> ReadDecimalNumber(std::string_view text);
// Reads the Goto box with ReadDecimalNumber; values beyond 32 bits are
// 0xFFFFFFFF. nullopt when the box does not start with a number.
std::optional<uint32_t> ParseSectorNumber(std::string_view text);
// The Goto box takes 9 characters, so at most this sector number; on the
// whole-disk item it takes every 32-bit sector number (kGotoBoxWholeDiskCharacters).
inline constexpr uint32_t kGotoBoxLargest = 999999999;
inline constexpr int kGotoBoxCharacters = 9;
inline constexpr int kGotoBoxWholeDiskCharacters = 10;
// The refusal shown for a Goto box that holds no number.
inline constexpr const char* kGotoNotANumber =
    "Enter the sector number as a decimal number, for example 2048.";

// ---- byte editing and Write Changes ----------------------------------------

// The edit of a double click on list row `row` (-1: no row has the focus).
// `dialog` is the byte dialog: it gets the row's 16 bytes, changes them and
// returns true for OK, false for Cancel.
void EditRowCommand(PageCore& program, int row,
                    const std::function<bool(std::array<uint8_t, 16>& bytes)>& dialog);
// The same edit with a dialog that also shows where the row is (its offset
// and sector). An OK that changes a byte is one step of the page's edits.
void EditPageRow(PageCore& program, int row,
                 const std::function<bool(const EditRowPlace& place, std::array<uint8_t, 16>& bytes)>& dialog);
// Text pasted into the byte dialog: hexadecimal digits in pairs, groups
// apart by any other characters ("DE AD BE EF", "deadbeef", "de:ad",
// "0xDE,0xAD"); a group of one digit is one byte. At most 16 bytes are
// read. nullopt when it holds no byte or a group of an odd number of
// digits above one.
std::optional<std::vector<uint8_t>> ParseHexString(std::string_view text);
// Fills the boxes from box `from` on with the bytes of a pasted text, one
// "%02X" a box, as far as there are boxes; returns how many were filled
// (0, and nothing changed, when the text is no hexadecimal string).
int PasteHexTexts(std::array<std::string, 16>& texts, int from, std::string_view pasted);
// One edit box: one or two hexadecimal digits (either case) after optional
// spaces, as many as are there; nullopt for an empty box or one that starts
// with no hexadecimal digit (its byte is kept then).
std::optional<uint8_t> ParseHexByte(std::string_view text);
// The texts of the 16 boxes into the row's bytes; a box without a value
// keeps its byte.
void ApplyEditTexts(const std::array<std::string, 16>& texts, std::array<uint8_t, 16>& bytes);
// "%02X" of a byte: what each box shows when the dialog opens.
std::string HexByteText(uint8_t byte);

// Write Changes (32778): asks "Are you sure to write to disk?", with the
// drive, the sectors and the number of changed bytes under it
// (PageWriteDetail), then writes the page buffer to the place the dump page
// shows. Once written, the page has no unwritten edit left.
void WriteChanges(PageCore& program);

}  // namespace quarnel
