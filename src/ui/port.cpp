/*
 * Picks the icon for a box, reduces questions to a bool and supplies the do-nothing parts of a
 * port. Tell and both AskYesNo forms ask DefaultIcon first, then call the box's virtual show or
 * showDetailed; the base showDetailed folds its detail into show, so a box need only implement
 * show. The Silent functions return function-local statics, so the pointers a Port keeps to them
 * outlive the Port.
 */
#include "ui/port.h"

namespace quarnel::ui {

Icon DefaultIcon(std::string_view text, Buttons buttons)
{
    if (buttons == Buttons::WriteDiscardCancel) return Icon::Question;
    // The match is on the whole text, double space included: a reworded question falls through to
    // the exclamation icon.
    if (buttons == Buttons::YesNo &&
        (text == "Are you sure to write to disk?" || text == "Stop Operation?" ||
         text == "Copy over!  Write to another disk?"))
        return Icon::Question;
    return Icon::Exclamation;
}

void Tell(MessageBox& box, std::string_view text)
{
    box.show(text, Buttons::Ok, DefaultIcon(text, Buttons::Ok));
}

bool AskYesNo(MessageBox& box, std::string_view text)
{
    return box.show(text, Buttons::YesNo, DefaultIcon(text, Buttons::YesNo)) == Answer::Yes;
}

bool AskYesNo(MessageBox& box, std::string_view text, std::string_view detail)
{
    // The icon is chosen from text alone; with the detail joined on, no confirmation question
    // would match.
    return box.showDetailed(text, detail, Buttons::YesNo, DefaultIcon(text, Buttons::YesNo)) == Answer::Yes;
}

Answer MessageBox::showDetailed(std::string_view text, std::string_view detail, Buttons buttons, Icon icon)
{
    // Without a detail no blank line is added; "A" with "B" reaches show as "A\n\nB".
    if (detail.empty()) return show(text, buttons, icon);
    std::string whole(text);
    whole += "\n\n";
    whole += detail;
    return show(whole, buttons, icon);
}

namespace {

class NoMessageBox : public MessageBox {
public:
    Answer show(std::string_view, Buttons buttons, Icon) override
    {
        // The default covers YesNo, YesNoCancel and WriteDiscardCancel, so AskYesNo yields false
        // here.
        switch (buttons) {
        case Buttons::Ok: return Answer::Ok;
        case Buttons::OkCancel: return Answer::Cancel;
        case Buttons::AbortRetryIgnore: return Answer::Abort;
        default: return Answer::No;
        }
    }
};

class NoStatusBar : public StatusBar {
public:
    void setMessage(std::string_view) override {}
    void setInfo(std::string_view) override {}
};

class NoTreePane : public TreePane {
public:
    TreeItem insertItem(TreeItem, std::string_view, bool, DiskItem*, bool) override { return kNoTreeItem; }
    void deleteAll() override {}
    void select(TreeItem) override {}
    TreeItem selected() const override { return kNoTreeItem; }
    DiskItem* itemData(TreeItem) const override { return nullptr; }
};

class NoListPane : public ListPane {
public:
    void clear() override {}
    void addColumn(std::string_view, int) override {}
    void addDataRows(const std::vector<std::uint32_t>&) override {}
    void addTextRow(const std::vector<std::string>&) override {}
    void refreshRows(int, int) override {}
    int rowCount() const override { return 0; }
    void selectRow(int) override {}
    std::vector<int> selectedRows() const override { return {}; }
};

}  // namespace

MessageBox& SilentMessageBox()
{
    static NoMessageBox box;
    return box;
}
StatusBar& SilentStatusBar()
{
    static NoStatusBar bar;
    return bar;
}
TreePane& SilentTreePane()
{
    static NoTreePane pane;
    return pane;
}
ListPane& SilentListPane()
{
    static NoListPane pane;
    return pane;
}

}  // namespace quarnel::ui
