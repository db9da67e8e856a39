// The record stores: DiskItem records (and the names of directory entries)
// appended at a cursor. Records never move, so tree items may point at them
// until the store is reset by Refresh. A store that fills up grows by
// another block rather than writing past its end.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "item/disk_item.h"

namespace quarnel {

class RecordStore {
public:
    // Allocates the first block, zero-filled; throws std::bad_alloc.
    explicit RecordStore(std::size_t blockBytes);

    // Appends a copy of item; appendNamed puts the NUL-terminated name right
    // after it and points the copy's name at it. Null only when a further
    // block cannot be allocated.
    DiskItem* append(const DiskItem& item);
    DiskItem* appendNamed(const DiskItem& item, std::string_view name);

    // Makes every record invalid and starts again at the first block.
    void reset();

    std::size_t blockCount() const { return blocks_.size(); }
    std::size_t bytesUsed() const;

private:
    void* take(std::size_t bytes);
    // Blocks come from calloc: a large block is fresh zero pages, which cost
    // nothing until a record is written into them.
    struct Free {
        void operator()(unsigned char* p) const;
    };
    struct Block {
        std::unique_ptr<unsigned char, Free> bytes;
        std::size_t size;
    };
    static std::unique_ptr<unsigned char, Free> allocateZeroed(std::size_t bytes);
    std::size_t blockBytes_;
    std::vector<Block> blocks_;
    std::size_t current_ = 0;  // block holding the cursor
    std::size_t cursor_ = 0;   // next free byte in that block
};

}  // namespace quarnel
