// The tree pane: every drive as a tree of the structures on it, expanded on
// demand. Each item carries its DiskItem; file and directory items show the
// record's name whenever they are drawn.
#pragma once

#include <QTreeWidget>

#include <functional>
#include <unordered_map>
#include <vector>

#include "ui/port.h"

namespace quarnel {
struct DiskItem;
struct Program;
}  // namespace quarnel

namespace quarnel::app {

class CLeftView : public QTreeWidget, public ui::TreePane {
    Q_OBJECT
public:
    explicit CLeftView(QWidget* parent = nullptr);
    ~CLeftView() override;

    // The program whose disk access and pages this pane reports to.
    void attach(Program* program) { program_ = program; }
    // The view's initial update: starts disk access, which lists the drives.
    void OnInitialUpdate();
    // Drops every item without telling the pages: used once the records the
    // items point at have been released.
    void detach();

    // ui::TreePane. Callable from a worker thread, which then waits.
    ui::TreeItem insertItem(ui::TreeItem parent, std::string_view label, bool textOnDemand,
                            DiskItem* data, bool expandButton) override;
    void deleteAll() override;
    void select(ui::TreeItem item) override;
    ui::TreeItem selected() const override;
    DiskItem* itemData(ui::TreeItem item) const override;
    ui::TreeItem parentOf(ui::TreeItem item) const override;
    std::vector<ui::TreeItem> childrenOf(ui::TreeItem item) const override;

    QTreeWidgetItem* widgetItem(ui::TreeItem item) const;
    // A drive's own item: its path, size, sector size and why it is
    // read-only (its tooltip). Empty for every other item.
    QString driveToolTip(ui::TreeItem item) const;
    ui::TreeItem handleOf(const QTreeWidgetItem* item) const;

    // The expansion the pane runs the first time an item opens; replaceable
    // so that a test can watch it or refuse.
    std::function<bool(Program&, ui::TreeItem)> expander;
    // The entries of the context menu for an item's record.
    std::vector<std::pair<QString, int>> contextMenuEntries(const QTreeWidgetItem* item) const;

signals:
    // A command chosen in the context menu, for the main window to route.
    void commandRequested(int id);
    // One that acts on the item the menu was opened on (a ui::TreeItem).
    void itemCommandRequested(int id, quintptr item);
    // The selection was reported to the pages (record null when none).
    void selectionReported(const quarnel::DiskItem* record);
    // Something the enabling rules read may have changed.
    void stateChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void drawBranches(QPainter* painter, const QRect& rect,
                      const QModelIndex& index) const override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;

private:
    class Node;
    void onItemExpanded(QTreeWidgetItem* item);
    void onSelectionChanged();
    void flushPending();
    Node* nodeOf(ui::TreeItem item) const;

    Program* program_ = nullptr;
    ui::TreeItem nextHandle_ = 1;
    std::unordered_map<ui::TreeItem, Node*> nodes_;
    // Children inserted during one expansion are added to the tree together.
    bool batching_ = false;
    std::vector<std::pair<Node*, Node*>> pending_;  // parent (null: root), child
    bool expanding_ = false;
    ui::TreeItem reported_ = ui::kNoTreeItem;  // the item the pages were last told of
};

}  // namespace quarnel::app
