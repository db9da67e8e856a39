// The raw disk search dialog (CSearchBytesDlg), driven through its controls
// by their ids: the one driver the window's dialog, quarnel-cli's search and
// the tests all go through. It reads the controls into a SearchRequest,
// starts the search job (tools/search.h) on the program's runner, shows the
// job's progress in the controls, and in the job's completion, on the
// user-interface thread, tells the outcome, shows the hit on the raw sector
// page and gives the controls back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/program.h"
#include "tools/search.h"
#include "ui/tool_dialogs.h"

namespace quarnel {

namespace search_ids {
constexpr int kDialog = 149;
constexpr int kHexadecimal = 1022;   // radio "&Hexadecimal Search"
constexpr int kString = 1024;        // radio "St&ring Search"
constexpr int kStringBox = 1041;     // the search string
constexpr int kStartBox = 1015;      // the starting sector, decimal
constexpr int kProgressText = 1042;  // "%lu of %lu, %u%% Completed"
constexpr int kProgress = 1023;      // the progress bar
constexpr int kSearch = 1043;        // "&Search"
constexpr int kStop = 1025;          // "S&top"
constexpr int kClose = 3;            // "&Close"
constexpr int kFindNext = 33010;     // "Find &Next": on from the last hit
constexpr int kBackward = 33011;     // check box "&Backward"
constexpr int kIgnoreCase = 33012;   // check box "&Ignore case", the string search's
// The 16 byte fields in their order, left to right, top to bottom.
constexpr int kByteFields[16] = {1026, 1027, 1028, 1029, 1030, 1031, 1032, 1033,
                                 1034, 1035, 1036, 1037, 1038, 1039, 1040, 1016};
}  // namespace search_ids

// Refusals of boxes whose text holds no number: the starting sector, and a
// byte field that does not begin with a hexadecimal digit.
inline constexpr const char* kStartNotANumber = "Starting Sector Number is not a decimal number!";
// With the field's number, 1 to 16.
std::string HexFieldNotANumber(int field);

// The dialog opens: refuses (and closes it) unless Raw Sector Dumping is on
// and the page's item is below a boot record; else fills the starting
// sector and checks Hexadecimal Search.
void SearchDialogOpen(Program& program, ui::ToolDialog& dialog);
void SearchHexadecimalClicked(Program& program, ui::ToolDialog& dialog);
void SearchStringClicked(Program& program, ui::ToolDialog& dialog);
// Search: checks the inputs and starts the job.
void SearchClicked(Program& program, ui::ToolDialog& dialog);
// Find Next: as Search, but from the byte after the last hit (Backward: the
// last occurrence that begins before the hit); Search when there was none.
void SearchFindNextClicked(Program& program, ui::ToolDialog& dialog);
// The search from the byte after sector:byte (Backward: before it), sector
// counted from the volume's first; refused as Search refuses a starting
// sector outside the volume.
void SearchAfter(Program& program, ui::ToolDialog& dialog, uint64_t sector, uint32_t byte);
// Stop: asks the job to stop at its next chunk.
void SearchStopClicked(Program& program);
// The close box or Escape: true when the dialog may close; while a search
// runs it warns, asks the search to stop and returns false.
bool SearchCloseRequested(Program& program);
// Waits until the job has ended and its completion has run (tests,
// quarnel-cli, closing).
void SearchWait(Program& program);
// From Search until the completion has given the controls back.
bool SearchRunning(const Program& program);

// The pieces of the inputs, for tests and quarnel-cli.
// A byte field: its first 9 characters read as "%X"; the low 8 bits. nullopt
// for an empty field (spaces only) in *empty, or one with no hex number.
std::optional<uint8_t> ParseHexField(std::string_view text, bool* empty);
// The starting-sector box: its first 89 characters read as "%lu" by
// ReadDecimalNumber (pages.h), which saturates values beyond 32 bits.
// nullopt when it does not start with a decimal number.
std::optional<uint64_t> ParseStartSector(std::string_view text);

}  // namespace quarnel
