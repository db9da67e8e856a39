// The current page as text: the headers and cells a list pane in memory
// shows, for quarnel-cli and for tests. Cells are converted the way the
// window draws them (DiskTextToUtf8).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pages/pages.h"
#include "ui/memory_port.h"

namespace quarnel {

// The display modes by their quarnel-cli names: own (neither mode), sector
// (Sector/Cluster Dumping), raw (Raw Sector Dumping).
enum class DisplayMode { Own, Sector, Raw };
// Sets the two check marks for the mode.
void SetDisplayMode(PageCore& program, DisplayMode mode);

// Where a page is opened: the mode, a sector to go to, Next presses.
struct PagePlace {
    DisplayMode mode = DisplayMode::Own;
    std::optional<uint32_t> gotoSector;
    uint32_t next = 0;
};

// Takes "--mode own|sector|raw", "--next N" and "--goto SECTOR" (also as
// --name=VALUE) out of args. False with the reason in *error for a value
// that is not one; `allowOwn` false refuses --mode own.
bool TakePagePlace(std::vector<std::string>& args, PagePlace* place, bool allowOwn, std::string* error);

// Builds the item's page as the right pane would under the place's mode,
// goes to its sector (the Goto dialog answering it) and presses Next as
// often as asked. False with the reason in *error when Next is not
// available that often; the page is then where the last press left it.
bool OpenPageAt(PageCore& program, const DiskItem& item, const PagePlace& place, std::string* error);

std::vector<std::string> ShownHeaders(const ui::MemoryListPane& list);
// Row `row`'s cells: its own texts, or the cell-text request for each column.
std::vector<std::string> ShownRow(const PageCore& program, const ui::MemoryListPane& list, int row);

struct PageTextOptions {
    bool tsv = false;  // tab-separated, the status as "#status<TAB>first<TAB>second"
    int onlyRow = -1;  // print this row alone (-1: every row)
};

// Prints the headers, the rows and the two status panes. Plain text pads
// every column to its widest cell, two spaces between columns.
void WritePageText(std::ostream& out, const PageCore& program, const ui::MemoryListPane& list,
                   const std::string& firstPane, const std::string& secondPane, const PageTextOptions& options);

}  // namespace quarnel
