/*
 * Walks cluster numbers upward from first until a test fails.
 */
#include "volume/free_run.h"

namespace quarnel {

uint64_t FreeRunLength(uint32_t first, uint64_t needed, uint32_t lastCluster,
                       const std::function<bool(uint32_t)>& isFree)
{
    uint64_t n = 0;
    // The range tests come first, so isFree sees only 2 .. lastCluster.
    for (uint64_t c = first; c >= 2 && c <= lastCluster && n < needed && isFree(static_cast<uint32_t>(c)); ++c) ++n;
    return n;
}

}  // namespace quarnel
