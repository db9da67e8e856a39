// The state of the worker tools (raw search, floppy copy).
#pragma once

namespace quarnel {

struct ToolState {};

}  // namespace quarnel
