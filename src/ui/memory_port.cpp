/*
 * Keeps in memory what the core puts in its panes, status bar and message box, so that it can be
 * read back afterwards. A tree item's number is its index in the node vector plus one, and nodes
 * link to parent, first and last child and next sibling by those numbers, with 0 ending a chain.
 * List rows are either stored one by one or counted in numbered blocks; the row index tells which,
 * so it must grow and empty together with the stored rows. The message box and status bar lock a
 * mutex around their calls, while the tree and list take no lock.
 */
#include "ui/memory_port.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "item/disk_item.h"

namespace quarnel::ui {

// Takes no lock of its own: showDetailed locks the same non-recursive mutex.
Answer ScriptedMessageBox::show(std::string_view text, Buttons buttons, Icon icon)
{
    return showDetailed(text, {}, buttons, icon);
}

Answer ScriptedMessageBox::showDetailed(std::string_view text, std::string_view detail, Buttons buttons, Icon icon)
{
    std::lock_guard lock(mutex_);
    shown.push_back({std::string(text), buttons, icon, std::string(detail)});
    // An OK box leaves the script untouched: with Yes queued, an OK box returns Ok and the next
    // question still gets Yes. The queued answer is returned without checking that the buttons
    // offer it.
    if (!answers.empty() && buttons != Buttons::Ok) {
        Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    switch (buttons) {
    case Buttons::Ok: return Answer::Ok;
    case Buttons::OkCancel: return Answer::Cancel;
    case Buttons::YesNo:
    case Buttons::YesNoCancel:
    case Buttons::WriteDiscardCancel: return Answer::No;
    case Buttons::AbortRetryIgnore: return Answer::Abort;
    }
    return Answer::Ok;
}

std::vector<std::string> ScriptedMessageBox::texts() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& s : shown) out.push_back(s.text);
    return out;
}

// A text set twice enters the history twice; setInfo keeps only the latest text.
void MemoryStatusBar::setMessage(std::string_view text)
{
    std::lock_guard lock(mutex_);
    message_ = text;
    history_.emplace_back(text);
}

void MemoryStatusBar::setInfo(std::string_view text)
{
    std::lock_guard lock(mutex_);
    info_ = text;
}

std::string MemoryStatusBar::message() const
{
    std::lock_guard lock(mutex_);
    return message_;
}

std::string MemoryStatusBar::info() const
{
    std::lock_guard lock(mutex_);
    return info_;
}

std::vector<std::string> MemoryStatusBar::messageHistory() const
{
    std::lock_guard lock(mutex_);
    return history_;
}

TreeItem MemoryTreePane::insertItem(TreeItem parent, std::string_view label, bool textOnDemand,
                                  DiskItem* data, bool expandButton)
{
    // Checked before anything is appended, so a bad parent leaves the nodes and labels unchanged.
    if (parent != kNoTreeItem) node(parent);  // throws for an item that does not exist
    Node n;
    n.data = data;
    n.parent = static_cast<std::uint32_t>(parent);
    n.textOnDemand = textOnDemand;
    n.expandButton = expandButton;
    if (!textOnDemand) {
        n.labelAt = static_cast<std::uint32_t>(labels_.size());
        n.labelSize = static_cast<std::uint32_t>(label.size());
        labels_.append(label);
    }
    nodes_.push_back(n);
    const auto id = static_cast<std::uint32_t>(nodes_.size());
    // These references point into nodes_, so they are taken after push_back, which may move the
    // nodes.
    std::uint32_t& first = parent == kNoTreeItem ? firstRoot_ : nodes_[parent - 1].firstChild;
    std::uint32_t& last = parent == kNoTreeItem ? lastRoot_ : nodes_[parent - 1].lastChild;
    if (last != 0)
        nodes_[last - 1].nextSibling = id;
    else
        first = id;
    last = id;
    return id;
}

// Numbering starts again at 1, so item numbers from before must not be used again. The DiskItems
// are not freed, and selectionHistory stays.
void MemoryTreePane::deleteAll()
{
    nodes_.clear();
    labels_.clear();
    firstRoot_ = lastRoot_ = 0;
    selected_ = kNoTreeItem;
}

void MemoryTreePane::select(TreeItem item)
{
    selected_ = item;
    selectionHistory.push_back(item);
}

DiskItem* MemoryTreePane::itemData(TreeItem item) const
{
    return item == kNoTreeItem ? nullptr : node(item).data;
}

// The reference holds until the next insertItem or deleteAll.
const MemoryTreePane::Node& MemoryTreePane::node(TreeItem item) const
{
    if (item == kNoTreeItem || item > nodes_.size()) throw std::out_of_range("no such tree item");
    return nodes_[item - 1];
}

// A name on demand is read from the record at each call, so the record must still exist then; a
// missing record or name gives an empty text.
std::string MemoryTreePane::text(TreeItem item) const
{
    const Node& n = node(item);
    if (n.textOnDemand) return n.data && n.data->name ? n.data->name : "";
    return labels_.substr(n.labelAt, n.labelSize);
}

std::vector<TreeItem> MemoryTreePane::children(TreeItem parent) const
{
    std::vector<TreeItem> out;
    for (std::uint32_t c = parent == kNoTreeItem ? firstRoot_ : node(parent).firstChild; c != 0;
         c = nodes_[c - 1].nextSibling)
        out.push_back(c);
    return out;
}

std::vector<std::string> MemoryTreePane::childTexts(TreeItem parent) const
{
    std::vector<std::string> out;
    for (TreeItem c : children(parent)) out.push_back(text(c));
    return out;
}

void MemoryListPane::clear()
{
    rows.clear();
    columns.clear();
    selected.clear();
    ++clears;
}

void MemoryListPane::addColumn(std::string_view header, int width)
{
    columns.push_back({std::string(header), width});
}

// r must be below size(). With two stored rows, three numbered rows of step 4 and one more stored
// row, row 3 is numbered with data 4, and row 5 is stored_[2].
MemoryListPane::Row MemoryListPane::RowList::operator[](std::size_t r) const
{
    const NumberedRows::Where where = index_.find(r);
    if (where.numbered) return Row{false, where.data, {}};
    return stored_[static_cast<std::size_t>(where.stored)];
}

MemoryListPane::Row MemoryListPane::RowList::at(std::size_t r) const
{
    if (r >= size()) throw std::out_of_range("MemoryListPane: no row " + std::to_string(r));
    return (*this)[r];
}

// The pointer holds until the next push_back or clear.
const std::vector<std::string>* MemoryListPane::RowList::cells(std::size_t r) const
{
    const NumberedRows::Where where = index_.find(r);
    if (where.numbered) return nullptr;
    const Row& row = stored_[static_cast<std::size_t>(where.stored)];
    return row.hasText ? &row.cells : nullptr;
}

std::uint32_t MemoryListPane::RowList::data(std::size_t r) const
{
    const NumberedRows::Where where = index_.find(r);
    return where.numbered ? where.data : stored_[static_cast<std::size_t>(where.stored)].data;
}

// The swap gives the rows' memory back, which vector::clear would not.
void MemoryListPane::RowList::clear()
{
    std::vector<Row>().swap(stored_);
    index_.clear();
}

void MemoryListPane::RowList::push_back(Row row)
{
    stored_.push_back(std::move(row));
    index_.addStored(1);
}

// Cuts count to the room left: with 10 rows held, at most INT_MAX - 10 are added. The inner min
// keeps the unsigned subtraction from wrapping.
void MemoryListPane::RowList::addNumbered(std::uint64_t count, std::uint32_t step)
{
    // An int counts the pane's rows.
    const std::uint64_t room = uint64_t(INT_MAX) - std::min<uint64_t>(size(), INT_MAX);
    index_.addNumbered(std::min(count, room), step);
}

void MemoryListPane::addDataRows(const std::vector<std::uint32_t>& rowData)
{
    for (auto d : rowData) rows.push_back(Row{false, d, {}});
}

void MemoryListPane::addNumberedRows(std::uint64_t count, std::uint32_t step) { rows.addNumbered(count, step); }

void MemoryListPane::addTextRow(const std::vector<std::string>& cells)
{
    rows.push_back(Row{true, 0, cells});
}

void MemoryListPane::refreshRows(int first, int last) { refreshed.emplace_back(first, last); }

// A negative row leaves nothing selected.
void MemoryListPane::selectRow(int row)
{
    selected.clear();
    if (row >= 0) selected.push_back(row);
}

}  // namespace quarnel::ui
