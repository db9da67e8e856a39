// What the tool commands of quarnel-cli share: drives named by their tree
// number or label, a progress line on a terminal, and message boxes that
// answer some questions themselves.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

#include "cli/cli.h"
#include "ui/port.h"

namespace quarnel {
struct Program;
namespace ui {
class MemoryToolDialog;
}
}  // namespace quarnel

namespace quarnel::cli {

// "fd2" or "Floppy Disk 2" -> 1 (floppy); "hd1" or "Hard Disk 1" -> 0.
inline std::optional<int> ToolDriveIndex(const std::string& arg, bool floppy)
{
    const std::string shortName = floppy ? "fd" : "hd";
    const std::string label = floppy ? "Floppy Disk " : "Hard Disk ";
    std::string number;
    if (arg.rfind(shortName, 0) == 0) number = arg.substr(2);
    else if (arg.rfind(label, 0) == 0) number = arg.substr(label.size());
    else return std::nullopt;
    if (number.empty() || number.size() > 3 || number.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    int n = std::stoi(number);
    if (n < 1) return std::nullopt;
    return n - 1;
}

// Opens the backup (restore false) or restore dialog and selects the floppy
// and the hard disk named on the command line ("fd2", "hd1"); 0 when the run
// may start, else the exit status (the refusal has been printed).
int OpenBackupDialog(Program& program, ui::MemoryToolDialog& dialog, const std::string& floppy,
                     const std::string& disk, bool restore);

// A line on standard error, rewritten in place, when standard error is a
// terminal; at most ten updates a second, from any thread.
class ProgressLine {
public:
    ProgressLine() : enabled_(::isatty(STDERR_FILENO) != 0) {}
    ~ProgressLine() { finish(); }
    void show(const std::string& text)
    {
        if (!enabled_) return;
        std::lock_guard lock(mutex_);
        auto now = std::chrono::steady_clock::now();
        if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        shown_ = true;
        std::fprintf(stderr, "\r%s\033[K", text.c_str());
        std::fflush(stderr);
    }
    // Clears the line (before a message is printed, and at the end).
    void finish()
    {
        if (!enabled_) return;
        std::lock_guard lock(mutex_);
        if (!shown_) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        shown_ = false;
    }

private:
    bool enabled_;
    std::mutex mutex_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_;
};

// Passes every box to the terminal's box, clearing the progress line first;
// `answer` may answer a box itself (it returns true with *out set).
class ToolMessageBox : public ui::MessageBox {
public:
    ToolMessageBox(ui::MessageBox& inner, ProgressLine& progress) : inner_(inner), progress_(progress) {}
    ui::Answer show(std::string_view text, ui::Buttons buttons, ui::Icon icon) override
    {
        progress_.finish();
        ui::Answer a;
        if (answer && answer(text, buttons, &a)) return a;
        return inner_.show(text, buttons, icon);
    }
    ui::Answer showDetailed(std::string_view text, std::string_view detail, ui::Buttons buttons,
                            ui::Icon icon) override
    {
        progress_.finish();
        ui::Answer a;
        if (answer && answer(text, buttons, &a)) return a;
        return inner_.showDetailed(text, detail, buttons, icon);
    }
    std::function<bool(std::string_view, ui::Buttons, ui::Answer*)> answer;
    ui::MessageBox& inner() { return inner_; }

private:
    ui::MessageBox& inner_;
    ProgressLine& progress_;
};

}  // namespace quarnel::cli
