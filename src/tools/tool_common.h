// Small helpers the tools share: message boxes.
#pragma once

#include <string_view>

#include "tools/program.h"
#include "ui/port.h"

namespace quarnel {

// A box with the icon the house rules give it.
inline ui::Answer Ask(Program& program, std::string_view text, ui::Buttons buttons)
{
    return program.port.messages->show(text, buttons, ui::DefaultIcon(text, buttons));
}


}  // namespace quarnel
