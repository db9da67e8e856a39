// The port: what the core asks of a user interface. The Qt shell, the
// command-line front end and the test fakes each implement it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel {
struct DiskItem;
}

namespace quarnel::ui {

// WriteDiscardCancel: the question on leaving a page with unwritten
// changes; its buttons read "Write", "Discard" and "Cancel" and answer Yes,
// No and Cancel.
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, AbortRetryIgnore, WriteDiscardCancel };
enum class Icon { Exclamation, Question };
enum class Answer { Ok, Cancel, Yes, No, Abort, Retry, Ignore };

// A modal message box captioned "Quarnel". May be called from a worker
// thread; the call returns once the user has answered.
class MessageBox {
public:
    virtual ~MessageBox() = default;
    virtual Answer show(std::string_view text, Buttons buttons, Icon icon) = 0;
    // A box with a second text drawn under the first: what a question is
    // about (the drive, the sectors). The first text stays the box's own
    // words. By default both are shown as one text, a blank line between.
    virtual Answer showDetailed(std::string_view text, std::string_view detail, Buttons buttons, Icon icon);
};

// The icon a box gets by the house rules: the three confirmation questions
// carry the question icon, every other box the exclamation icon.
Icon DefaultIcon(std::string_view text, Buttons buttons);

// Shows an OK box with the exclamation icon: refusals, failures, completions.
void Tell(MessageBox& box, std::string_view text);
// Shows a Yes/No box with the icon the house rules give; true for Yes.
bool AskYesNo(MessageBox& box, std::string_view text);
// The same with a detail under the question.
bool AskYesNo(MessageBox& box, std::string_view text, std::string_view detail);

// The status bar: the message part (200 pixels) and the information part.
class StatusBar {
public:
    virtual ~StatusBar() = default;
    virtual void setMessage(std::string_view text) = 0;
    virtual void setInfo(std::string_view text) = 0;
};

// A tree item handle; 0 means none (or, as a parent, the root).
using TreeItem = std::uintptr_t;
constexpr TreeItem kNoTreeItem = 0;

// The tree pane. Items are inserted after the last child of their parent and
// carry a DiskItem pointer as data. An item inserted with text on demand
// shows its DiskItem's name whenever the tree draws it.
class TreePane {
public:
    virtual ~TreePane() = default;
    virtual TreeItem insertItem(TreeItem parent, std::string_view label, bool textOnDemand,
                                DiskItem* data, bool expandButton) = 0;
    virtual void deleteAll() = 0;
    virtual void select(TreeItem item) = 0;  // kNoTreeItem clears the selection
    virtual TreeItem selected() const = 0;
    virtual DiskItem* itemData(TreeItem item) const = 0;
    // The item an item was inserted under (kNoTreeItem for a root item) and
    // the children inserted under an item, in order (kNoTreeItem: the root
    // items). A pane that cannot tell gives none.
    virtual TreeItem parentOf(TreeItem item) const
    {
        (void)item;
        return kNoTreeItem;
    }
    virtual std::vector<TreeItem> childrenOf(TreeItem item) const
    {
        (void)item;
        return {};
    }
};

// The list pane in report view. Rows either carry a number (the row data the
// cell-text request receives) or their own texts.
class ListPane {
public:
    virtual ~ListPane() = default;
    // Removes every row, then every column.
    virtual void clear() = 0;
    virtual void addColumn(std::string_view header, int width) = 0;
    // Appends rows whose texts come from the cell-text request.
    virtual void addDataRows(const std::vector<std::uint32_t>& rowData) = 0;
    // Appends one row that carries its own cell texts.
    virtual void addTextRow(const std::vector<std::string>& cells) = 0;
    // Appends count rows whose texts come from the cell-text request, row k
    // of them carrying k * step (count is bounded so that the last fits 32
    // bits). A pane that can holds them as their count alone, so that a
    // page of millions of rows costs no memory per row; this one gives them
    // to addDataRows a block at a time.
    virtual void addNumberedRows(std::uint64_t count, std::uint32_t step = 1)
    {
        constexpr std::uint64_t kBlock = 65536;
        std::vector<std::uint32_t> block;
        for (std::uint64_t k = 0; k < count;) {
            const std::uint64_t n = count - k < kBlock ? count - k : kBlock;
            block.resize(static_cast<std::size_t>(n));
            for (auto& d : block) d = static_cast<std::uint32_t>(k++ * step);
            addDataRows(block);
        }
    }
    // Redraws rows first..last (inclusive), asking for their texts again.
    virtual void refreshRows(int first, int last) = 0;
    virtual int rowCount() const = 0;
    virtual void selectRow(int row) = 0;  // selects and focuses, -1 clears
    virtual std::vector<int> selectedRows() const = 0;
    // Marks count bytes of a dump page from byte first (a search's hit) as
    // selected, and scrolls them into view; a count of 0 takes the mark
    // away. The next page built takes it away too.
    virtual void markBytes(int first, int count)
    {
        (void)first;
        (void)count;
    }
};

// Implementations for a port with nothing attached: the message box gives
// the cautious answer (OK, Cancel, No or Abort) without showing anything,
// the status bar drops its texts, the panes hold nothing.
MessageBox& SilentMessageBox();
StatusBar& SilentStatusBar();
TreePane& SilentTreePane();
ListPane& SilentListPane();

// Everything the core may reach of the interface. No member is ever null:
// what is not attached is one of the silent implementations above, so the
// core calls the port without checking.
struct Port {
    Port(MessageBox* m = nullptr, StatusBar* s = nullptr, TreePane* t = nullptr, ListPane* l = nullptr)
        : messages(m ? m : &SilentMessageBox()), status(s ? s : &SilentStatusBar()),
          tree(t ? t : &SilentTreePane()), list(l ? l : &SilentListPane())
    {
    }
    MessageBox* messages;
    StatusBar* status;
    TreePane* tree;
    ListPane* list;
};

}  // namespace quarnel::ui
