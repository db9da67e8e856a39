/*
 * Keeps each control's state in a map by id and logs the changes as events. A setter stores the
 * new value under mutex_, lets go of it, then calls record, which locks again to log and calls the
 * hook with no lock held. Setters create a control on first use, while readers look it up with
 * find and answer with the defaults of Control for an unknown id, leaving the map as it was.
 */
#include "ui/tool_dialogs_memory.h"

namespace quarnel::ui {

// Call this without holding mutex_: it is not recursive, and record locks it itself. The hook runs
// after the lock is released, so it may read or change the dialog. keepHistory and onChange are
// read unlocked, so set them before a worker starts.
void MemoryToolDialog::record(Event e)
{
    if (keepHistory) {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
    }
    if (onChange) onChange(e);
}

std::string MemoryToolDialog::text(int id) const
{
    std::lock_guard lock(mutex_);
    auto it = controls_.find(id);
    return it == controls_.end() ? std::string() : it->second.text;
}

void MemoryToolDialog::setText(int id, std::string_view text)
{
    {
        std::lock_guard lock(mutex_);
        controls_[id].text = text;
    }
    // The event is built from the argument, not from the control, which another thread may have
    // changed since the block above released the lock.
    record({Change::Text, id, std::string(text)});
}

bool MemoryToolDialog::checked(int id) const
{
    std::lock_guard lock(mutex_);
    auto it = controls_.find(id);
    return it != controls_.end() && it->second.checked;
}

void MemoryToolDialog::setChecked(int id, bool on)
{
    {
        std::lock_guard lock(mutex_);
        controls_[id].checked = on;
    }
    record({Change::Checked, id, {}, on ? 1 : 0});
}

bool MemoryToolDialog::enabled(int id) const
{
    std::lock_guard lock(mutex_);
    auto it = controls_.find(id);
    // A control never touched counts as enabled, unlike checked, where it counts as off.
    return it == controls_.end() || it->second.enabled;
}

void MemoryToolDialog::setEnabled(int id, bool on)
{
    {
        std::lock_guard lock(mutex_);
        controls_[id].enabled = on;
    }
    record({Change::Enabled, id, {}, on ? 1 : 0});
}

void MemoryToolDialog::addItem(int id, std::string_view text)
{
    {
        std::lock_guard lock(mutex_);
        controls_[id].items.emplace_back(text);
    }
    record({Change::Item, id, std::string(text)});
}

int MemoryToolDialog::itemCount(int id) const
{
    std::lock_guard lock(mutex_);
    auto it = controls_.find(id);
    return it == controls_.end() ? 0 : static_cast<int>(it->second.items.size());
}

int MemoryToolDialog::selectedItem(int id) const
{
    std::lock_guard lock(mutex_);
    auto it = controls_.find(id);
    return it == controls_.end() ? -1 : it->second.selected;
}

void MemoryToolDialog::selectItem(int id, int index)
{
    {
        std::lock_guard lock(mutex_);
        Control& c = controls_[id];
        // An index outside the list clears the selection: with 3 items, 3 is stored as -1. The
        // event below still carries the 3 that was asked for.
        c.selected = index >= 0 && index < static_cast<int>(c.items.size()) ? index : -1;
    }
    record({Change::Selected, id, {}, index});
}

void MemoryToolDialog::setRange(int id, int64_t low, int64_t high)
{
    {
        std::lock_guard lock(mutex_);
        controls_[id].low = low;
        controls_[id].high = high;
    }
    // High goes into value and low comes last: a range of 0 to 500 is logged with value 500, low
    // 0.
    record({Change::Range, id, {}, high, low});
}

void MemoryToolDialog::setPosition(int id, int64_t position)
{
    {
        std::lock_guard lock(mutex_);
        controls_[id].position = position;
    }
    record({Change::Position, id, {}, position});
}

void MemoryToolDialog::close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    record({Change::Close, 0, {}});
}

std::optional<std::string> MemoryToolDialog::insertTargetDisk(MessageBox& box, std::string_view text,
                                                              uint64_t sourceBytes, bool imageRequired)
{
    // Shown before locking, since the box may wait for an answer and other threads need the dialog
    // meanwhile.
    Tell(box, text);
    std::optional<std::string> answer;
    {
        std::lock_guard lock(mutex_);
        targetSourceBytes.push_back(sourceBytes);
        targetImageRequired.push_back(imageRequired);
        // A scripted nullopt uses up its turn: with nullopt then "b.img", the first call keeps the
        // drive and the second gets the path.
        if (!targets.empty()) {
            answer = targets.front();
            targets.pop_front();
        }
    }
    // In the log a kept drive and an empty path look alike; only the returned value tells them
    // apart.
    record({Change::TargetDisk, 0, answer.value_or("")});
    return answer;
}

MemoryToolDialog::Control MemoryToolDialog::control(int id) const
{
    std::lock_guard lock(mutex_);
    auto it = controls_.find(id);
    return it == controls_.end() ? Control{} : it->second;
}

bool MemoryToolDialog::closed() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

std::vector<std::string> MemoryToolDialog::texts(int id) const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // Repeats are kept: setting "a" twice gives two entries.
    for (const auto& e : events_)
        if (e.change == Change::Text && e.id == id) out.push_back(e.text);
    return out;
}

std::vector<int64_t> MemoryToolDialog::positions(int id) const
{
    std::lock_guard lock(mutex_);
    std::vector<int64_t> out;
    for (const auto& e : events_)
        if (e.change == Change::Position && e.id == id) out.push_back(e.value);
    return out;
}

}  // namespace quarnel::ui
