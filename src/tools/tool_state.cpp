/*
 * Joins both workers before their state is destroyed.
 */
#include "tools/tool_state.h"

namespace quarnel {

ToolState::~ToolState()
{
    // Destroying a joinable thread, even a finished one, calls std::terminate.
    if (search.worker.joinable()) search.worker.join();
    if (copy.worker.joinable()) copy.worker.join();
}

}  // namespace quarnel
