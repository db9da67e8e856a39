/*
 * Holds the commands, keys, toolbar buttons and descriptions as constant arrays and gives the
 * first three out as spans. The command id ties them together: a key or a button names an id,
 * FindCommand turns it into the row with handler and rule, and CommandToolTip finds the tip in the
 * descriptions. Lookups go from the top and stop at the first match, so the order of rows matters
 * where an id or a key occurs twice. Nothing here changes at run time, so the spans, row pointers
 * and tip texts handed out stay valid throughout.
 */
#include "app/command_table.h"

#include <array>

#include "tools/program.h"
#include "tools/restore_name.h"

namespace quarnel::app {

namespace {

using H = Handler;
using R = Rule;
using C = Check;

// The order of rows is the order in the menus, and rows of one menu stand together. A separator
// has no text, id 0 and no handler. A row with H::None and R::Disabled still shows its text but
// carries nothing out; giving it a handler means changing its rule as well. The label after the
// tab is text only: Scan Disks shows F8, while the key bound to it below is Ctrl+F6. In a menu
// text one ampersand marks the access key and two draw a single one, so "Split && C&opy" reads
// Split & Copy.
constexpr CommandRow kCommands[] = {
    {"&File", "&Open Disk Image...", kCmdOpenDiskImage, H::OpenDiskImage, R::DiskReady, C::None},
    {"&File", "&Close Drive", kCmdCloseDrive, H::CloseDrive, R::DriveSelected, C::None},
    {"&File", nullptr, 0, H::None, R::Disabled, C::None},
    {"&File", "E&xit", kCmdExit, H::Exit, R::Always, C::None},

    {"&View", "&Toolbar", kCmdToolbar, H::ToggleToolbar, R::Always, C::ToolbarVisible},
    {"&View", "&Status Bar", kCmdStatusBar, H::ToggleStatusBar, R::Always, C::StatusBarVisible},
    {"&View", "&Map", kCmdMap, H::ToggleMap, R::Always, C::MapVisible},

    {"&Action", "R&efresh Disks\tF5", kCmdRefresh, H::Refresh, R::DiskReady, C::None},
    {"&Action", "&Go to a Sector\tCtrl+G", kCmdGotoSector, H::GotoSector, R::DiskReady, C::None},
    {"&Action", nullptr, 0, H::None, R::Disabled, C::None},
    {"&Action", "&Sector/Cluster Dumping\tCtrl+F4", kCmdSectorClusterDumping, H::DisplayMode,
     R::DiskReady, C::ModeFlag},
    {"&Action", "Raw Sector &Dumping\tF4", kCmdRawSectorDumping, H::DisplayMode, R::DiskReady,
     C::ModeFlag},

    {"&Changes", "&Write Changes", kCmdWriteChanges, H::PageCommand, R::DiskReady, C::None},
    {"&Changes", "&Discard Changes", kCmdDiscardChanges, H::PageCommand, R::PageHasChanges, C::None},
    {"&Changes", nullptr, 0, H::None, R::Disabled, C::None},
    {"&Changes", "&Undo\tCtrl+Z", kCmdUndo, H::PageCommand, R::CanUndo, C::None},
    {"&Changes", "&Redo\tCtrl+Y", kCmdRedo, H::PageCommand, R::CanRedo, C::None},

    {"&Operations", "&Disk Copy\tF9", kCmdDiskCopy, H::ToolDialog, R::Always, C::None},
    {"&Operations", "Sc&an Disks\tF8", kCmdScanDisks, H::ScanDisks, R::ItemSelected, C::None},
    {"&Operations", "De&fragment Disks\tAlt+F8", 32788, H::None, R::Disabled, C::None},
    {"&Operations", "Fo&rmat Disks\tCtrl+F8", 32791, H::None, R::Disabled, C::None},
    {"&Operations", nullptr, 0, H::None, R::Disabled, C::None},
    {"&Operations", "&Search Raw Disk\tF3", kCmdSearchRawDisk, H::ToolDialog, R::Always, C::None},
    {"&Operations", "Searc&h Files or Folders\tCtrl+F3", 32794, H::SearchFiles, R::DiskReady, C::None},
    {"&Operations", "&Copy\tCtrl+C", 32800, H::CopyOut, R::CopySource, C::None},
    {"&Operations", "&Paste\tCtrl+V", 32799, H::None, R::Disabled, C::None},
    {"&Operations", "S&afe Paste\tCtrl+Shift+V", 32798, H::None, R::Disabled, C::None},
    {"&Operations", "D&elete\tCtrl+F7", 32801, H::None, R::Disabled, C::None},
    {"&Operations", "Safe De&lete\tCtrl+Alt+F7", 32803, H::None, R::Disabled, C::None},
    {"&Operations", "D&oomed Delete\tCtrl+Alt+Shift+F7", 32804, H::None, R::Disabled, C::None},
    {"&Operations", "&Undelete\tAlt+F7", kCmdUndelete, H::Undelete, R::Always, C::None},
    {"&Operations", "Restore &Name", kCmdRestoreName, H::RestoreName, R::Always, C::None},
    {"&Operations", "Split && C&opy\tCtrl+S", 32797, H::None, R::Disabled, C::None},
    {"&Operations", nullptr, 0, H::None, R::Disabled, C::None},
    {"&Operations", "&Backup Critical Areas\tF2", kCmdBackup, H::ToolDialog, R::DiskReady, C::None},
    {"&Operations", "&Restore Critical Areas\tCtrl+F2", kCmdRestore, H::ToolDialog, R::DiskReady,
     C::None},
    {"&Operations", nullptr, 0, H::None, R::Disabled, C::None},
    {"&Operations", "D&isk Information\tAlt+Enter", 32792, H::DiskInformation, R::ItemSelected, C::None},

    {"&Help", "&Usage\tF1", kCmdUsage, H::Usage, R::Always, C::None},
    {"&Help", nullptr, 0, H::None, R::Disabled, C::None},
    {"&Help", "&About Quarnel...", kCmdAbout, H::About, R::Always, C::None},

    {kOnToolbar, "Previous Sector/Cluster", kCmdPrevious, H::PageCommand, R::PreviousAllowed,
     C::None},
    {kOnToolbar, "Next Sector/Cluster", kCmdNext, H::PageCommand, R::NextAllowed, C::None},
    {kOnToolbar, "Details", kCmdDetails, H::Details, R::ListPaneExists, C::ReportView},

    {kKeysOnly, "Next Pane", kCmdNextPane, H::NextPane, R::Always, C::None},
    {kKeysOnly, "Previous Pane", kCmdPreviousPane, H::PreviousPane, R::Always, C::None},
};

// The keys as bound. Several bind commands that have no row (32789, 32790,
// 32795, the toolkit's Cut 57635) or a disabled one: those keys are taken
// by the window and do nothing, whatever a menu label says (Ctrl+C stays
// with 32789, F8 with 32790, Alt+F7 with 32788). A key that a label names
// and no row of the original table takes is bound to that label's command
// where the command has a handler: Ctrl+F3, Ctrl+Y.
constexpr AcceleratorRow kAccelerators[] = {
    {QKeyCombination(Qt::Key_F1), kCmdUsage},
    {QKeyCombination(Qt::Key_F2), kCmdBackup},
    {Qt::CTRL | Qt::Key_F2, kCmdRestore},
    {QKeyCombination(Qt::Key_F3), kCmdSearchRawDisk},
    {Qt::CTRL | Qt::Key_F3, 32794},
    {QKeyCombination(Qt::Key_F4), kCmdRawSectorDumping},
    {Qt::CTRL | Qt::Key_F4, kCmdSectorClusterDumping},
    {QKeyCombination(Qt::Key_F5), kCmdRefresh},
    {QKeyCombination(Qt::Key_F6), kCmdNextPane},
    {Qt::SHIFT | Qt::Key_F6, kCmdPreviousPane},
    {Qt::CTRL | Qt::Key_F6, kCmdScanDisks},
    {QKeyCombination(Qt::Key_F9), kCmdDiskCopy},
    {Qt::CTRL | Qt::Key_G, kCmdGotoSector},
    {QKeyCombination(Qt::Key_F7), 32789},
    {Qt::ALT | Qt::Key_F7, 32788},
    {Qt::CTRL | Qt::SHIFT | Qt::Key_F7, 32803},
    {Qt::CTRL | Qt::SHIFT | Qt::Key_F7, 32798},
    {Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_F7, 32804},
    {QKeyCombination(Qt::Key_F8), 32790},
    {Qt::CTRL | Qt::Key_C, 32789},
    {Qt::CTRL | Qt::Key_V, 32795},
    {Qt::CTRL | Qt::Key_X, 57635},
    {Qt::CTRL | Qt::Key_Z, kCmdUndo},
    {Qt::CTRL | Qt::Key_Y, kCmdRedo},
    {Qt::CTRL | Qt::SHIFT | Qt::Key_Z, kCmdRedo},
    {Qt::ALT | Qt::Key_Return, 32792},
};

// Each button's id also has a row in kCommands, which supplies its handler and rule: About comes
// from the Help menu, the other three from the rows placed on the toolbar. An entry with id 0 and
// a null icon is a gap between groups, so the icon must not be used before the id is checked.
constexpr ToolbarButton kToolbar[] = {
    {kCmdDetails, ":/icons/details.png"},
    {0, nullptr},
    {kCmdPrevious, ":/icons/previous.png"},
    {kCmdNext, ":/icons/next.png"},
    {0, nullptr},
    {kCmdAbout, ":/icons/about.png"},
};

// A command's description and tip share one string, split at the first line break. A text without
// a break gives no tip, and a second break would become part of the tip. These texts are not menu
// texts, so an ampersand is written once here.
struct Description {
    int id;
    const char* text;
};

// The string table: description, then the tool tip after the line break.
constexpr Description kDescriptions[] = {
    {32772, "This takes you to the previous Sector or Cluster\nPrevious Sector/Cluster"},
    {32773, "This takes you to the next Sector or Cluster\nNext Sector/Cluster"},
    {32774, "Refreshes the disk items in the tree view by resetting all of them\nRefresh"},
    {32775, "Dumps the tree items as sectors rather than as their own types\nSector Dumping"},
    {32776, "Backup Critical areas of Hard disk like Partition table, FAT etc.\nBackup Critical Areas"},
    {32777, "Restore Critical areas of Hard disk like Partition table, FAT etc.\nRestore Critical"},
    {32778, "Write the changes made to the sector to the disk\nWrite"},
    {32780, "Dumps sectors in Hexadecimal no matter what the item is.  The logical disk can be "
            "viewed fully using this method.\nRaw Sector Dump"},
    {32781, "Goes to a specific sector in Raw Sector Dumping Mode\nGoto Sector"},
    {32782, "It details on the features available in this utility\nUsage"},
    {32783, "Copies a floppy disk onto another disk\nDisk Copy"},
    {32784, "Searches in Sectors in the Raw Disk\nSearch Bytes"},
    {32787, "Scan Disks for errors and fix them\nScan Disks"},
    {32788, "Defragment Disks to Optimize performance\nDefragment Disks"},
    {32791, "Formats and initializes the disks\nFormat Disks"},
    {32792, "Get the information of the specific disk\nDisk Information"},
    {32793, "Undelete Files or Folders which were accidentally deleted\nUndelete"},
    {kCmdRestoreName, "Gives an undeleted file its name back in its directory entry\nRestore Name"},
    {32794, "Search for Files or Folders with many search criteria\nSearch Files"},
    {32797, "Splits and copies files to the floppy disk fixing errors\nSplit & Copy"},
    {32798, "Pastes file safely skipping bad sectors which pasting\nSafe Paste"},
    {32801, "Delete files normally with possiblity of undelete\nDelete"},
    {32803, "Safely delete files, no possiblity of undelete.  But still you can retrieve deleted "
            "data\nSafe Delete"},
    {32806, "Discard the changes made to the Sector/Cluster by reloading it\nDiscard Changes"},
    {57643, "Undo the last change made to the Sector/Cluster\nUndo"},
    {33001, "Make the change last undone again\nRedo"},
    {kCmdOpenDiskImage, "Opens a disk image file as a floppy or hard disk\nOpen Disk Image"},
    {kCmdCloseDrive, "Closes the selected drive and takes it out of the tree\nClose Drive"},
    {59411, "Displays detailed information about each item in the window.\nDetails"},
    // The About button's tip.
    {57664, "\nAbout"},
};

// A plain scan is enough for a table this small, and the rows need no sorting. The view points
// into a string literal, so it can be kept without copying.
std::string_view descriptionOf(int id)
{
    for (const auto& d : kDescriptions)
        if (d.id == id) return d.text;
    // An id without a row gives an empty view, not an error; CommandToolTip relies on this and
    // needs no check of its own.
    return {};
}

}  // namespace

// The spans refer to the arrays themselves and copy nothing, and their length follows the array,
// so a new row reaches the callers without a count to adjust.
std::span<const CommandRow> CommandTable() { return kCommands; }
std::span<const AcceleratorRow> AcceleratorTable() { return kAccelerators; }
std::span<const ToolbarButton> ToolbarButtons() { return kToolbar; }

// Keys may name ids that have no row: F7 is bound to 32789, for which this returns null, so a
// caller must test the result before reading the handler.
const CommandRow* FindCommand(int id)
{
    // Separators carry id 0, so without this test a search for 0 would return the first separator
    // as though it were a command.
    if (id == 0) return nullptr;
    // The row is taken by reference because its address is returned; a copy made by the loop would
    // be gone once the function returned.
    for (const auto& row : kCommands)
        if (row.id == id) return &row;
    return nullptr;
}

// Takes the part after the line break. For 32781 the text ends in "\nGoto Sector", so the tip is
// Goto Sector; for 57664 the break is the first character, so the description is empty and the tip
// is About.
std::string_view CommandToolTip(int id)
{
    std::string_view text = descriptionOf(id);
    auto nl = text.find('\n');
    // Without a break the result is empty rather than the whole description. This also covers an
    // id with no row, such as kCmdToolbar. The break itself is skipped by the plus one, and a
    // break at the very end gives an empty tip, since substr accepts a start equal to the length.
    return nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
}

}  // namespace quarnel::app
