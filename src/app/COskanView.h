// The list pane: the page of the selected tree item in report view. Rows
// either carry a number, and their cells are asked of the pages only when
// the list draws them, or carry their own texts.
//
// Neither the model nor the view keeps anything per row: the model answers
// a row from its count of numbered rows (ui::NumberedRows), and the view
// draws rows of one height under a header of columns alone, so a FAT page
// of 16.7 million rows (a 1 TiB FAT32 volume) costs what a page of ten
// does. (A QTableView's row header keeps a section for each row, about
// 8 bytes a row, even hidden.)
#pragma once

#include <QAbstractItemView>
#include <QAbstractTableModel>
#include <QFont>
#include <QHeaderView>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/numbered_rows.h"
#include "ui/port.h"

namespace quarnel {
struct Program;
}

namespace quarnel::app {

// The colour of a changed byte in a dump (dark red).
inline constexpr unsigned kChangedByteColour = 0xC00000;

class COskanListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit COskanListModel(QObject* parent = nullptr);

    // The cell-text request for rows that carry a number.
    std::function<std::string(uint32_t rowData, int column)> cellText;
    // Whether a cell shows a byte changed and not written: drawn bold and
    // in kChangedByteColour.
    std::function<bool(uint32_t rowData, int column)> cellChanged;
    // The bytes of a search's hit, marked: page offsets first .. first +
    // count - 1 of a dump, in its byte and character columns.
    void setMarked(int first, int count);
    bool cellMarked(const QModelIndex& index) const;
    // The font a changed byte is drawn in, bold: the list's own.
    QFont changedFont;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void clear();
    void addColumn(const QString& header);
    void addDataRows(const std::vector<std::uint32_t>& rowData);
    void addTextRow(const std::vector<std::string>& cells);
    // count rows carrying 0, step, 2 step, ..., held as their count.
    void addNumberedRows(std::uint64_t count, std::uint32_t step);
    void refreshRows(int first, int last);

    // What a row carries: its number, or the index of its own texts.
    struct Row {
        std::uint32_t data = 0;
        std::int32_t texts = -1;
    };
    // Row r (below rowCount()).
    Row row(int r) const;

private:
    std::vector<QString> headers_;
    // The rows added one by one; numbered rows are only counted (index_).
    std::vector<Row> rows_;
    ui::NumberedRows index_;
    std::vector<std::vector<std::string>> texts_;
    int markedFirst_ = 0, markedCount_ = 0;
};

// A table of rows of one height: a header of columns, row r drawn at
// (r - first row shown) times the row height, scrolled a row at a time
// vertically and by pixels horizontally; rows are selected whole, several
// at once (extended selection).
class COskanView : public QAbstractItemView, public ui::ListPane {
    Q_OBJECT
public:
    explicit COskanView(QWidget* parent = nullptr);

    // The program whose cell texts this pane shows.
    void attach(Program* program);
    // The view's initial update: whole-row selection.
    void OnInitialUpdate();
    // Empties the pane and stops asking for cell texts.
    void detach();

    COskanListModel* listModel() const { return model_; }
    QHeaderView* horizontalHeader() const { return header_; }
    int columnWidth(int column) const { return header_->sectionSize(column); }
    void setColumnWidth(int column, int width) { header_->resizeSection(column, width); }
    // Every row's height in pixels.
    int rowHeight() const { return rowHeight_; }

    // QAbstractItemView.
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    // The factor every column width the pages give is drawn with: the
    // dump font's character width over that of the font the widths were
    // made for (ColumnScale), never below 1.
    double columnScale() const { return columnScale_; }
    // A width the pages give, in this pane's pixels.
    int scaledWidth(int width) const;
    // The width a column the pages add with this header and width gets:
    // the scaled width, or the header's text with its margins if wider.
    int columnWidthFor(const QString& header, int width) const;
    // The width of a whole dump row (offset, 16 bytes, gap, 16 characters)
    // with the widest offset column, as addColumn would make it.
    int dumpRowWidth() const;
    // How many times the pane was reset (each page build starts with one).
    int resets() const { return resets_; }

    // ui::ListPane. Callable from a worker thread, which then waits.
    void clear() override;
    void addColumn(std::string_view header, int width) override;
    void addDataRows(const std::vector<std::uint32_t>& rowData) override;
    void addTextRow(const std::vector<std::string>& cells) override;
    void addNumberedRows(std::uint64_t count, std::uint32_t step = 1) override;
    void refreshRows(int first, int last) override;
    int rowCount() const override;
    void selectRow(int row) override;
    std::vector<int> selectedRows() const override;
    void markBytes(int first, int count) override;

    // The entries of the context menu.
    std::vector<std::pair<QString, int>> contextMenuEntries() const;

signals:
    void commandRequested(int id);
    // A double click anywhere in the list: the edit of the row that has the
    // focus then (-1 when none has).
    void rowActivated(int row);
    void stateChanged();
    // Bytes were marked (a search's hit) and scrolled into view: rows
    // firstRow .. lastRow.
    void bytesMarked(int firstRow, int lastRow);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    void initViewItemOption(QStyleOptionViewItem* option) const override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

private:
    // The first row shown (the vertical scroll bar's value), the rows that
    // fit the viewport whole (at least 1), and the viewport's y of row r.
    int firstRow() const;
    int rowsInView() const;
    qint64 rowY(int row) const;
    // The rows and columns changed: the scroll bars' ranges and the view.
    void layoutChanged();
    // Column's width made that of its widest cell in view, or its header's.
    void fitColumn(int column);

    COskanListModel* model_;
    QHeaderView* header_;
    int rowHeight_ = 1;
    bool inGeometries_ = false;
    int resets_ = 0;
    double columnScale_ = 1.0;
};

// The width in pixels of a character of the font the pages' column widths
// were made for (MS Sans Serif 8 pt at 96 dpi: its dialog base unit).
inline constexpr double kDesignCharWidth = 6.0;
// The scale for a font whose characters are charWidth pixels wide: their
// ratio to kDesignCharWidth, never below 1 (a narrower font keeps the
// widths as they are).
double ColumnScale(double charWidth);

}  // namespace quarnel::app
