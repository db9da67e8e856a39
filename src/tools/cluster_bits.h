// One bit per cluster, held in pages of 64 KiB made only where a bit is set:
// what Scan Disks keeps of the clusters it has claimed. A volume with a few
// files holds a few pages whatever its size; a full FAT32 volume at its
// largest (268 M clusters) holds 32 MiB.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace quarnel {

class ClusterBits {
public:
    static constexpr unsigned kPageShift = 19;  // 2^19 bits = 64 KiB a page
    static constexpr uint64_t kPageBits = uint64_t(1) << kPageShift;

    // Bits 0 to count - 1, all clear. Throws std::bad_alloc as vector does.
    explicit ClusterBits(uint64_t count = 0) : count_(count), pages_((count + kPageBits - 1) / kPageBits) {}

    uint64_t count() const { return count_; }
    // Clear for a bit past the end.
    bool test(uint64_t n) const
    {
        if (n >= count_) return false;
        const std::unique_ptr<uint64_t[]>& page = pages_[n >> kPageShift];
        return page && ((page[(n & (kPageBits - 1)) >> 6] >> (n & 63)) & 1);
    }
    // Sets bit n (nothing past the end); its page is made on its first bit.
    void set(uint64_t n)
    {
        if (n >= count_) return;
        std::unique_ptr<uint64_t[]>& page = pages_[n >> kPageShift];
        if (!page) page = std::make_unique<uint64_t[]>(kPageBits / 64);  // zeroed
        page[(n & (kPageBits - 1)) >> 6] |= uint64_t(1) << (n & 63);
    }
    // Whether no bit of n's page is set (the page was never made).
    bool pageEmpty(uint64_t n) const { return n >= count_ || !pages_[n >> kPageShift]; }
    // The pages made so far.
    std::size_t pagesHeld() const
    {
        std::size_t held = 0;
        for (const auto& p : pages_) held += p != nullptr;
        return held;
    }

private:
    uint64_t count_;
    std::vector<std::unique_ptr<uint64_t[]>> pages_;
};

}  // namespace quarnel
