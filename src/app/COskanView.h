// The list pane: the page of the selected tree item in report view. Rows
// either carry a number, and their cells are asked of the pages only when
// the list draws them, or carry their own texts.
#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <QTableView>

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

class COskanView : public QTableView, public ui::ListPane {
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

private:
    COskanListModel* model_;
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
