// The list pane: the page of the selected tree item in report view. Rows
// either carry a number, and their cells are asked of the pages only when
// the list draws them, or carry their own texts.
#pragma once

#include <QAbstractTableModel>
#include <QTableView>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void clear();
    void addColumn(const QString& header);
    void addDataRows(const std::vector<std::uint32_t>& rowData);
    void addTextRow(const std::vector<std::string>& cells);
    void refreshRows(int first, int last);

    // What a row carries: its number, or the index of its own texts.
    struct Row {
        std::uint32_t data = 0;
        std::int32_t texts = -1;
    };
    const Row& row(int r) const { return rows_[static_cast<std::size_t>(r)]; }

private:
    std::vector<QString> headers_;
    std::vector<Row> rows_;
    std::vector<std::vector<std::string>> texts_;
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
    // How many times the pane was reset (each page build starts with one).
    int resets() const { return resets_; }

    // ui::ListPane. Callable from a worker thread, which then waits.
    void clear() override;
    void addColumn(std::string_view header, int width) override;
    void addDataRows(const std::vector<std::uint32_t>& rowData) override;
    void addTextRow(const std::vector<std::string>& cells) override;
    void refreshRows(int first, int last) override;
    int rowCount() const override;
    void selectRow(int row) override;
    std::vector<int> selectedRows() const override;

    // The entries of the context menu.
    std::vector<std::pair<QString, int>> contextMenuEntries() const;

signals:
    void commandRequested(int id);
    // A double click anywhere in the list: the edit of the row that has the
    // focus then (-1 when none has).
    void rowActivated(int row);
    void stateChanged();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    COskanListModel* model_;
    int resets_ = 0;
};

}  // namespace quarnel::app
