// Restore Name: gives a deleted directory entry, whose clusters Undelete
// has chained again, the first character of its short name back, and its
// long-name slots their sequence numbers, so the file is whole again under
// its own name for every system. The character comes from the long name
// attached to the entry when the slots' checksum confirms it; otherwise the
// user chooses it. Only the directory sectors of the entry and its slots
// are written, after a question naming the file.
#pragma once

#include <optional>
#include <string>

#include "tools/program.h"
#include "ui/text_prompt.h"

namespace quarnel {

// The command's id, on the Operations menu beside Undelete.
constexpr int kCmdRestoreName = 33000;

// The character the prompt offers when no long name gives one.
constexpr char kDefaultFirstCharacter = '_';

// Restore Name on the list pane's selection. True when the name was
// written; false when it refused, failed (having told why) or the user
// declined.
bool RestoreName(Program& program, ui::TextPrompt& prompt);

// The first character of a short name the user typed, upper-cased; nullopt
// for one no short name may begin with.
std::optional<uint8_t> ShortNameFirstCharacter(const std::string& typed);

}  // namespace quarnel
