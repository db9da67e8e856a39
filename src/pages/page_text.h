// The current page as text: the headers and cells a list pane in memory
// shows, for quarnel-cli and for tests. Cells are converted the way the
// window draws them (DiskTextToUtf8).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "item/failure.h"
#include "pages/pages.h"
#include "ui/memory_port.h"
#include "ui/numbered_rows.h"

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
// --name=VALUE) out of args: the place they give, starting from `place`, or
// the reason a value is not one; `allowOwn` false refuses --mode own.
Result<PagePlace> TakePagePlace(std::vector<std::string>& args, bool allowOwn, PagePlace place = {});

// Where OpenPageAt left the program.
enum class PageOpened {
    AtPlace,       // at the sector asked for, Next pressed as often as asked
    GotoRefused,   // the refusal's message box has told why; the page stays
                   // where it was built and no Next is pressed
};

// Builds the item's page as the right pane would under the place's mode,
// goes to its sector (the Goto dialog answering it) and presses Next as
// often as asked. A failure when the sector is not one the Go to box takes,
// or when Next is not available that often (the page is then where the
// last press left it).
Result<PageOpened> OpenPageAt(PageCore& program, const DiskItem& item, const PagePlace& place);

// A list pane for a page that is printed rather than drawn (quarnel-cli's).
// It keeps what printing needs and nothing more: the columns, one number a
// row added with its number (the row data the cell-text request receives),
// numbered rows as their count alone, and the cells of the rows that carry
// their own texts. A data row's texts are made only while the row is
// printed, so a FAT page of 16 million rows holds no row at all.
class PrintListPane : public ui::ListPane {
public:
    void clear() override;
    void addColumn(std::string_view header, int width) override;
    void addDataRows(const std::vector<std::uint32_t>& rowData) override;
    void addTextRow(const std::vector<std::string>& cells) override;
    void addNumberedRows(std::uint64_t count, std::uint32_t step = 1) override;
    // Nothing is drawn ahead: a printed row's texts are asked for then.
    void refreshRows(int, int) override {}
    int rowCount() const override { return static_cast<int>(index_.size()); }
    void selectRow(int row) override;
    std::vector<int> selectedRows() const override { return selected_; }

    const std::vector<ui::MemoryListPane::Column>& columns() const { return columns_; }
    // Row `row`'s own cells, or null for a data row (or no such row).
    const std::vector<std::string>* rowCells(int row) const;
    // Row `row`'s data number (0 for a row with its own texts).
    std::uint32_t rowData(int row) const;
    // How many cell texts the pane holds: those of the rows with their own.
    std::size_t heldTexts() const;

private:
    std::vector<ui::MemoryListPane::Column> columns_;
    // The data of the rows added one by one (0 for a row with its own
    // texts), and where they lie among the numbered rows.
    std::vector<std::uint32_t> data_;
    ui::NumberedRows index_;
    // The rows with their own texts, by row number, in ascending order.
    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> textRows_;
    std::vector<int> selected_;
};

std::vector<std::string> ShownHeaders(const ui::MemoryListPane& list);
std::vector<std::string> ShownHeaders(const PrintListPane& list);
// Row `row`'s cells: its own texts, or the cell-text request for each column.
std::vector<std::string> ShownRow(const PageCore& program, const ui::MemoryListPane& list, int row);
std::vector<std::string> ShownRow(const PageCore& program, const PrintListPane& list, int row);

struct PageTextOptions {
    bool tsv = false;  // tab-separated, the status as "#status<TAB>first<TAB>second"
    int onlyRow = -1;  // print this row alone (-1: every row)
};

// Prints the headers, the rows and the two status panes. Each cell is made
// into one reused buffer, converted only when it holds a byte that is no
// printable ASCII, and the text goes to out in blocks of about 1 MiB: no
// allocation per cell or row. Plain text pads every column to its widest
// cell, two spaces between columns (the cells are made twice: once for the
// widths, once to write).
void WritePageText(std::ostream& out, const PageCore& program, const ui::MemoryListPane& list,
                   const std::string& firstPane, const std::string& secondPane, const PageTextOptions& options);
void WritePageText(std::ostream& out, const PageCore& program, const PrintListPane& list,
                   const std::string& firstPane, const std::string& secondPane, const PageTextOptions& options);

}  // namespace quarnel
