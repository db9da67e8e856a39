/*
 * Shows a page as a table. A model keeps light rows, and the view puts the ListPane calls in front
 * of it. A row holds either a number, whose cell texts are fetched through a callback when they
 * are painted, or an index into a store of ready texts. The callbacks come from attach, so
 * numbered rows stay blank until it has run. The ListPane calls go through CallOnThreadOf, so a
 * worker's request reaches the model and widget on the view's own thread.
 */
#include "app/COskanView.h"

#include <QColor>
#include <QContextMenuEvent>
#include <QFont>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QStyledItemDelegate>

#include <algorithm>
#include <limits>

#include "app/window_port.h"
#include "pages/pages.h"
#include "tools/program.h"

namespace quarnel::app {

COskanListModel::COskanListModel(QObject* parent) : QAbstractTableModel(parent) {}

// A valid parent is a cell, and cells of a flat table have no children, hence zero; the model's
// own calls pass no parent and get the real count.
int COskanListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int COskanListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant COskanListModel::data(const QModelIndex& index, int role) const
{
    bool marks = role == Qt::FontRole || role == Qt::ForegroundRole;
    // The callbacks below rely on this check: they are not called for a row or column outside the
    // table.
    if ((role != Qt::DisplayRole && !marks) || !index.isValid() || index.row() >= rowCount() ||
        index.column() >= columnCount())
        return {};
    const Row& r = rows_[static_cast<std::size_t>(index.row())];
    if (marks) {
        // Only numbered rows can be marked, since the question is asked by number. An empty answer
        // leaves the view's usual font and colour in place.
        if (r.texts >= 0 || !cellChanged || !cellChanged(r.data, index.column())) return {};
        if (role == Qt::ForegroundRole) return QColor(QRgb(kChangedByteColour));
        QFont bold;
        // Only the weight is set, so the delegate takes family and size from the view's font.
        bold.setBold(true);
        return bold;
    }
    if (r.texts >= 0) {
        const auto& cells = texts_[static_cast<std::size_t>(r.texts)];
        auto c = static_cast<std::size_t>(index.column());
        // A text row may have fewer cells than the table has columns: with three headers and two
        // texts, column 2 is drawn blank.
        return c < cells.size() ? DiskText(cells[c]) : QString();
    }
    // Without a callback, as after detach, numbered rows draw blank.
    if (!cellText) return QString();
    return DiskText(cellText(r.data, index.column()));
}

QVariant COskanListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section >= 0 && section < columnCount()) {
        if (role == Qt::DisplayRole) return headers_[static_cast<std::size_t>(section)];
        if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

void COskanListModel::clear()
{
    // The reset drops the columns along with the rows, so the next page must add its headers
    // again. It also makes the view forget its selection and current index. Clearing a vector
    // keeps its capacity, so shrink_to_fit asks for the memory of a long page back.
    beginResetModel();
    rows_.clear();
    rows_.shrink_to_fit();
    texts_.clear();
    headers_.clear();
    endResetModel();
}

void COskanListModel::addColumn(const QString& header)
{
    // Qt must be told the position before headers_ grows. The new column takes the old count as
    // its index: with two columns present it becomes column 2.
    int at = columnCount();
    beginInsertColumns(QModelIndex(), at, at);
    headers_.push_back(header);
    endInsertColumns();
}

void COskanListModel::addDataRows(const std::vector<std::uint32_t>& rowData)
{
    if (rowData.empty()) return;
    int first = rowCount();
    // Qt counts rows in int, so whatever would pass that limit is dropped. With 10 rows present
    // and 5 arriving, count is 5 and rows 10 to 14 are announced, the last one included.
    int room = std::numeric_limits<int>::max() - first;
    int count = static_cast<int>(std::min<std::size_t>(rowData.size(), static_cast<std::size_t>(room)));
    if (count <= 0) return;
    beginInsertRows(QModelIndex(), first, first + count - 1);
    rows_.reserve(rows_.size() + static_cast<std::size_t>(count));
    // The -1 marks the row as numbered; data() tests that field to choose between the callback and
    // the stored texts.
    for (int i = 0; i < count; ++i) rows_.push_back(Row{rowData[static_cast<std::size_t>(i)], -1});
    endInsertRows();
}

void COskanListModel::addTextRow(const std::vector<std::string>& cells)
{
    int at = rowCount();
    if (at == std::numeric_limits<int>::max()) return;
    beginInsertRows(QModelIndex(), at, at);
    // The index into texts_ is not the row number: a first text row added after 100 numbered rows
    // is row 100 but entry 0. Its data field of 0 has no meaning.
    texts_.push_back(cells);
    rows_.push_back(Row{0, static_cast<std::int32_t>(texts_.size() - 1)});
    endInsertRows();
}

void COskanListModel::refreshRows(int first, int last)
{
    // Both ends are clamped: -3 to 1000 on a list of 20 rows becomes 0 to 19. On an empty list
    // last becomes -1, and nothing is sent.
    first = std::max(first, 0);
    last = std::min(last, rowCount() - 1);
    if (first > last || columnCount() == 0) return;
    emit dataChanged(index(first, 0), index(last, columnCount() - 1), {Qt::DisplayRole});
}

// ---------------------------------------------------------------------------

namespace {

// Rows are selected whole, so no cell of them draws a focus frame of its own.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~QStyle::State_HasFocus;
    }
};

}  // namespace

// The model and the delegate are children of the view, so Qt deletes them with it.
COskanView::COskanView(QWidget* parent) : QTableView(parent), model_(new COskanListModel(this))
{
    setObjectName(QStringLiteral("listPane"));
    setModel(model_);
    setItemDelegate(new RowDelegate(this));
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setTabKeyNavigation(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    // One fixed height for the rows spares the view from measuring their contents, which would
    // mean fetching cell texts.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setSectionsClickable(false);

    // The selection stays visible while the pane has no focus.
    QPalette pal = palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Button).darker(115));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::Text));
    setPalette(pal);
}

void COskanView::attach(Program* program)
{
    // A null program only stops the questions; the rows stay, whereas detach removes them too.
    if (!program) {
        model_->cellText = nullptr;
        model_->cellChanged = nullptr;
        return;
    }
    // Both lambdas hold the bare pointer, so the program must stay alive until detach or
    // attach(nullptr) has replaced them.
    model_->cellChanged = [program](uint32_t rowData, int column) {
        return DumpCellChanged(*program, rowData, column);
    };
    model_->cellText = [program](uint32_t rowData, int column) {
        return CellText(*program, rowData, column);
    };
}

void COskanView::OnInitialUpdate() { setSelectionBehavior(QAbstractItemView::SelectRows); }

void COskanView::detach()
{
    // The callbacks go first, so no repaint caused by the emptying can reach the program. Unlike
    // clear(), this runs directly on the caller's thread and leaves resets_ as it is.
    model_->cellText = nullptr;
    model_->cellChanged = nullptr;
    model_->clear();
}

void COskanView::clear()
{
    CallOnThreadOf(this, [this] {
        ++resets_;
        model_->clear();
    });
}

void COskanView::addColumn(std::string_view header, int width)
{
    CallOnThreadOf(this, [&] {
        model_->addColumn(DiskText(header));
        // The width belongs to the column just added, which is the last one; a negative width is
        // raised to zero.
        setColumnWidth(model_->columnCount() - 1, std::max(width, 0));
    });
}

void COskanView::addDataRows(const std::vector<std::uint32_t>& rowData)
{
    CallOnThreadOf(this, [&] { model_->addDataRows(rowData); });
}

void COskanView::addTextRow(const std::vector<std::string>& cells)
{
    CallOnThreadOf(this, [&] { model_->addTextRow(cells); });
}

void COskanView::refreshRows(int first, int last)
{
    CallOnThreadOf(this, [&] {
        model_->refreshRows(first, last);
        // The model's signal names only the text role; repainting the whole viewport also brings
        // the bold and colour marks up to date.
        viewport()->update();
    });
}

int COskanView::rowCount() const
{
    return CallOnThreadOf(const_cast<COskanView*>(this), [this] { return model_->rowCount(); });
}

void COskanView::selectRow(int row)
{
    CallOnThreadOf(this, [&] {
        // A row outside the list, such as -1, selects nothing. The current index is left alone, so
        // a later double click can still report that row.
        if (row < 0 || row >= model_->rowCount()) {
            clearSelection();
            return;
        }
        QModelIndex at = model_->index(row, 0);
        // Replaces any earlier selection with this whole row and also makes it current, which is
        // what a double click reads.
        selectionModel()->setCurrentIndex(
            at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(at);
    });
}

std::vector<int> COskanView::selectedRows() const
{
    return CallOnThreadOf(const_cast<COskanView*>(this), [this] {
        std::vector<int> rows;
        // Qt gives one index per fully selected row in no promised order, so rows picked as 7, 2,
        // 3 are returned as 2, 3, 7.
        for (const QModelIndex& i : selectionModel()->selectedRows()) rows.push_back(i.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    });
}

std::vector<std::pair<QString, int>> COskanView::contextMenuEntries() const
{
    std::vector<std::pair<QString, int>> entries;
    for (const MenuEntry& e : ListContextMenu())
        entries.emplace_back(QString::fromLatin1(e.text), e.command);
    return entries;
}

void COskanView::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
    QMenu menu(this);
    // The command id travels in the action's data. A menu closed without a choice returns null,
    // and no command is sent.
    for (const auto& [text, id] : contextMenuEntries()) menu.addAction(text)->setData(id);
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen) emit commandRequested(chosen->data().toInt());
}

void COskanView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The view's own handling first: a double click on a row gives that row
    // the focus. One below the last row leaves the focus where it was, so
    // the row that had it is edited; with no focused row the core is told
    // -1 (it still says that editing wants a dumping mode).
    QTableView::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton) return;
    QModelIndex focused = currentIndex();
    emit rowActivated(focused.isValid() ? focused.row() : -1);
}

}  // namespace quarnel::app
