// The port held in memory: panes that keep what the core put in them, and a
// message box that records each box and answers from a script. Tests drive
// the core through them; quarnel-cli uses the panes as its tree and list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ui/numbered_rows.h"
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
    // The rows as a read-only sequence: the rows added one by one are kept,
    // numbered rows are made when asked for (row r is given by value).
    class RowList {
    public:
        class const_iterator {
        public:
            using value_type = Row;
            using difference_type = std::ptrdiff_t;
            const_iterator(const RowList* list, std::size_t at) : list_(list), at_(at) {}
            Row operator*() const { return (*list_)[at_]; }
            const_iterator& operator++()
            {
                ++at_;
                return *this;
            }
            bool operator==(const const_iterator& o) const { return at_ == o.at_; }
            bool operator!=(const const_iterator& o) const { return at_ != o.at_; }

        private:
            const RowList* list_;
            std::size_t at_;
        };
        std::size_t size() const { return static_cast<std::size_t>(index_.size()); }
        bool empty() const { return size() == 0; }
        Row operator[](std::size_t r) const;
        Row at(std::size_t r) const;  // throws std::out_of_range past the end
        // Row r's own cells (null for a data row) and its data, without a
        // copy of the row.
        const std::vector<std::string>* cells(std::size_t r) const;
        std::uint32_t data(std::size_t r) const;
        const_iterator begin() const { return {this, 0}; }
        const_iterator end() const { return {this, size()}; }

        void clear();
        void push_back(Row row);
        void addNumbered(std::uint64_t count, std::uint32_t step);

    private:
        std::vector<Row> stored_;
        NumberedRows index_;
    };

    void clear() override;
    void addColumn(std::string_view header, int width) override;
    void addDataRows(const std::vector<std::uint32_t>& rowData) override;
    void addTextRow(const std::vector<std::string>& cells) override;
    void addNumberedRows(std::uint64_t count, std::uint32_t step = 1) override;
    void refreshRows(int first, int last) override;
    int rowCount() const override { return static_cast<int>(rows.size()); }
    void selectRow(int row) override;
    std::vector<int> selectedRows() const override { return selected; }

    std::vector<Column> columns;
    RowList rows;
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
