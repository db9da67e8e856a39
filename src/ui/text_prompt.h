// A small prompt for one line of text: the Qt shell shows an input box,
// quarnel-cli takes the answer from its arguments or the terminal, tests
// answer from a script.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::ui {

class TextPrompt {
public:
    virtual ~TextPrompt() = default;
    // Asks for a text, offering `initial`; nullopt when the user cancels.
    virtual std::optional<std::string> askText(std::string_view text, std::string_view initial) = 0;
};

// Answers from a script and records what it was asked; with no answer
// left it cancels.
class ScriptedTextPrompt : public TextPrompt {
public:
    std::optional<std::string> askText(std::string_view text, std::string_view initial) override
    {
        asked.emplace_back(text);
        offered.emplace_back(initial);
        if (answers.empty()) return std::nullopt;
        std::optional<std::string> a = answers.front();
        answers.pop_front();
        return a;
    }
    std::deque<std::optional<std::string>> answers;
    std::deque<std::string> asked, offered;
};

}  // namespace quarnel::ui
