/*
 * Frees a page's memory in one step and ties that to the closing of disk access, through a
 * callback PageCore installs and removes.
 */
#include "pages/page_state.h"

#include <cstdlib>

namespace quarnel {

bool ZeroedBuffer::allocate(std::size_t bytes)
{
    // Freeing first leaves the buffer empty if calloc fails.
    release();
    // calloc may return null for zero bytes, which would read as failure below.
    if (bytes == 0) return true;
    void* block = std::calloc(bytes, 1);
    if (!block) return false;
    data_ = static_cast<uint8_t*>(block);
    size_ = bytes;
    return true;
}

void ZeroedBuffer::release()
{
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
}

void PageState::release()
{
    PageBuffer.release();
    FatEntries = FatTable();
    Edits.clear();
    // Swapping with a temporary gives back the capacity that clear() would keep.
    std::vector<uint32_t>().swap(ClusterChain);
    std::vector<DirectoryRow>().swap(DirectoryRows);
    std::string().swap(DirectoryLongNames);
    std::vector<format::ExfatEntrySet>().swap(ExfatRows);
    std::vector<uint8_t>().swap(ExfatHashOk);
    PageMode = PageNone;
    PreviousAllowed = false;
    NextAllowed = false;
}

PageCore::PageCore(ui::Port port, DriveTable drives) : TreeCore(port, std::move(drives))
{
    disk.releasePageState = [this] { pages.release(); };
}

PageCore::~PageCore()
{
    CloseDiskAccess(disk);
    disk.releasePageState = nullptr;  // the members go before disk does
}

}  // namespace quarnel
