// The tool dialog held in memory: every control keeps its state and every
// change is recorded, so that tests (and quarnel-cli) drive the core's tool
// algorithms and read back what they did to the dialog. Safe to call from a
// worker thread; hooks run on the thread that made the change.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "ui/tool_dialogs.h"

namespace quarnel::ui {

class MemoryToolDialog : public ToolDialog {
public:
    struct Control {
        std::string text;
        bool checked = false;
        bool enabled = true;
        std::vector<std::string> items;
        int selected = -1;
        int64_t low = 0, high = 100, position = 0;
    };
    // One change made to the dialog, in order.
    enum class Change { Text, Checked, Enabled, Item, Selected, Range, Position, Close, TargetDisk };
    struct Event {
        Change change;
        int id;
        std::string text;   // Text, Item, TargetDisk: the text
        int64_t value = 0;  // Checked/Enabled 0 or 1, Selected, Range high, Position
        int64_t low = 0;    // Range low
    };

    std::string text(int id) const override;
    void setText(int id, std::string_view text) override;
    bool checked(int id) const override;
    void setChecked(int id, bool on) override;
    bool enabled(int id) const override;
    void setEnabled(int id, bool on) override;
    void addItem(int id, std::string_view text) override;
    int itemCount(int id) const override;
    int selectedItem(int id) const override;
    void selectItem(int id, int index) override;
    void setRange(int id, int64_t low, int64_t high) override;
    void setPosition(int id, int64_t position) override;
    void close() override;
    std::optional<std::string> insertTargetDisk(MessageBox& box, std::string_view text, uint64_t sourceBytes,
                                                bool imageRequired) override;

    // A copy of one control's state.
    Control control(int id) const;
    bool closed() const;
    // The values one control was given, in order (Text or Position changes).
    std::vector<std::string> texts(int id) const;
    std::vector<int64_t> positions(int id) const;

    // Answers to insertTargetDisk, in order; when none is left the drive is
    // kept as it is. sourceBytes and imageRequired of each call are recorded.
    std::deque<std::optional<std::string>> targets;
    std::vector<uint64_t> targetSourceBytes;
    std::vector<bool> targetImageRequired;
    // Called after each change (outside the lock), on the changing thread.
    std::function<void(const Event&)> onChange;
    // False: the changes are handed to onChange but not kept (texts() and
    // positions() give none), for a run whose progress moves millions of
    // times, as a search of a large disk does, and would otherwise keep each
    // step in memory.
    bool keepHistory = true;

private:
    void record(Event e);
    mutable std::mutex mutex_;
    std::map<int, Control> controls_;
    std::vector<Event> events_;
    bool closed_ = false;
};

}  // namespace quarnel::ui
