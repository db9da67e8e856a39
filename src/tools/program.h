// The program-wide state, one object per program: the tree layer (port,
// disk access, the tree's bookkeeping), the page layer (check marks, page
// state) and the state of the worker tools. A test makes a fresh one over a
// port of its own. Each layer's functions take their own layer's type
// (TreeCore, PageCore), so a Program can be passed to all of them while
// none of them reaches the state of a layer above it.
#pragma once

#include "pages/page_state.h"
#include "tools/tool_state.h"

namespace quarnel {

struct Program : PageCore {
    Program(ui::Port port, DriveTable drives) : PageCore(port, std::move(drives)) {}
    ToolState tools;
};

}  // namespace quarnel
