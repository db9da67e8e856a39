// The byte edits of the dump page shown, kept until they are written or
// discarded: the page's bytes as they were read (taken at the first edit),
// the steps made, one for each OK of the byte dialog that changed a byte,
// and how many of them are in force, so that Undo steps back through them
// and Redo forward again. A changed byte is one that differs from the page
// as it was read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ui/port.h"

namespace quarnel {

class EditHistory {
public:
    // Forgets every edit: the page was read again, written, or left.
    void clear();
    // Whether an edit was made since the page was read (even if undone).
    bool active() const { return !original_.empty(); }

    // The OK of the dialog on the 16 bytes at `offset` of `page` (the page's
    // bytes): puts `after` there and records the step, dropping the steps
    // undone before it. The first edit keeps the page as it was, and the
    // tree item the page belongs to. False, and nothing changed, when the
    // row lies outside the page or no byte of it changes.
    bool edit(std::span<uint8_t> page, std::size_t offset, const std::array<uint8_t, 16>& after,
              ui::TreeItem item);
    // Undo puts the bytes of the last step in force back as they were
    // before it, Redo makes the next undone step again; each returns the
    // offset of the row it changed, nullopt when there is no step to take.
    std::optional<std::size_t> undo(std::span<uint8_t> page);
    std::optional<std::size_t> redo(std::span<uint8_t> page);
    bool canUndo() const { return done_ > 0; }
    bool canRedo() const { return done_ < steps_.size(); }

    // How many bytes of the page differ from the page as it was read.
    std::size_t changedBytes() const { return changed_; }
    // Whether byte `at` of `page` differs from the page as it was read.
    bool changed(std::span<const uint8_t> page, std::size_t at) const
    {
        return at < original_.size() && at < page.size() && page[at] != original_[at];
    }
    // The page as it was read (empty before the first edit).
    const std::vector<uint8_t>& original() const { return original_; }
    // The tree item that was selected when the first edit was made.
    ui::TreeItem treeItem() const { return treeItem_; }

private:
    struct Step {
        std::size_t offset;
        std::array<uint8_t, 16> before, after;
    };
    // Puts 16 bytes at offset, keeping the count of changed bytes.
    void put(std::span<uint8_t> page, std::size_t offset, const std::array<uint8_t, 16>& bytes);

    std::vector<uint8_t> original_;
    std::vector<Step> steps_;
    std::size_t done_ = 0;
    std::size_t changed_ = 0;
    ui::TreeItem treeItem_ = ui::kNoTreeItem;
};

}  // namespace quarnel
