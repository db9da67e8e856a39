// The port held in memory: panes that keep what the core put in them, and a
// message box that records each box and answers from a script. Tests drive
// the core through them; quarnel-cli uses the panes as its tree and list.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ui/port.h"

namespace quarnel::ui {

class ScriptedMessageBox : public MessageBox {
public:
    struct Shown {
        std::string text;
        Buttons buttons;
        Icon icon;
        std::string detail;  // the text under it (showDetailed), else empty
    };
    Answer show(std::string_view text, Buttons buttons, Icon icon) override;
    // Records the text and the detail apart, so that a box's own words can
    // be compared whole.
    Answer showDetailed(std::string_view text, std::string_view detail, Buttons buttons, Icon icon) override;

    // Answers given in order to the questions; when none is left, a question
    // gets No (or Abort / Cancel) and an OK box gets Ok.
    std::deque<Answer> answers;
    std::vector<Shown> shown;
    std::vector<std::string> texts() const;

private:
    mutable std::mutex mutex_;
};

class MemoryStatusBar : public StatusBar {
public:
    void setMessage(std::string_view text) override;
    void setInfo(std::string_view text) override;
    std::string message() const;
    std::string info() const;
    // Every text the message part has shown, in order.
    std::vector<std::string> messageHistory() const;

private:
    mutable std::mutex mutex_;
    std::string message_, info_;
    std::vector<std::string> history_;
};

class MemoryTreePane : public TreePane {
public:
    // One item, kept small: quarnel-cli holds a node for every file of a
    // volume it prints. Children are linked by index; a label lives in one
    // shared text, and an item whose text comes on demand (a directory
    // entry, whose record carries its name) stores none.
    struct Node {
        DiskItem* data = nullptr;
        std::uint32_t parent = 0;       // an item number, 0 for a drive
        std::uint32_t firstChild = 0;   // 0: none
        std::uint32_t lastChild = 0;
        std::uint32_t nextSibling = 0;  // 0: the last of its parent's
        std::uint32_t labelAt = 0;      // the label's place in labels_
        std::uint32_t labelSize = 0;
        bool textOnDemand = false;
        bool expandButton = false;
    };
    TreeItem insertItem(TreeItem parent, std::string_view label, bool textOnDemand,
                        DiskItem* data, bool expandButton) override;
    void deleteAll() override;
    void select(TreeItem item) override;
    TreeItem selected() const override { return selected_; }
    DiskItem* itemData(TreeItem item) const override;
    TreeItem parentOf(TreeItem item) const override
    {
        return item == kNoTreeItem || item > nodes_.size() ? kNoTreeItem : nodes_[item - 1].parent;
    }
    std::vector<TreeItem> childrenOf(TreeItem item) const override
    {
        return item > nodes_.size() ? std::vector<TreeItem>{} : children(item);
    }

    const Node& node(TreeItem item) const;
    // The text the tree draws: the label, or the item's name on demand.
    std::string text(TreeItem item) const;
    // The children of parent (the drives for kNoTreeItem), in order: a copy,
    // so that expanding one of them while walking the list is safe.
    std::vector<TreeItem> children(TreeItem parent) const;
    std::vector<std::string> childTexts(TreeItem parent) const;
    // Every item selected, in order (kNoTreeItem for a cleared selection).
    std::vector<TreeItem> selectionHistory;

private:
    std::vector<Node> nodes_;      // nodes_[i] is item i + 1
    std::string labels_;           // every stored label, one after another
    std::uint32_t firstRoot_ = 0, lastRoot_ = 0;
    TreeItem selected_ = kNoTreeItem;
};

class MemoryListPane : public ListPane {
public:
    struct Column {
        std::string header;
        int width;
    };
    struct Row {
        bool hasText = false;
        std::uint32_t data = 0;
        std::vector<std::string> cells;
    };
    void clear() override;
    void addColumn(std::string_view header, int width) override;
    void addDataRows(const std::vector<std::uint32_t>& rowData) override;
    void addTextRow(const std::vector<std::string>& cells) override;
    void refreshRows(int first, int last) override;
    int rowCount() const override { return static_cast<int>(rows.size()); }
    void selectRow(int row) override;
    std::vector<int> selectedRows() const override { return selected; }

    std::vector<Column> columns;
    std::vector<Row> rows;
    std::vector<int> selected;
    int clears = 0;
    std::vector<std::pair<int, int>> refreshed;
};

// A whole port of fakes, wired together.
struct MemoryPort {
    ScriptedMessageBox messages;
    MemoryStatusBar status;
    MemoryTreePane tree;
    MemoryListPane list;
    Port port() { return Port{&messages, &status, &tree, &list}; }
};

}  // namespace quarnel::ui
