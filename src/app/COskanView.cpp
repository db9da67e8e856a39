/*
 * Shows a page as a read-only table: a model keeps the rows compactly, and a view lays them out
 * and paints them under its own header. Page code fills it through the view's calls, which pass
 * through CallOnThreadOf to the model; the model's insert and reset signals then make the view
 * recompute its scroll ranges. A data row stores one number, not its text: the cell text is asked
 * for through a callback when it is needed, so attach has to run before such rows show anything,
 * and detach before the program goes. The vertical scroll position counts rows rather than pixels,
 * and row geometry is worked out from one fixed row height.
 */
#include "app/COskanView.h"

#include <QColor>
#include <QContextMenuEvent>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "app/window_port.h"
#include "pages/pages.h"
#include "tools/program.h"

namespace quarnel::app {

COskanListModel::COskanListModel(QObject* parent) : QAbstractTableModel(parent) {}

int COskanListModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(index_.size());
}

// Stored and numbered rows share one numbering, so r cannot index rows_ directly; index_
// translates it. With 2 text rows, 1000 numbered rows and then one stored row, row 1002 is
// rows_[2]. The caller keeps r within rowCount(). In the result, texts is -1 for a data row and
// otherwise the position of its cells in texts_.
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
    // A search hit is bold whether or not its byte has changed, so it is tested before the
    // changed-byte rule below.
    if (marks && role == Qt::FontRole && cellMarked(index)) {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    if (marks) {
        // Rows with their own texts have no bytes that could change, and without a callback no
        // cell counts as changed.
        if (r.texts >= 0 || !cellChanged || !cellChanged(r.data, index.column())) return {};
        if (role == Qt::ForegroundRole) return QColor(QRgb(kChangedByteColour));
        QFont bold = changedFont;
        bold.setBold(true);
        return bold;
    }
    if (r.texts >= 0) {
        const auto& cells = texts_[static_cast<std::size_t>(r.texts)];
        auto c = static_cast<std::size_t>(index.column());
        // A text row may have fewer cells than there are columns; the rest show as empty.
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

// The marked range goes too, since it holds byte positions of the page being dropped. The
// callbacks stay, so the next page's rows find their text without another attach. The reset signal
// makes the view lay itself out again.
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

// The range counts bytes from the start of the dump, not rows. A negative start becomes 0, and a
// count of 0 or less marks nothing. The whole table is reported as changed because both the old
// and the new range have to be redrawn.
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
    // Dump columns: 0 is the offset, 1 to 16 the hex bytes, 17 the gap, 18 to 33 the characters.
    // Both halves give the same k, so a byte is marked twice: columns 5 and 22 both give k = 4,
    // which is byte 36 in the row whose data is 2.
    int k = column >= 1 && column <= 16 ? column - 1 : column >= 18 && column <= 33 ? column - 18 : -1;
    if (k < 0) return false;
    // Widened first: a 32-bit row number times 16 can pass the range of 32 bits.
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

// Qt counts rows in an int, so rows past that limit are dropped without notice. rows_ and index_
// must grow by the same count; otherwise row() would fetch the wrong stored row from then on.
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

// Nothing is added to rows_ here: index_ takes the count and step, and row() gets each row's data
// back from it. That is what lets a dump have a very large number of rows. The count is cut to
// what still fits Qt's int row numbers.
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
    // The row points at the texts just pushed, so texts_ has to grow first. Its data of 0 is a
    // filler; the code here tests texts before it reads data.
    rows_.push_back(Row{0, static_cast<std::int32_t>(texts_.size() - 1)});
    index_.addStored(1);
    endInsertRows();
}

// The range is inclusive and is cut to the rows that exist. Asking for rows 5 to 9 of a table with
// 5 rows leaves last at 4, before first, so nothing is sent.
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
        // The base fills in the state and palette, so the changes below have to follow it.
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~QStyle::State_HasFocus;
        // A search's hit stands out of its selected row: white on dark blue.
        auto* model = qobject_cast<const COskanListModel*>(index.model());
        if (model && model->cellMarked(index)) {
            // The selected state makes the style use the highlight colours. They are set for the
            // active and inactive groups alike, so the hit looks the same when the pane loses the
            // focus.
            option->state |= QStyle::State_Selected;
            option->palette.setColor(QPalette::Active, QPalette::Highlight, QColor(0x00, 0x3C, 0xB4));
            option->palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0x00, 0x3C, 0xB4));
            option->palette.setColor(QPalette::Active, QPalette::HighlightedText, Qt::white);
            option->palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::white);
        }
    }
};

}  // namespace

// Widths only ever grow: a font half as wide again as the design width gives 1.5, a narrower one
// still gives 1.0.
double ColumnScale(double charWidth)
{
    return charWidth > kDesignCharWidth ? charWidth / kDesignCharWidth : 1.0;
}

COskanView::COskanView(QWidget* parent)
    : QAbstractItemView(parent), model_(new COskanListModel(this)), header_(new QHeaderView(Qt::Horizontal, this))
{
    setObjectName(QStringLiteral("listPane"));
    // The pages' bytes and fields in the system's fixed-width font, the
    // headers in the window's own; the widths grow with the font.
    QFont headerFont = font();
    // The former font is already kept for the header. The changed-byte font, the column scale and
    // the row height below are all taken from the fixed-width font, so it must be set before them.
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    model_->changedFont = font();
    header_->setFont(headerFont);
    columnScale_ = ColumnScale(QFontMetricsF(font()).horizontalAdvance(QLatin1Char('0')));
    rowHeight_ = fontMetrics().height() + 4;
    // Setting the model creates the selection model that the header shares two lines further on,
    // so this comes first.
    setModel(model_);
    header_->setModel(model_);
    header_->setSelectionModel(selectionModel());
    setItemDelegate(new RowDelegate(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setTabKeyNavigation(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // With this mode the scroll bar's value is a row number, which firstRow() and the range set in
    // updateGeometries() rely on.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    header_->setSectionResizeMode(QHeaderView::Interactive);
    header_->setStretchLastSection(false);
    // The style's own minimum (26 px here) would widen the 20 px character
    // columns past their share: a column may be as narrow as a character.
    header_->setMinimumSectionSize(QFontMetrics(font()).horizontalAdvance(QLatin1Char('0')) + 2);
    header_->setHighlightSections(false);
    header_->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header_->setSectionsClickable(false);
    // A column resized (by the pages or the user's drag) moves the columns
    // after it: drawn again, the horizontal range anew.
    connect(header_, &QHeaderView::sectionResized, this, [this] { layoutChanged(); });
    connect(header_, &QHeaderView::sectionCountChanged, this, [this] { layoutChanged(); });
    connect(header_, &QHeaderView::geometriesChanged, this, [this] { layoutChanged(); });
    // A double click on a column's edge fits it to its cells in view and
    // its header.
    connect(header_, &QHeaderView::sectionHandleDoubleClicked, this, [this](int column) { fitColumn(column); });
    // Inserting and resetting are the model changes that alter the number of rows, and with it the
    // scroll range. New columns arrive through the header's signals above.
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { layoutChanged(); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { layoutChanged(); });

    // The selection stays visible while the pane has no focus.
    QPalette pal = palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Button).darker(115));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::Text));
    setPalette(pal);
}

int COskanView::firstRow() const { return verticalScrollBar()->value(); }

// Counts whole rows only: 100 pixels at 18 a row give 5. It is at least 1, so that a page step
// still moves in a very low window.
int COskanView::rowsInView() const { return std::max(1, viewport()->height() / rowHeight_); }

// Relative to the viewport and negative above it: with row 100 on top and 18 pixels a row, row 103
// is at 54 and row 98 at -36. It is 64 bits wide because a far row's distance does not fit an int.
qint64 COskanView::rowY(int row) const { return qint64(row - firstRow()) * rowHeight_; }

void COskanView::layoutChanged()
{
    updateGeometries();
    viewport()->update();
}

// Measures only the rows in view, plus the one cut off at the bottom, since a dump can be too long
// to measure whole. The column may become narrower as well as wider; the resize signal then
// updates the layout.
void COskanView::fitColumn(int column)
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    int widest = header_->sectionSizeHint(column);
    const int last = std::min(model_->rowCount() - 1, firstRow() + rowsInView());
    for (int row = firstRow(); row <= last; ++row)
        widest = std::max(widest, itemDelegate()->sizeHint(option, model_->index(row, column)).width());
    header_->resizeSection(column, widest);
}

void COskanView::updateGeometries()
{
    // Setting the margins resizes the viewport, which asks again.
    if (inGeometries_) return;
    inGeometries_ = true;
    const int headerHeight =
        header_->isHidden() ? 0
                            : std::clamp(header_->sizeHint().height(), header_->minimumHeight(), header_->maximumHeight());
    // The top margin makes room for the header. The viewport's geometry is read only after this,
    // since the margin changes it.
    setViewportMargins(0, headerHeight, 0, 0);
    const QRect area = viewport()->geometry();
    header_->setGeometry(area.left(), area.top() - headerHeight, area.width(), headerHeight);
    // A row a step; the last row shown whole at the end of the range.
    const int rows = model_->rowCount();
    const int shown = rowsInView();
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setPageStep(shown);
    // With 100 rows and 5 shown, the range ends at 95, which puts row 99 at the bottom. A table
    // that fits gets a range of 0.
    verticalScrollBar()->setRange(0, std::max(0, rows - shown));
    const int width = area.width();
    horizontalScrollBar()->setSingleStep(std::max(2, width / 20));
    horizontalScrollBar()->setPageStep(width);
    horizontalScrollBar()->setRange(0, std::max(0, header_->length() - width));
    // The new range may have cut the scroll value, so the header is moved to match the columns.
    header_->setOffset(horizontalScrollBar()->value());
    inGeometries_ = false;
    QAbstractItemView::updateGeometries();
}

void COskanView::scrollContentsBy(int dx, int dy)
{
    if (dx != 0) header_->setOffset(horizontalScrollBar()->value());
    // dy counts rows; a move past a screenful draws the whole view anew.
    const qint64 pixels = qint64(dy) * rowHeight_;
    // At 18 pixels a row and a height of 400, a move of 22 rows is 396 pixels and is shifted; 23
    // rows are 414 and are repainted. The test also keeps the number cast below small enough for
    // an int.
    if (std::abs(pixels) >= viewport()->height()) {
        QAbstractItemView::scrollContentsBy(dx, 0);
        viewport()->update();
        return;
    }
    QAbstractItemView::scrollContentsBy(dx, static_cast<int>(pixels));
}

int COskanView::horizontalOffset() const { return horizontalScrollBar()->value(); }

// Qt wants pixels in an int, so the offset stops at the largest one in a very long dump. The
// view's own geometry uses rowY() instead.
int COskanView::verticalOffset() const
{
    return static_cast<int>(std::min<qint64>(qint64(firstRow()) * rowHeight_, std::numeric_limits<int>::max()));
}

bool COskanView::isIndexHidden(const QModelIndex&) const { return false; }

QRect COskanView::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != model_) return {};
    const qint64 y = rowY(index.row());
    // Far outside the viewport: a rectangle there, its y kept in range.
    const qint64 limit = std::numeric_limits<int>::max() - 4 * qint64(rowHeight_);
    // The limit leaves a few row heights spare, so that adding the height to the top cannot
    // overflow.
    const int top = static_cast<int>(std::clamp<qint64>(y, -limit, limit));
    return QRect(header_->sectionViewportPosition(index.column()), top, header_->sectionSize(index.column()),
                 rowHeight_);
}

QModelIndex COskanView::indexAt(const QPoint& point) const
{
    const int column = header_->logicalIndexAt(point.x());
    if (column < 0) return {};
    // Rows above the viewport too (a drag's start scrolled out of view).
    const int y = point.y();
    // Above the viewport the division rounds away from zero. At 18 pixels a row, y = -1 and y =
    // -18 are both one row up and y = -19 two; plain division would put -1 in the first visible
    // row.
    const qint64 steps = y >= 0 ? y / rowHeight_ : -((qint64(-y) + rowHeight_ - 1) / rowHeight_);
    const qint64 row = firstRow() + steps;
    if (row < 0 || row >= model_->rowCount()) return {};
    return model_->index(static_cast<int>(row), column);
}

// Works in row numbers; the scroll bar itself cuts a value that lies outside its range. With 20
// rows shown, PositionAtBottom for row 50 puts row 31 on top. EnsureVisible does not move
// vertically when the row is already shown whole.
void COskanView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid() || index.model() != model_) return;
    const int row = index.row();
    const int shown = rowsInView();
    int first = firstRow();
    switch (hint) {
    case PositionAtTop: first = row; break;
    case PositionAtBottom: first = row - shown + 1; break;
    case PositionAtCenter: first = row - shown / 2; break;
    case EnsureVisible:
        if (row < first) first = row;
        else if (row >= first + shown) first = row - shown + 1;
        break;
    }
    verticalScrollBar()->setValue(first);
    // The index's column into view as well.
    const int left = header_->sectionPosition(index.column());
    const int width = header_->sectionSize(index.column());
    const int view = viewport()->width();
    int offset = horizontalScrollBar()->value();
    // A column wider than the view is aligned at its left edge. Otherwise the view moves just far
    // enough: a column at 500, 20 wide, in a view of 400 at offset 0 gives offset 120.
    if (left < offset || width > view) offset = left;
    else if (left + width > offset + view) offset = left + width - view;
    horizontalScrollBar()->setValue(offset);
    update(index);
}

QModelIndex COskanView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const int rows = model_->rowCount();
    const int columns = model_->columnCount();
    if (rows == 0 || columns == 0) return {};
    const QModelIndex current = currentIndex();
    // With no current cell, any key starts at the first cell rather than moving.
    if (!current.isValid()) return model_->index(0, header_->logicalIndex(0));
    int row = current.row();
    int visual = header_->visualIndex(current.column());
    const int lastVisual = header_->count() - 1;
    switch (action) {
    case MoveUp: row = std::max(0, row - 1); break;
    case MoveDown: row = std::min(rows - 1, row + 1); break;
    case MovePrevious:
    case MoveLeft: visual = std::max(0, visual - 1); break;
    case MoveNext:
    case MoveRight: visual = std::min(lastVisual, visual + 1); break;
    case MoveHome:
        visual = 0;
        if (modifiers & Qt::ControlModifier) row = 0;
        break;
    case MoveEnd:
        visual = lastVisual;
        if (modifiers & Qt::ControlModifier) row = rows - 1;
        break;
    case MovePageUp: row = std::max(0, row - rowsInView()); break;
    // Added in 64 bits, as a row near the int limit plus a page would overflow.
    case MovePageDown: row = static_cast<int>(std::min<qint64>(rows - 1, qint64(row) + rowsInView())); break;
    }
    return model_->index(row, header_->logicalIndex(visual));
}

void COskanView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    const QRect r = rect.normalized();
    QModelIndex topLeft = indexAt(r.topLeft());
    QModelIndex bottomRight = indexAt(r.bottomRight());
    // A corner outside the cells leaves the selection as it is.
    if (!selectionModel() || !topLeft.isValid() || !bottomRight.isValid()) return;
    int left = std::min(header_->visualIndex(topLeft.column()), header_->visualIndex(bottomRight.column()));
    int right = std::max(header_->visualIndex(topLeft.column()), header_->visualIndex(bottomRight.column()));
    // Whole rows are selected even if the rectangle covers only some columns. OnInitialUpdate()
    // turns this behaviour on.
    if (selectionBehavior() == SelectRows) {
        left = 0;
        right = header_->count() - 1;
    }
    // Columns are never moved, so visual and logical indexes agree.
    const QItemSelection selection(model_->index(topLeft.row(), header_->logicalIndex(left)),
                                   model_->index(bottomRight.row(), header_->logicalIndex(right)));
    selectionModel()->select(selection, command);
}

QRegion COskanView::visualRegionForSelection(const QItemSelection& selection) const
{
    // Only what lies in the viewport: a range may span millions of rows.
    const int first = firstRow();
    // One more than the rows shown whole, so the row cut off at the bottom is included.
    const int last = first + rowsInView();
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.model() != model_) continue;
        const int top = std::max(range.top(), first);
        const int bottom = std::min(range.bottom(), last);
        if (top > bottom) continue;
        int left = header_->sectionViewportPosition(range.left());
        int right = header_->sectionViewportPosition(range.right()) + header_->sectionSize(range.right());
        if (left > right) std::swap(left, right);
        region += QRect(left, static_cast<int>(rowY(top)), right - left, (bottom - top + 1) * rowHeight_);
    }
    return region;
}

void COskanView::initViewItemOption(QStyleOptionViewItem* option) const
{
    QAbstractItemView::initViewItemOption(option);
    option->showDecorationSelected = true;
}

void COskanView::paintEvent(QPaintEvent* event)
{
    const int rows = model_->rowCount();
    const int columns = header_->count();
    if (rows == 0 || columns == 0) return;
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // Kept so that each cell starts from the same state; otherwise the selected flag of one cell
    // would carry over to the next.
    const QStyle::State state = option.state;
    const QRect area = event->rect();
    const int first = firstRow();
    // Only the rows that the damaged area touches are painted. With row 100 on top and 18 pixels a
    // row, an area from y = 40 to 80 paints rows 102 to 104.
    const int top = static_cast<int>(std::min<qint64>(rows - 1, qint64(first) + std::max(0, area.top()) / rowHeight_));
    const int bottom =
        static_cast<int>(std::min<qint64>(rows - 1, qint64(first) + std::max(0, area.bottom()) / rowHeight_));
    int left = header_->visualIndexAt(area.left());
    int right = header_->visualIndexAt(area.right());
    if (left < 0) left = 0;
    // The header answers -1 to the right of its last section, so painting then runs to the last
    // column.
    if (right < 0) right = columns - 1;
    const QItemSelectionModel* selection = selectionModel();
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    for (int row = top; row <= bottom; ++row) {
        for (int visual = left; visual <= right; ++visual) {
            const int column = header_->logicalIndex(visual);
            if (header_->isSectionHidden(column)) continue;
            const QModelIndex index = model_->index(row, column);
            option.rect = visualRect(index);
            option.state = state;
            if (selection && selection->isSelected(index)) option.state |= QStyle::State_Selected;
            if (state & QStyle::State_Enabled) option.palette.setCurrentColorGroup(QPalette::Normal);
            // RowDelegate removes this flag again for the cell itself, so it reaches only the row
            // panel drawn next.
            if (focus && index == current) option.state |= QStyle::State_HasFocus;
            // The panel is the cell's background, so it goes below what the delegate paints.
            style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &painter, this);
            itemDelegate()->paint(&painter, option, index);
        }
    }
}

// The callbacks keep the bare pointer, so the program must live until detach() or a call with
// null. Null unhooks the callbacks but leaves the rows, whose data cells then show empty.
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

// The callbacks go before the model is emptied, so nothing set off by the reset can reach the
// program. Closing the window and destroying it both come here; a second call finds nothing left
// to drop.
void COskanView::detach()
{
    model_->cellText = nullptr;
    model_->cellChanged = nullptr;
    model_->clear();
}

void COskanView::clear()
{
    CallOnThreadOf(this, [this] {
        // Counts the times the pane is emptied through this call; detach() empties the model
        // without counting.
        ++resets_;
        model_->clear();
    });
}

void COskanView::addColumn(std::string_view header, int width)
{
    // The arguments are captured by reference, here and in the calls below, so the work has to be
    // finished before the call returns.
    CallOnThreadOf(this, [&] {
        QString text = DiskText(header);
        model_->addColumn(text);
        // The width can be set only once the model has announced the column, because the header
        // section does not exist before that.
        setColumnWidth(model_->columnCount() - 1, columnWidthFor(text, width));
    });
}

int COskanView::scaledWidth(int width) const
{
    // Rounds to the nearest pixel: 70 at a scale of 1.25 is 87.5 and becomes 88.
    return width <= 0 ? 0 : static_cast<int>(width * columnScale_ + 0.5);
}

int COskanView::columnWidthFor(const QString& header, int width) const
{
    // A header is never cut: its text and the margins of its section.
    const int margins = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, horizontalHeader()) + 2;
    int headerWidth = header.isEmpty() ? 0 : horizontalHeader()->fontMetrics().horizontalAdvance(header) + margins;
    // The larger one wins: a scaled width of 20 under a header that needs 24 with its margins
    // gives 24. An empty header asks for nothing, so such a column keeps its scaled width.
    return std::max(scaledWidth(width), headerWidth);
}

// Adds up the 34 columns of a dump: offset, gap, 16 hex and 16 character columns. The main window
// sizes itself by this, so the headers and widths used here must match those of a real dump page.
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
            // Columns only grow here, so a short text in a later row does not cut an earlier long
            // one. A text that needs 1500 pixels gets 1200.
            if (wanted > columnWidth(c)) setColumnWidth(c, wanted);
        }
    });
}

void COskanView::refreshRows(int first, int last)
{
    CallOnThreadOf(this, [&] {
        model_->refreshRows(first, last);
        // The model reports only the text as changed; repainting the viewport also renews the
        // colours and bold type of edited bytes.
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
        // A row out of range, such as -1, clears the selection, but the current cell stays where
        // it was.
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
        // With nothing to mark, the old mark is gone by now and the view does not scroll.
        if (count <= 0) return;
        // The rows whose data covers the bytes; a dump's row data is its
        // row of 16 bytes.
        int firstRow = -1, lastRow = -1;
        for (int r = 0; r < model_->rowCount(); ++r) {
            const COskanListModel::Row row = model_->row(r);
            if (row.texts >= 0) continue;
            int64_t at = int64_t(row.data) * 16;
            // True when the row's 16 bytes overlap the range. For 4 bytes from 30, that is 30 to
            // 33, it holds for row data 1 (16 to 31) and 2 (32 to 47) but not 3, which starts at
            // 48.
            if (at + 16 > first && at < int64_t(first) + count) {
                if (firstRow < 0) firstRow = r;
                lastRow = r;
            }
        }
        if (firstRow < 0) return;
        // The last row is scrolled to first and the first row second, so if the hit is too tall
        // for the view, its beginning is what stays visible.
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
        // Qt makes no promise about the order of the selected rows, so they are sorted for the
        // caller.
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
    // The menu returns null when it is dismissed. A choice is only announced; the main window
    // checks whether the command is enabled and runs it.
    if (chosen) emit commandRequested(chosen->data().toInt());
}

void COskanView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The view's own handling first: a double click on a row gives that row
    // the focus. One below the last row leaves the focus where it was, so
    // the row that had it is edited; with no focused row the core is told
    // -1 (it still says that editing wants a dumping mode).
    QAbstractItemView::mouseDoubleClickEvent(event);
    // Other buttons get the base handling only and never start an edit.
    if (event->button() != Qt::LeftButton) return;
    QModelIndex focused = currentIndex();
    emit rowActivated(focused.isValid() ? focused.row() : -1);
}

}  // namespace quarnel::app
