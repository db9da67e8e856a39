/*
 * Shows the disk structures as a tree and lets the core work on it through plain handles instead
 * of widget pointers. insertItem makes a node, gives it a handle and enters it in a map, where the
 * other calls look it up. Opening an item runs the expander once, and the nodes it inserts are
 * queued and then joined to the tree together. A change of selection goes to the pages, and
 * signals tell the window about it. Nodes only borrow their records, so the tree has to be emptied
 * through detach before anything reads a record that has been released.
 */
#include "app/CLeftView.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>

#include <unordered_set>

#include "app/window_port.h"
#include "disk/drive_changes.h"
#include "pages/pages.h"
#include "tree/tree.h"
#include "tools/program.h"

namespace quarnel::app {

namespace {

// A tree highlights the label of the selected item, not the lines and the
// button before it.
class TreeStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_ItemView_ShowDecorationSelected) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

// One tree item: its handle for the core, its record, and whether its text
// is the record's name, supplied whenever the tree draws it.
class CLeftView::Node : public QTreeWidgetItem {
public:
    Node(ui::TreeItem handle, DiskItem* record, bool textOnDemand)
        : handle(handle), record(record), textOnDemand(textOnDemand)
    {
    }
    QVariant data(int column, int role) const override
    {
        // Reading the record at every draw means that a changed name shows at the next repaint,
        // with no setText. A null record or a null name gives an empty label.
        if (textOnDemand && column == 0 && role == Qt::DisplayRole)
            return record && record->name ? DiskText(record->name) : QString();
        // A queued node has no parent yet either, but its treeWidget() is null, so the cast gives
        // null and the base class answers.
        if (column == 0 && role == Qt::ToolTipRole && !parent())
            if (auto* view = qobject_cast<const CLeftView*>(treeWidget())) return view->driveToolTip(handle);
        return QTreeWidgetItem::data(column, role);
    }

    ui::TreeItem handle;
    DiskItem* record;
    bool textOnDemand;
};

CLeftView::CLeftView(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("treePane"));
    setColumnCount(1);
    setHeaderHidden(true);
    // Long names scroll sideways rather than being cut off.
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    // A stretched last section overrides its resize mode, and the only column would then stop
    // following the width of its contents.
    header()->setStretchLastSection(false);
    setRootIsDecorated(true);  // lines and buttons at the root as well
    setItemsExpandable(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(false);
    setAcceptDrops(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformRowHeights(true);
    setFrameShape(QFrame::StyledPanel);
    setIndentation(19);
    auto* style = new TreeStyle;
    // setStyle does not take ownership, so the view becomes the parent and deletes the style with
    // itself.
    style->setParent(this);
    setStyle(style);

    // The selection stays visible while the pane has no focus.
    QPalette pal = palette();
    // darker(115) divides the brightness by 1.15: a button colour of value 230 gives a highlight
    // of value 200.
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Button).darker(115));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::Text));
    setPalette(pal);

    // Registered under the name the signal declares, so that selectionReported can also pass
    // through a queued connection.
    qRegisterMetaType<const quarnel::DiskItem*>("const quarnel::DiskItem*");
    expander = [](Program& program, ui::TreeItem item) { return ExpandTreeItem(program, item); };
    connect(this, &QTreeWidget::itemExpanded, this, &CLeftView::onItemExpanded);
    // The pages follow the selected item. The current item alone (which the
    // view moves to the first item when it gets the focus) selects nothing.
    connect(this, &QTreeWidget::itemSelectionChanged, this, &CLeftView::onSelectionChanged);
}

// Queued nodes belong to no tree yet, so the base class would not delete them; detach does it
// while the members still exist.
CLeftView::~CLeftView() { detach(); }

void CLeftView::OnInitialUpdate()
{
    if (!program_) return;
    // Items inserted while disk access starts are queued and added in one go. stateChanged follows
    // the flush, so its listeners find them in the tree.
    batching_ = true;
    InitialiseDiskAccess(program_->disk);
    flushPending();
    batching_ = false;
    emit stateChanged();
}

void CLeftView::detach()
{
    // clear() drops the selection, and without the blocker that change would be signalled while
    // the records may already be gone.
    const QSignalBlocker blocker(this);
    program_ = nullptr;
    // clear() reaches only what is in the tree, so queued children are deleted here. Nothing is
    // deleted twice: a queued child is not yet linked to its parent.
    for (auto& [parent, child] : pending_) delete child;
    pending_.clear();
    clear();
    nodes_.clear();
    reported_ = ui::kNoTreeItem;
}

CLeftView::Node* CLeftView::nodeOf(ui::TreeItem item) const
{
    auto it = nodes_.find(item);
    return it == nodes_.end() ? nullptr : it->second;
}

QTreeWidgetItem* CLeftView::widgetItem(ui::TreeItem item) const { return nodeOf(item); }

QString CLeftView::driveToolTip(ui::TreeItem item) const
{
    if (!program_ || !program_->disk.driveStore) return QString();
    std::optional<uint16_t> drive = DriveOfRootItem(program_->disk, item);
    return drive ? ProgramText(DriveSummary(program_->disk, *drive)) : QString();
}

ui::TreeItem CLeftView::handleOf(const QTreeWidgetItem* item) const
{
    // The cast relies on every item of this tree being a Node; insertItem is where they are made.
    return item ? static_cast<const Node*>(item)->handle : ui::kNoTreeItem;
}

ui::TreeItem CLeftView::insertItem(ui::TreeItem parent, std::string_view label, bool textOnDemand,
                                   DiskItem* data, bool expandButton)
{
    // Capturing by reference, the label included, is sound because a calling worker thread waits
    // until the lambda has run.
    return CallOnThreadOf(this, [&]() -> ui::TreeItem {
        Node* parentNode = nullptr;
        if (parent != ui::kNoTreeItem) {
            parentNode = nodeOf(parent);
            if (!parentNode) return ui::kNoTreeItem;  // a handle from before a Refresh
        }
        // The counter only goes up and is not reset when the tree is emptied, so a stale handle
        // finds no node instead of a newer item.
        ui::TreeItem handle = nextHandle_++;
        auto* node = new Node(handle, data, textOnDemand);
        if (!textOnDemand) node->setText(0, DiskText(label));
        // The button is forced on before any child exists, because children are read only when the
        // item opens.
        node->setChildIndicatorPolicy(expandButton ? QTreeWidgetItem::ShowIndicator
                                                   : QTreeWidgetItem::DontShowIndicator);
        nodes_.emplace(handle, node);
        // Only a child whose parent is already in the tree is queued. If A is queued under the
        // root and B is then inserted under A, A has no treeWidget(), so B is attached to A at
        // once and enters the tree with it when A is flushed.
        bool parentInTree = parentNode ? parentNode->treeWidget() != nullptr : true;
        if (batching_ && parentInTree) {
            pending_.emplace_back(parentNode, node);
        } else if (parentNode) {
            parentNode->addChild(node);
        } else {
            addTopLevelItem(node);
        }
        return handle;
    });
}

void CLeftView::flushPending()
{
    // Neighbouring entries with the same parent go in as one run, in the order they were inserted.
    // The queue (P,a), (P,b), (null,c), (P,d) takes three calls: a and b under P, c at the root,
    // then d under P.
    std::size_t i = 0;
    while (i < pending_.size()) {
        Node* parent = pending_[i].first;
        QList<QTreeWidgetItem*> run;
        for (; i < pending_.size() && pending_[i].first == parent; ++i) run.append(pending_[i].second);
        if (parent)
            parent->addChildren(run);
        else
            addTopLevelItems(run);
    }
    pending_.clear();
}

void CLeftView::deleteAll()
{
    // Unlike detach, this keeps program_ and leaves signals on, so losing a selected item can
    // reach onSelectionChanged, which reports a null record to the pages.
    CallOnThreadOf(this, [this] {
        for (auto& [parent, child] : pending_) delete child;
        pending_.clear();
        clear();
        nodes_.clear();
        reported_ = ui::kNoTreeItem;
    });
}

void CLeftView::select(ui::TreeItem item)
{
    CallOnThreadOf(this, [&] {
        // An item still in the queue is in no tree and could not be made current, so the queue is
        // emptied first.
        flushPending();
        if (item == ui::kNoTreeItem) {
            setCurrentItem(nullptr);
            clearSelection();
            return;
        }
        Node* node = nodeOf(item);
        if (!node || !node->treeWidget()) return;
        setCurrentItem(node);
        scrollToItem(node);
    });
}

ui::TreeItem CLeftView::selected() const
{
    return CallOnThreadOf(const_cast<CLeftView*>(this), [this] {
        QList<QTreeWidgetItem*> chosen = selectedItems();
        return chosen.isEmpty() ? ui::kNoTreeItem : handleOf(chosen.first());
    });
}

DiskItem* CLeftView::itemData(ui::TreeItem item) const
{
    return CallOnThreadOf(const_cast<CLeftView*>(this), [&]() -> DiskItem* {
        // No flush is needed here: a queued node is in nodes_ from the moment it is made.
        Node* node = nodeOf(item);
        return node ? node->record : nullptr;
    });
}

ui::TreeItem CLeftView::parentOf(ui::TreeItem item) const
{
    return CallOnThreadOf(const_cast<CLeftView*>(this), [&]() -> ui::TreeItem {
        // A queued node's parent() is still null, so without the flush a child would pass for a
        // root item.
        const_cast<CLeftView*>(this)->flushPending();
        Node* node = nodeOf(item);
        return node ? handleOf(node->parent()) : ui::kNoTreeItem;
    });
}

std::vector<ui::TreeItem> CLeftView::childrenOf(ui::TreeItem item) const
{
    return CallOnThreadOf(const_cast<CLeftView*>(this), [&]() {
        const_cast<CLeftView*>(this)->flushPending();
        std::vector<ui::TreeItem> children;
        if (item == ui::kNoTreeItem) {
            for (int i = 0; i < topLevelItemCount(); ++i) children.push_back(handleOf(topLevelItem(i)));
            return children;
        }
        Node* node = nodeOf(item);
        // An unknown handle gives the same empty list as an item without children.
        if (!node) return children;
        for (int i = 0; i < node->childCount(); ++i) children.push_back(handleOf(node->child(i)));
        return children;
    });
}

void CLeftView::onItemExpanded(QTreeWidgetItem* item)
{
    auto* node = static_cast<Node*>(item);
    // expanding_ stops an item that opens during another's expansion from starting its own, which
    // would end the outer batch early. The pane does not record such an item as read.
    if (expanding_ || !program_ || !expander) return;
    // Children are read once per item until Refresh. The program's tree
    // state says which items have been: the core's expansion records each
    // one it ran, and the pane records it too, for an expander of its own.
    std::unordered_set<ui::TreeItem>& expanded = program_->treeState.expandedOnce;
    if (expanded.count(node->handle)) return;
    expanding_ = true;
    batching_ = true;
    bool allowed = expander(*program_, node->handle);
    // Flushed whatever the expander answered: the child count below must include the new nodes,
    // and none may stay queued once batching ends.
    flushPending();
    batching_ = false;
    if (!allowed) {
        // Refused: the item stays closed and may be tried again.
        collapseItem(node);
    } else {
        expanded.insert(node->handle);
        // An item that turned out to hold nothing loses its button.
        if (node->childCount() == 0)
            node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    }
    expanding_ = false;
    emit stateChanged();
}

void CLeftView::onSelectionChanged()
{
    QList<QTreeWidgetItem*> chosen = selectedItems();
    auto* node = chosen.isEmpty() ? nullptr : static_cast<Node*>(chosen.first());
    ui::TreeItem handle = node ? node->handle : ui::kNoTreeItem;
    // The pages hear of an item once, even if the signal comes again. reported_ is set before they
    // are told, so a repeated signal for the same item while they work stops here.
    if (handle == reported_) return;
    reported_ = handle;
    if (!program_) return;
    const DiskItem* record = node ? node->record : nullptr;
    // Sampled before the call, so that whatever happens to the flag during it cannot change
    // whether selectionReported is emitted. stateChanged goes out in both cases.
    bool builds = !program_->pages.SuppressSelection;
    SelectionChanged(*program_, record);
    if (builds) emit selectionReported(record);
    emit stateChanged();
}

QItemSelectionModel::SelectionFlags CLeftView::selectionCommand(const QModelIndex& index,
                                                                const QEvent* event) const
{
    // A tree item cannot be unselected by Ctrl+click: a click always selects.
    QItemSelectionModel::SelectionFlags flags = QTreeWidget::selectionCommand(index, event);
    // The whole set of flags is replaced, not just the Deselect bit, so the clicked item ends up
    // as the only selected one. An invalid index keeps the base class's answer.
    if (index.isValid() && (flags & QItemSelectionModel::Deselect))
        flags = QItemSelectionModel::ClearAndSelect;
    return flags;
}

void CLeftView::mousePressEvent(QMouseEvent* event)
{
    // A right click opens the context menu for the item under the mouse and
    // leaves the selection alone.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

std::vector<std::pair<QString, int>> CLeftView::contextMenuEntries(const QTreeWidgetItem* item) const
{
    // A null item asks for the menu of a null record, just as contextMenuEvent does for a click on
    // empty space.
    const DiskItem* record = item ? static_cast<const Node*>(item)->record : nullptr;
    std::vector<std::pair<QString, int>> entries;
    for (const MenuEntry& e : TreeContextMenu(record))
        entries.emplace_back(QString::fromLatin1(e.text), e.command);
    return entries;
}

void CLeftView::contextMenuEvent(QContextMenuEvent* event)
{
    // From the mouse: the item under it. From the keyboard: the selected item.
    QTreeWidgetItem* item = itemAt(event->pos());
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        QList<QTreeWidgetItem*> chosen = selectedItems();
        item = chosen.isEmpty() ? nullptr : chosen.first();
        // visualItemRect is in viewport coordinates, hence the mapping through viewport(). With
        // nothing selected the menu keeps the event's own position.
        if (item) at = viewport()->mapToGlobal(visualItemRect(item).bottomLeft());
    }
    const DiskItem* record = item ? static_cast<const Node*>(item)->record : nullptr;
    const std::vector<MenuEntry> entries = TreeContextMenu(record);
    event->accept();
    if (entries.empty()) return;
    QMenu menu(this);
    // Each action carries its index in entries rather than its command, so that onItem can be read
    // as well once the menu closes.
    for (std::size_t k = 0; k < entries.size(); ++k)
        menu.addAction(QString::fromLatin1(entries[k].text))->setData(static_cast<int>(k));
    QAction* chosen = menu.exec(at);
    if (!chosen) return;
    // An onItem entry goes out with the handle of the item the menu was opened on, which after a
    // right click need not be the selected one.
    const MenuEntry& entry = entries[static_cast<std::size_t>(chosen->data().toInt())];
    if (entry.onItem)
        emit itemCommandRequested(entry.command, static_cast<quintptr>(handleOf(item)));
    else
        emit commandRequested(entry.command);
}

void CLeftView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    // Dotted lines joining each item to its parent and siblings, and a boxed
    // plus or minus on items that can open.
    const int indent = indentation();
    const QAbstractItemModel* m = model();
    auto hasNextSibling = [m](const QModelIndex& i) { return i.row() + 1 < m->rowCount(i.parent()); };

    painter->save();
    QPen dots(palette().color(QPalette::Mid));
    dots.setDashPattern({1.0, 1.0});
    dots.setCosmetic(true);
    painter->setPen(dots);

    // The item's own cell is the last indent pixels of rect. With an indent of 19 and a rect from
    // 0 to 37, it starts at 19, cx is 28, and the parent's line runs at x = 9.
    QRect own(rect.right() - indent + 1, rect.top(), indent, rect.height());
    const int cx = own.left() + indent / 2;
    const int cy = own.top() + own.height() / 2;

    // The lines of the ancestors that have siblings below them.
    int x = cx - indent;
    // x moves one indent left for each ancestor, whether or not its line is drawn, so that the
    // columns stay aligned.
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent(), x -= indent)
        if (hasNextSibling(up)) painter->drawLine(x, rect.top(), x, rect.bottom());

    // Only the first root item lacks the upper half, having nothing above it. Without a next
    // sibling the lower half is left out, and the line ends in a corner.
    if (index.row() > 0 || index.parent().isValid()) painter->drawLine(cx, rect.top(), cx, cy);
    if (hasNextSibling(index)) painter->drawLine(cx, cy, cx, rect.bottom());
    painter->drawLine(cx, cy, own.right() - 2, cy);

    // The model answers from the indicator policy set in insertItem, so an item whose children
    // have not been read yet still gets its box.
    if (m->hasChildren(index)) {
        // Outlined with a pen, this covers cx - 4 to cx + 4, nine pixels with cx in the middle. It
        // is drawn after the lines so that its fill hides them.
        QRect box(cx - 4, cy - 4, 8, 8);
        painter->setPen(QPen(palette().color(QPalette::Mid)));
        painter->setBrush(palette().color(QPalette::Base));
        painter->drawRect(box);
        painter->setPen(QPen(palette().color(QPalette::Text)));
        painter->drawLine(cx - 2, cy, cx + 2, cy);
        if (!isExpanded(index)) painter->drawLine(cx, cy - 2, cx, cy + 2);
    }
    painter->restore();
}

}  // namespace quarnel::app
