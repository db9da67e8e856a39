// Where a list pane's rows are: a pane that holds some rows itself (a row
// with its own texts, rows added one number each) and blocks of numbered
// rows held as a count alone, row k of a block carrying k times its step.
// A FAT page of 16 million rows is one block of a few bytes. Every pane that
// holds rows (the window's list, the panes in memory, quarnel-cli's) keeps
// one and asks it what row r is.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quarnel::ui {

class NumberedRows {
public:
    // What row r is: a numbered row and its data, or the pane's own stored
    // row number `stored` (counted among the rows the pane stores itself).
    struct Where {
        bool numbered = false;
        std::uint32_t data = 0;
        std::uint64_t stored = 0;
    };

    std::uint64_t size() const { return size_; }
    void clear()
    {
        runs_.clear();
        size_ = 0;
    }
    // n rows the pane stores itself follow.
    void addStored(std::uint64_t n) { size_ += n; }
    // count numbered rows follow: 0, step, 2 step, ...
    void addNumbered(std::uint64_t count, std::uint32_t step)
    {
        if (count == 0) return;
        runs_.push_back(Run{size_, count, step, numbered_()});
        size_ += count;
    }
    // Row r (below size()).
    Where find(std::uint64_t r) const
    {
        auto after = std::upper_bound(runs_.begin(), runs_.end(), r, [](std::uint64_t row, const Run& run) {
            return row < run.at;
        });
        if (after == runs_.begin()) return Where{false, 0, r};
        const Run& run = *(after - 1);
        if (r < run.at + run.count) return Where{true, static_cast<std::uint32_t>((r - run.at) * run.step), 0};
        return Where{false, 0, r - (run.numberedBefore + run.count)};
    }

private:
    struct Run {
        std::uint64_t at;     // its first row
        std::uint64_t count;
        std::uint32_t step;
        std::uint64_t numberedBefore;  // numbered rows before `at`
    };
    std::uint64_t numbered_() const
    {
        return runs_.empty() ? 0 : runs_.back().numberedBefore + runs_.back().count;
    }
    std::vector<Run> runs_;
    std::uint64_t size_ = 0;
};

}  // namespace quarnel::ui
