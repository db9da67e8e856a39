/*
 * Collects the registered commands, takes options out of an argument list, and answers message
 * boxes on a terminal. A command strips the options it knows from its arguments and can then
 * refuse what is left as unknown. Each box goes through one function, which escapes its text and
 * then uses the answer given by switch, else the one typed, else a default. The state that
 * outlives a call is the command list, the box's switches and count of plain messages, and the
 * disk access a run opens once.
 */
#include "cli/cli.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

#include "pages/terminal_text.h"

namespace quarnel::cli {

std::vector<Command>& Commands()
{
    // Built on the first call, so registrars that are static objects in other source files can add
    // to it whatever order those files are initialised in.
    static std::vector<Command> commands;
    return commands;
}

int UsageError(const std::string& text)
{
    std::cerr << "quarnel-cli: " << text << "\n";
    return 2;
}

// Takes out the first match only, so a repeatable option is read by calling until false. With
// {"--target", "a", "x"} the value is "a" and {"x"} remains. False covers both an absent option
// and one without a value, so a caller that must tell them apart has to look at *missing, which is
// set but not cleared here.
bool TakeOption(std::vector<std::string>& args, const std::string& name, std::string* value,
                bool* missing)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            if (i + 1 >= args.size()) {
                if (missing) *missing = true;
                args.erase(args.begin() + static_cast<long>(i));
                return false;
            }
            *value = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
            return true;
        }
        // Matching at position 0 with the equals sign keeps a longer option with the same
        // beginning from matching. "--name=" with nothing after it counts as present with an empty
        // value.
        if (args[i].rfind(name + "=", 0) == 0) {
            *value = args[i].substr(name.size() + 1);
            args.erase(args.begin() + static_cast<long>(i));
            return true;
        }
    }
    return false;
}

// A second copy of the flag stays in args, where a command that refuses leftover "--" arguments
// reports it as unknown.
bool TakeFlag(std::vector<std::string>& args, const std::string& name)
{
    for (std::size_t i = 0; i < args.size(); ++i)
        if (args[i] == name) {
            args.erase(args.begin() + static_cast<long>(i));
            return true;
        }
    return false;
}

namespace {

// The leading space joins the prompt to the text before it; askTerminal cuts that one character
// off when there is no text, so every question's prompt must keep it.
const char* buttonPrompt(ui::Buttons buttons)
{
    switch (buttons) {
    case ui::Buttons::OkCancel: return " [o]k/[c]ancel? ";
    case ui::Buttons::YesNo: return " [y]es/[n]o? ";
    case ui::Buttons::YesNoCancel: return " [y]es/[n]o/[c]ancel? ";
    case ui::Buttons::WriteDiscardCancel: return " [w]rite/[d]iscard/[c]ancel? ";
    case ui::Buttons::AbortRetryIgnore: return " [a]bort/[r]etry/[i]gnore? ";
    case ui::Buttons::Ok: break;
    }
    return "";
}

// Reads one answer from the terminal; nullopt at end of input.
std::optional<char> askTerminal(std::string_view text, ui::Buttons buttons)
{
    // With no text the prompt stands on a line of its own, under a detail.
    if (text.empty())
        std::cerr << std::string_view(buttonPrompt(buttons)).substr(1) << std::flush;
    else
        std::cerr << "Quarnel: " << text << buttonPrompt(buttons) << std::flush;
    std::string line;
    // An empty line counts as no answer, just like end of input, so the caller's default applies.
    if (!std::getline(std::cin, line) || line.empty()) return std::nullopt;
    // Only the first letter counts, in either case: "Yes" gives 'y'. The cast is needed because
    // tolower is undefined for negative char values.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
}

}  // namespace

ui::Answer UnansweredAnswer(std::string_view text, ui::Buttons buttons)
{
    switch (buttons) {
    case ui::Buttons::Ok: return ui::Answer::Ok;
    case ui::Buttons::OkCancel: return ui::Answer::Cancel;
    case ui::Buttons::AbortRetryIgnore: return ui::Answer::Abort;
    case ui::Buttons::YesNo:
    case ui::Buttons::YesNoCancel:
    case ui::Buttons::WriteDiscardCancel: break;
    }
    // The text is compared whole, so the wording here must stay equal to that of the box; any
    // other wording gets No.
    return text == "Stop Operation?" ? ui::Answer::Yes : ui::Answer::No;
}

ui::Answer TerminalMessageBox::show(std::string_view text, ui::Buttons buttons, ui::Icon icon)
{
    return showDetailed(text, {}, buttons, icon);
}

namespace {

// The detail of a box, each line indented under the box's text.
std::string indentedDetail(std::string_view detail)
{
    std::string out;
    std::size_t at = 0;
    // An empty detail yields an empty string, which callers test for. The bound includes the size
    // itself, so "a\n" gives the line "a" and then an indented empty one.
    while (at <= detail.size() && !detail.empty()) {
        std::size_t nl = detail.find('\n', at);
        std::string_view line = detail.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        out += "  ";
        out += line;
        out += '\n';
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    return out;
}

}  // namespace

ui::Answer TerminalMessageBox::showDetailed(std::string_view message, std::string_view detail,
                                            ui::Buttons buttons, ui::Icon)
{
    using ui::Answer;
    // A message may quote a name from the disk: its controls reach the
    // terminal escaped.
    const std::string escaped = EscapeMessage(message);
    // A view into escaped, which therefore has to live until the function returns.
    const std::string_view text = escaped;
    const std::string under = indentedDetail(EscapeMessage(detail));
    if (buttons == ui::Buttons::Ok) {
        std::cerr << "Quarnel: " << text << "\n" << under;
        ++okBoxes;
        return Answer::Ok;
    }
    bool interactive = ::isatty(STDIN_FILENO);
    if (buttons == ui::Buttons::AbortRetryIgnore) {
        ErrorAnswer a = onError;
        if (a == ErrorAnswer::Ask && interactive) {
            auto c = askTerminal(text, buttons);
            // An optional without a value equals no letter, so end of input, an empty line and any
            // key but r or i all become Abort.
            a = c == 'r' ? ErrorAnswer::Retry : c == 'i' ? ErrorAnswer::Ignore : ErrorAnswer::Abort;
        } else {
            if (a == ErrorAnswer::Ask) a = ErrorAnswer::Abort;
            std::cerr << "Quarnel: " << text << " -> "
                      << (a == ErrorAnswer::Retry ? "Retry" : a == ErrorAnswer::Ignore ? "Ignore" : "Abort")
                      << "\n";
        }
        return a == ErrorAnswer::Retry ? Answer::Retry : a == ErrorAnswer::Ignore ? Answer::Ignore : Answer::Abort;
    }
    if (buttons == ui::Buttons::OkCancel) {
        bool ok = yes.value_or(false);
        if (!yes && interactive) ok = askTerminal(text, buttons) == 'o';
        else std::cerr << "Quarnel: " << text << " -> " << (ok ? "OK" : "Cancel") << "\n";
        return ok ? Answer::Ok : Answer::Cancel;
    }
    if (buttons == ui::Buttons::WriteDiscardCancel) {
        // --yes writes, --no discards; with no answer the changes are
        // discarded, which writes nothing.
        Answer a = yes ? (*yes ? Answer::Yes : Answer::No) : Answer::No;
        if (!yes && interactive) {
            std::cerr << "Quarnel: " << text << "\n" << under;
            auto c = askTerminal("", buttons);
            a = c == 'w' ? Answer::Yes : c == 'd' ? Answer::No : Answer::Cancel;
        } else {
            std::cerr << "Quarnel: " << text << " -> " << (a == Answer::Yes ? "Write" : "Discard") << "\n"
                      << under;
        }
        return a;
    }
    // Starts from the switch or the unanswered default, and is replaced below only when a letter
    // was typed.
    bool y = yes.value_or(UnansweredAnswer(text, buttons) == Answer::Yes);
    if (!yes && interactive) {
        // With a detail, text and detail are printed first and the prompt gets a line of its own;
        // without one, the prompt follows the text directly.
        if (!under.empty()) std::cerr << "Quarnel: " << text << "\n" << under;
        auto c = askTerminal(under.empty() ? text : std::string_view(), buttons);
        if (buttons == ui::Buttons::YesNoCancel && c == 'c') return Answer::Cancel;
        // Without this test an empty answer would compare unequal to 'y' and turn the default Yes
        // of "Stop Operation?" into No.
        if (c) y = c == 'y';
    } else {
        std::cerr << "Quarnel: " << text << " -> " << (y ? "Yes" : "No") << "\n" << under;
    }
    return y ? Answer::Yes : Answer::No;
}

// Later calls return at once, whatever state the first left the disk access in. The port holds
// pointers to this Context's own members.
void Context::startDiskAccess()
{
    if (access) return;
    access = std::make_unique<DiskAccess>(port(), options.table);
    InitialiseDiskAccess(*access);
}

}  // namespace quarnel::cli
