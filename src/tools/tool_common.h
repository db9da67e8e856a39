// Small helpers the tools share: little-endian fields and message boxes.
#pragma once

#include <cstdint>
#include <string_view>

#include "tools/program.h"
#include "ui/port.h"

namespace quarnel {

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A box with the icon the house rules give it.
inline ui::Answer Ask(Program& program, std::string_view text, ui::Buttons buttons)
{
    return program.port.messages->show(text, buttons, ui::DefaultIcon(text, buttons));
}


}  // namespace quarnel
