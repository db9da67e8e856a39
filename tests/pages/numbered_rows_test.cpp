// Rows held as a count beside rows held one by one: the memory pane and
// quarnel-cli's print pane give every row the data or texts it was added
// with, in the order added, whatever the mix.
#include <gtest/gtest.h>

#include "pages/page_text.h"
#include "ui/memory_port.h"

namespace quarnel {
namespace {

// A text row, three numbered rows of step 32, two data rows, two numbered
// rows of step 1, a text row.
template <class Pane>
void Fill(Pane& pane)
{
    pane.addTextRow({"first", "row"});
    pane.addNumberedRows(3, 32);
    pane.addDataRows({7, 9});
    pane.addNumberedRows(0, 5);  // nothing
    pane.addNumberedRows(2);
    pane.addTextRow({"last"});
}

struct Expected {
    const char* text;  // null for a data row
    uint32_t data;
};
const Expected kRows[] = {{"first", 0}, {nullptr, 0}, {nullptr, 32}, {nullptr, 64}, {nullptr, 7},
                          {nullptr, 9}, {nullptr, 0}, {nullptr, 1},  {"last", 0}};

TEST(NumberedRows, MemoryPaneGivesEachRowWhatItWasAddedWith)
{
    ui::MemoryListPane pane;
    Fill(pane);
    ASSERT_EQ(pane.rowCount(), int(std::size(kRows)));
    std::size_t r = 0;
    for (const auto& row : pane.rows) {
        SCOPED_TRACE(r);
        EXPECT_EQ(row.hasText, kRows[r].text != nullptr);
        if (kRows[r].text) EXPECT_EQ(row.cells.at(0), kRows[r].text);
        else EXPECT_EQ(row.data, kRows[r].data);
        EXPECT_EQ(pane.rows.data(r), kRows[r].text ? 0u : kRows[r].data);
        EXPECT_EQ(pane.rows.cells(r) != nullptr, kRows[r].text != nullptr);
        ++r;
    }
    EXPECT_EQ(r, std::size(kRows));
    EXPECT_THROW(pane.rows.at(std::size(kRows)), std::out_of_range);
    pane.clear();
    EXPECT_EQ(pane.rowCount(), 0);
    pane.addNumberedRows(2, 64);
    EXPECT_EQ(pane.rows[1].data, 64u);
}

TEST(NumberedRows, PrintPaneGivesEachRowWhatItWasAddedWith)
{
    PrintListPane pane;
    Fill(pane);
    ASSERT_EQ(pane.rowCount(), int(std::size(kRows)));
    for (int r = 0; r < pane.rowCount(); ++r) {
        SCOPED_TRACE(r);
        const std::vector<std::string>* cells = pane.rowCells(r);
        ASSERT_EQ(cells != nullptr, kRows[r].text != nullptr);
        if (cells) EXPECT_EQ(cells->at(0), kRows[r].text);
        else EXPECT_EQ(pane.rowData(r), kRows[r].data);
    }
    EXPECT_EQ(pane.heldTexts(), 3u);
}

// A pane that only takes rows one number each gets numbered rows that way.
TEST(NumberedRows, APaneWithoutACountGetsTheRowsAsData)
{
    struct DataOnly : ui::ListPane {
        std::vector<uint32_t> data;
        void clear() override {}
        void addColumn(std::string_view, int) override {}
        void addDataRows(const std::vector<std::uint32_t>& d) override { data.insert(data.end(), d.begin(), d.end()); }
        void addTextRow(const std::vector<std::string>&) override {}
        void refreshRows(int, int) override {}
        int rowCount() const override { return int(data.size()); }
        void selectRow(int) override {}
        std::vector<int> selectedRows() const override { return {}; }
    } pane;
    pane.addNumberedRows(70000, 64);
    ASSERT_EQ(pane.data.size(), 70000u);
    EXPECT_EQ(pane.data[0], 0u);
    EXPECT_EQ(pane.data[65536], 65536u * 64);
    EXPECT_EQ(pane.data[69999], 69999u * 64);
}

}  // namespace
}  // namespace quarnel
