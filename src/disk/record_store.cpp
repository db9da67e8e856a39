#include "disk/record_store.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace quarnel {

namespace {
constexpr std::size_t kAlign = alignof(DiskItem);
std::size_t alignUp(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }
}  // namespace

void RecordStore::Free::operator()(unsigned char* p) const { std::free(p); }

std::unique_ptr<unsigned char, RecordStore::Free> RecordStore::allocateZeroed(std::size_t bytes)
{
    return std::unique_ptr<unsigned char, Free>(static_cast<unsigned char*>(std::calloc(bytes ? bytes : 1, 1)));
}

RecordStore::RecordStore(std::size_t blockBytes) : blockBytes_(blockBytes)
{
    auto first = allocateZeroed(blockBytes);
    if (!first) throw std::bad_alloc();
    blocks_.push_back({std::move(first), blockBytes});
}

void* RecordStore::take(std::size_t bytes)
{
    std::size_t start = alignUp(cursor_);
    if (start + bytes > blocks_[current_].size) {
        // Move on to the next block, reusing one left from before a reset.
        ++current_;
        if (current_ == blocks_.size() || blocks_[current_].size < bytes) {
            std::size_t size = std::max(blockBytes_, bytes);
            auto raw = allocateZeroed(size);
            if (!raw) {
                --current_;
                return nullptr;
            }
            Block block{std::move(raw), size};
            if (current_ == blocks_.size())
                blocks_.push_back(std::move(block));
            else
                blocks_[current_] = std::move(block);
        }
        start = 0;
    }
    cursor_ = start + bytes;
    return blocks_[current_].bytes.get() + start;
}

DiskItem* RecordStore::append(const DiskItem& item)
{
    void* at = take(sizeof(DiskItem));
    return at ? new (at) DiskItem(item) : nullptr;
}

DiskItem* RecordStore::appendNamed(const DiskItem& item, std::string_view name)
{
    void* at = take(sizeof(DiskItem) + name.size() + 1);
    if (!at) return nullptr;
    char* text = static_cast<char*>(at) + sizeof(DiskItem);
    std::memcpy(text, name.data(), name.size());
    text[name.size()] = '\0';
    DiskItem* record = new (at) DiskItem(item);
    record->name = text;
    return record;
}

void RecordStore::reset()
{
    // Blocks are kept zero-filled, as records are made in zero-filled storage:
    // the blocks before the cursor's are cleared whole, the cursor's up to it
    // (a store of a few records clears a few bytes, not its whole block).
    for (std::size_t i = 0; i < current_ && i < blocks_.size(); ++i)
        std::memset(blocks_[i].bytes.get(), 0, blocks_[i].size);
    if (current_ < blocks_.size()) std::memset(blocks_[current_].bytes.get(), 0, cursor_);
    current_ = 0;
    cursor_ = 0;
}

std::size_t RecordStore::bytesUsed() const
{
    std::size_t used = 0;
    for (std::size_t i = 0; i < current_; ++i) used += blocks_[i].size;
    return used + cursor_;
}

}  // namespace quarnel
