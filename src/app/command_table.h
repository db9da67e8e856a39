// The window's commands as data: one table builds the menu bar, the toolbar
// and the keyboard accelerators, and routes every command to its handler
// under its enabling rule.
#pragma once

#include <QKeyCombination>

#include <span>
#include <string_view>

namespace quarnel::app {

// What carries a command out.
enum class Handler {
    None,             // no handler: greyed in menus, ignored from keys
    Exit,             // closes the main window (the close sequence)
    ToggleToolbar,
    ToggleStatusBar,
    Refresh,          // rebuilds the tree from the drives
    GotoSector,
    DisplayMode,      // the two dumping-mode toggles
    PageCommand,      // Previous, Next, Write Changes
    ToolDialog,       // Disk Copy, Search Raw Disk, Backup, Restore
    Undelete,
    RestoreName,      // gives an undeleted entry its name back
    Usage,            // the usage guide in its own window
    About,
    Details,          // the list pane in report view
    Nothing,          // a handler that does nothing
    DiskInformation,  // the selected drive's or volume's information
    ScanDisks,        // checks the selected item's FAT volume
    NextPane,
    PreviousPane,
    CopyOut,          // Copy: files and folders out, a raw item's sectors to a file
    SearchFiles,      // Search Files or Folders
    OpenDiskImage,    // File > Open Disk Image...: a new drive from an image file
    CloseDrive,       // File > Close Drive: the selected drive out of the tree
    ToggleMap,        // shows or hides the map panel
};

// When a command is enabled.
enum class Rule {
    Always,
    DiskReady,        // once drive enumeration has been reached at start-up
    PreviousAllowed,
    NextAllowed,
    Disabled,         // a command without a handler
    ListPaneExists,
    PageHasChanges,   // the dump page shown has unwritten edits
    CanUndo,          // an edit of the page to step back over
    CanRedo,          // an undone edit to make again
    CopySource,       // the tree's selection is something Copy acts on
    ItemSelected,     // the tree has a selected item (a drive or something on one)
    DriveSelected,    // the tree's selection is a drive's own item
};

// What a command's check mark shows.
enum class Check {
    None,
    ToolbarVisible,
    StatusBarVisible,
    ModeFlag,         // the program's check mark of the command (the display modes)
    ReportView,       // the list pane is in report view
    MapVisible,       // the map panel is shown
};

// Where a command appears: a menu of the bar, the toolbar, or only the keys.
constexpr const char* kOnToolbar = "toolbar";
constexpr const char* kKeysOnly = "";

struct CommandRow {
    const char* place;  // menu title, kOnToolbar or kKeysOnly
    const char* text;   // menu text; after "\t" the shortcut label, which binds nothing
    int id;             // 0 for a menu separator
    Handler handler;
    Rule rule;
    Check check;
};

struct AcceleratorRow {
    QKeyCombination keys;
    int command;
};

struct ToolbarButton {
    int command;        // 0 for a separator
    const char* icon;   // resource path of the button's picture
};

// The commands, in menu order; toolbar-only and key-only commands last.
std::span<const CommandRow> CommandTable();
// The accelerator table: keys as bound. Where two rows bind the same keys,
// the first is the one that counts.
std::span<const AcceleratorRow> AcceleratorTable();
// The toolbar's buttons and separators, in order.
std::span<const ToolbarButton> ToolbarButtons();

// The row of a command id; null when the id has no row (a command that only
// an accelerator names, without a handler).
const CommandRow* FindCommand(int id);

// The command's tool tip: the line after "\n" in its description in the
// string table ("" when it has none).
std::string_view CommandToolTip(int id);

// The commands of the frame that no menu shows.
constexpr int kCmdExit = 57665;
constexpr int kCmdToolbar = 59392;
constexpr int kCmdStatusBar = 59393;
constexpr int kCmdDetails = 59411;
constexpr int kCmdNextPane = 57680;
constexpr int kCmdPreviousPane = 57681;
constexpr int kCmdScanDisks = 32787;
constexpr int kCmdOpenDiskImage = 33003;
constexpr int kCmdCloseDrive = 33004;
constexpr int kCmdMap = 33002;

}  // namespace quarnel::app
