#include "app/COskanView.h"

#include <QColor>
#include <QContextMenuEvent>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <limits>

#include "app/window_port.h"
#include "pages/pages.h"
#include "tools/program.h"

namespace quarnel::app {

COskanListModel::COskanListModel(QObject* parent) : QAbstractTableModel(parent) {}

int COskanListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(index_.size());
}

COskanListModel::Row COskanListModel::row(int r) const
{
    const ui::NumberedRows::Where where = index_.find(static_cast<std::uint64_t>(r));
    if (where.numbered) return Row{where.data, -1};
    return rows_[static_cast<std::size_t>(where.stored)];
}

int COskanListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant COskanListModel::data(const QModelIndex& index, int role) const
{
    bool marks = role == Qt::FontRole || role == Qt::ForegroundRole;
    if ((role != Qt::DisplayRole && !marks) || !index.isValid() || index.row() >= rowCount() ||
        index.column() >= columnCount())
        return {};
    const Row r = row(index.row());
    if (marks && role == Qt::FontRole && cellMarked(index)) {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    if (marks) {
        if (r.texts >= 0 || !cellChanged || !cellChanged(r.data, index.column())) return {};
        if (role == Qt::ForegroundRole) return QColor(QRgb(kChangedByteColour));
        QFont bold = changedFont;
        bold.setBold(true);
        return bold;
    }
    if (r.texts >= 0) {
        const auto& cells = texts_[static_cast<std::size_t>(r.texts)];
        auto c = static_cast<std::size_t>(index.column());
        return c < cells.size() ? DiskText(cells[c]) : QString();
    }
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
    beginResetModel();
    rows_.clear();
    rows_.shrink_to_fit();
    index_.clear();
    texts_.clear();
    headers_.clear();
    markedFirst_ = markedCount_ = 0;
    endResetModel();
}

void COskanListModel::setMarked(int first, int count)
{
    markedFirst_ = std::max(first, 0);
    markedCount_ = std::max(count, 0);
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

bool COskanListModel::cellMarked(const QModelIndex& index) const
{
    if (markedCount_ == 0 || !index.isValid() || index.row() >= rowCount()) return false;
    const Row r = row(index.row());
    if (r.texts >= 0) return false;
    const int column = index.column();
    int k = column >= 1 && column <= 16 ? column - 1 : column >= 18 && column <= 33 ? column - 18 : -1;
    if (k < 0) return false;
    const int64_t byte = int64_t(r.data) * 16 + k;
    return byte >= markedFirst_ && byte < int64_t(markedFirst_) + markedCount_;
}

void COskanListModel::addColumn(const QString& header)
{
    int at = columnCount();
    beginInsertColumns(QModelIndex(), at, at);
    headers_.push_back(header);
    endInsertColumns();
}

void COskanListModel::addDataRows(const std::vector<std::uint32_t>& rowData)
{
    if (rowData.empty()) return;
    int first = rowCount();
    int room = std::numeric_limits<int>::max() - first;
    int count = static_cast<int>(std::min<std::size_t>(rowData.size(), static_cast<std::size_t>(room)));
    if (count <= 0) return;
    beginInsertRows(QModelIndex(), first, first + count - 1);
    rows_.reserve(rows_.size() + static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) rows_.push_back(Row{rowData[static_cast<std::size_t>(i)], -1});
    index_.addStored(static_cast<std::uint64_t>(count));
    endInsertRows();
}

void COskanListModel::addNumberedRows(std::uint64_t count, std::uint32_t step)
{
    const int first = rowCount();
    const std::uint64_t room = static_cast<std::uint64_t>(std::numeric_limits<int>::max() - first);
    const int n = static_cast<int>(std::min(count, room));
    if (n <= 0) return;
    beginInsertRows(QModelIndex(), first, first + n - 1);
    index_.addNumbered(static_cast<std::uint64_t>(n), step);
    endInsertRows();
}

void COskanListModel::addTextRow(const std::vector<std::string>& cells)
{
    int at = rowCount();
    if (at == std::numeric_limits<int>::max()) return;
    beginInsertRows(QModelIndex(), at, at);
    texts_.push_back(cells);
    rows_.push_back(Row{0, static_cast<std::int32_t>(texts_.size() - 1)});
    index_.addStored(1);
    endInsertRows();
}

void COskanListModel::refreshRows(int first, int last)
{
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
        // A search's hit stands out of its selected row: white on dark blue.
        auto* model = qobject_cast<const COskanListModel*>(index.model());
        if (model && model->cellMarked(index)) {
            option->state |= QStyle::State_Selected;
            option->palette.setColor(QPalette::Active, QPalette::Highlight, QColor(0x00, 0x3C, 0xB4));
            option->palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0x00, 0x3C, 0xB4));
            option->palette.setColor(QPalette::Active, QPalette::HighlightedText, Qt::white);
            option->palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::white);
        }
    }
};

}  // namespace

double ColumnScale(double charWidth)
{
    return charWidth > kDesignCharWidth ? charWidth / kDesignCharWidth : 1.0;
}

COskanView::COskanView(QWidget* parent) : QTableView(parent), model_(new COskanListModel(this))
{
    setObjectName(QStringLiteral("listPane"));
    // The pages' bytes and fields in the system's fixed-width font, the
    // headers in the window's own; the widths grow with the font.
    QFont headerFont = font();
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    model_->changedFont = font();
    horizontalHeader()->setFont(headerFont);
    columnScale_ = ColumnScale(QFontMetricsF(font()).horizontalAdvance(QLatin1Char('0')));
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
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(false);
    // The style's own minimum (26 px here) would widen the 20 px character
    // columns past their share: a column may be as narrow as a character.
    horizontalHeader()->setMinimumSectionSize(QFontMetrics(font()).horizontalAdvance(QLatin1Char('0')) + 2);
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
    if (!program) {
        model_->cellText = nullptr;
        model_->cellChanged = nullptr;
        return;
    }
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
        QString text = DiskText(header);
        model_->addColumn(text);
        setColumnWidth(model_->columnCount() - 1, columnWidthFor(text, width));
    });
}

int COskanView::scaledWidth(int width) const
{
    return width <= 0 ? 0 : static_cast<int>(width * columnScale_ + 0.5);
}

int COskanView::columnWidthFor(const QString& header, int width) const
{
    // A header is never cut: its text and the margins of its section.
    const int margins = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, horizontalHeader()) + 2;
    int headerWidth = header.isEmpty() ? 0 : horizontalHeader()->fontMetrics().horizontalAdvance(header) + margins;
    return std::max(scaledWidth(width), headerWidth);
}

int COskanView::dumpRowWidth() const
{
    static const char kHex[] = "0123456789ABCDEF";
    int row = columnWidthFor(QStringLiteral("Offset"), kDumpOffsetWidthMax) + columnWidthFor(QString(), kDumpGapWidth);
    for (int i = 0; i < 16; ++i)
        row += columnWidthFor(QStringLiteral("0") + QLatin1Char(kHex[i]), kDumpHexWidth) +
               columnWidthFor(QString(QLatin1Char(kHex[i])), kDumpCharWidth);
    return row;
}

void COskanView::addDataRows(const std::vector<std::uint32_t>& rowData)
{
    CallOnThreadOf(this, [&] { model_->addDataRows(rowData); });
}

void COskanView::addNumberedRows(std::uint64_t count, std::uint32_t step)
{
    CallOnThreadOf(this, [&] { model_->addNumberedRows(count, step); });
}

void COskanView::addTextRow(const std::vector<std::string>& cells)
{
    CallOnThreadOf(this, [&] {
        model_->addTextRow(cells);
        // A row with its own texts (a field name, a date) is never cut: its
        // column grows to the text, up to a bound.
        constexpr int kWidestCell = 1200;
        const int margins = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 2;
        const QFontMetrics metrics(font());
        const int columns = std::min<int>(static_cast<int>(cells.size()), model_->columnCount());
        for (int c = 0; c < columns; ++c) {
            const std::string& cell = cells[static_cast<std::size_t>(c)];
            if (cell.empty()) continue;
            int wanted = std::min(kWidestCell, metrics.horizontalAdvance(DiskText(cell)) + margins);
            if (wanted > columnWidth(c)) setColumnWidth(c, wanted);
        }
    });
}

void COskanView::refreshRows(int first, int last)
{
    CallOnThreadOf(this, [&] {
        model_->refreshRows(first, last);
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
        if (row < 0 || row >= model_->rowCount()) {
            clearSelection();
            return;
        }
        QModelIndex at = model_->index(row, 0);
        selectionModel()->setCurrentIndex(
            at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(at);
    });
}

void COskanView::markBytes(int first, int count)
{
    CallOnThreadOf(this, [&] {
        model_->setMarked(first, count);
        if (count <= 0) return;
        // The rows whose data covers the bytes; a dump's row data is its
        // row of 16 bytes.
        int firstRow = -1, lastRow = -1;
        for (int r = 0; r < model_->rowCount(); ++r) {
            const COskanListModel::Row row = model_->row(r);
            if (row.texts >= 0) continue;
            int64_t at = int64_t(row.data) * 16;
            if (at + 16 > first && at < int64_t(first) + count) {
                if (firstRow < 0) firstRow = r;
                lastRow = r;
            }
        }
        if (firstRow < 0) return;
        scrollTo(model_->index(lastRow, 0));
        scrollTo(model_->index(firstRow, 0));
        emit bytesMarked(firstRow, lastRow);
    });
}

std::vector<int> COskanView::selectedRows() const
{
    return CallOnThreadOf(const_cast<COskanView*>(this), [this] {
        std::vector<int> rows;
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
