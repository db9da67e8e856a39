// quarnel-cli: the core without a window. Each command lives in its own file
// and registers itself with QUARNEL_CLI_COMMAND.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/disk_access.h"
#include "disk/drive_table.h"
#include "pages/page_text.h"
#include "ui/memory_port.h"

namespace quarnel::cli {

enum class ErrorAnswer { Ask, Abort, Retry, Ignore };

// The answer a question gets when no one answers it: neither --yes / --no
// nor --on-error was given, and standard input is no terminal or gave an
// empty answer. It is the answer that writes nothing more: Abort, Cancel,
// No, and Yes to "Stop Operation?", whose No would go on writing (or go on
// to write) after a failed track.
ui::Answer UnansweredAnswer(std::string_view text, ui::Buttons buttons);

// Message boxes on a terminal: every box is printed to standard error as
// "Quarnel: TEXT"; a question is answered by --yes / --no / --on-error, else
// asked on the terminal, else answered with UnansweredAnswer.
class TerminalMessageBox : public ui::MessageBox {
public:
    ui::Answer show(std::string_view text, ui::Buttons buttons, ui::Icon icon) override;
    // The detail is printed under the text, each line indented by two spaces.
    ui::Answer showDetailed(std::string_view text, std::string_view detail, ui::Buttons buttons,
                            ui::Icon icon) override;
    std::optional<bool> yes;  // --yes / --no
    ErrorAnswer onError = ErrorAnswer::Ask;
    // Set once any box that is not a question was shown (a failure message).
    int okBoxes = 0;
};

// The status bar of a terminal: kept, printed by the commands that show it.
using TerminalStatusBar = ui::MemoryStatusBar;

// Everything one run of quarnel-cli has.
struct Context {
    DriveOptions options;
    TerminalMessageBox messages;
    TerminalStatusBar status;
    ui::MemoryTreePane tree;
    // Holds a page for printing: a data row's texts are made as it is printed.
    PrintListPane list;
    std::unique_ptr<DiskAccess> access;
    std::vector<std::string> args;  // the command's own arguments

    ui::Port port() { return ui::Port{&messages, &status, &tree, &list}; }
    // Opens disk access on the drive table (runs InitialiseDiskAccess).
    void startDiskAccess();
};

struct Command {
    const char* name;
    const char* usage;    // "drives", "tree [PATH] [--depth N] [--records]"
    const char* summary;  // one line
    const char* help;     // the full help after the usage line
    // Returns the exit status: 0 done, 1 ended on a failure message, 2 usage error.
    std::function<int(Context&)> run;
};

std::vector<Command>& Commands();

struct Registrar {
    explicit Registrar(Command c) { Commands().push_back(std::move(c)); }
};

#define QUARNEL_CLI_CONCAT2(a, b) a##b
#define QUARNEL_CLI_CONCAT(a, b) QUARNEL_CLI_CONCAT2(a, b)
#define QUARNEL_CLI_COMMAND(...) \
    static ::quarnel::cli::Registrar QUARNEL_CLI_CONCAT(registrar_, __LINE__)(::quarnel::cli::Command{__VA_ARGS__})

// Prints "quarnel-cli: TEXT" to standard error and returns 2.
int UsageError(const std::string& text);

// Takes "--name VALUE" or "--name=VALUE" out of args; false when absent.
// Sets *missing when the option is there without a value.
bool TakeOption(std::vector<std::string>& args, const std::string& name, std::string* value,
                bool* missing);
// Takes the flag "--name" out of args.
bool TakeFlag(std::vector<std::string>& args, const std::string& name);

}  // namespace quarnel::cli
