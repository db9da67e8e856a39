/*
 * Holds a snapshot of the page as first edited, a list of row steps and the number of them in
 * force. Edit, undo and redo all write the caller's page through put, which compares each byte
 * with the snapshot to keep the changed count right. The snapshot must therefore be taken before
 * the first put.
 */
#include "pages/edit_history.h"

#include <algorithm>

namespace quarnel {

void EditHistory::clear()
{
    original_.clear();
    steps_.clear();
    done_ = 0;
    changed_ = 0;
    treeItem_ = ui::kNoTreeItem;
}

void EditHistory::put(std::span<uint8_t> page, std::size_t offset, const std::array<uint8_t, 16>& bytes)
{
    // With an original byte of 10, going to 20 adds one, 20 to 30 adds nothing, and back to 10
    // takes one away.
    for (std::size_t k = 0; k < 16; ++k) {
        std::size_t at = offset + k;
        bool was = page[at] != original_[at];
        page[at] = bytes[k];
        bool is = page[at] != original_[at];
        changed_ = changed_ + (is ? 1 : 0) - (was ? 1 : 0);
    }
}

bool EditHistory::edit(std::span<uint8_t> page, std::size_t offset, const std::array<uint8_t, 16>& after,
                       ui::TreeItem item)
{
    // Subtracting after the first test keeps a huge offset from wrapping past the check.
    if (offset > page.size() || page.size() - offset < 16) return false;
    Step step{offset, {}, after};
    std::copy_n(page.begin() + static_cast<std::ptrdiff_t>(offset), 16, step.before.begin());
    if (step.before == after) return false;
    // A page of another size than the one the history began on is a page
    // read anew: its edits start over.
    if (active() && original_.size() != page.size()) clear();
    if (!active()) {
        original_.assign(page.begin(), page.end());
        treeItem_ = item;
    }
    // With three steps and one undone, done_ is 2: the third is dropped and the new step takes its
    // place.
    steps_.resize(done_);
    steps_.push_back(step);
    done_ = steps_.size();
    put(page, offset, after);
    return true;
}

std::optional<std::size_t> EditHistory::undo(std::span<uint8_t> page)
{
    if (!canUndo() || page.size() != original_.size()) return std::nullopt;
    const Step& step = steps_[--done_];
    put(page, step.offset, step.before);
    return step.offset;
}

std::optional<std::size_t> EditHistory::redo(std::span<uint8_t> page)
{
    if (!canRedo() || page.size() != original_.size()) return std::nullopt;
    const Step& step = steps_[done_++];
    put(page, step.offset, step.after);
    return step.offset;
}

}  // namespace quarnel
