// FAT entries and chains. Every read of FAT bytes goes through copyBytes,
// which stays inside the table's bytes: a value taken from a disk can end a
// walk early but never make it read outside the FAT.
#include "volume/fat_table.h"

#include <algorithm>
#include <cstring>

namespace quarnel {

namespace {

constexpr uint32_t kMask28 = 0x0FFFFFFF;

// A 32-bit FAT's entries keep 28 bits; exFAT's keep all 32.
uint32_t valueMask(FatKind kind) { return kind == kFat32 ? kMask28 : 0xFFFFFFFFu; }

}  // namespace

unsigned FatTable::EntryBits(FatKind kind)
{
    switch (kind) {
    case kFat12: return 12;
    case kFat16: return 16;
    case kFat32:
    case FatKind::Exfat: return 32;
    default: return 0;
    }
}

uint32_t FatTable::EndValue(FatKind kind)
{
    switch (kind) {
    case kFat12: return 0xFFF;
    case kFat16: return 0xFFFF;
    case kFat32: return kMask28;
    case FatKind::Exfat: return 0xFFFFFFFFu;
    default: return 0;
    }
}

uint32_t FatTable::BadValue(FatKind kind)
{
    switch (kind) {
    case kFat12: return 0xFF7;
    case kFat16: return 0xFFF7;
    case kFat32: return 0x0FFFFFF7;
    case FatKind::Exfat: return 0xFFFFFFF7u;
    default: return 0;
    }
}

FatTable::FatTable(FatKind kind, format::Bytes whole) : kind_(kind), whole_(whole), bytes_(whole.size()) {}

FatTable::FatTable(FatKind kind, std::shared_ptr<const FatCache> cache)
    : kind_(kind), cache_(std::move(cache)), bytes_(cache_ ? cache_->bytes() : 0)
{
}

uint64_t FatTable::entryCount() const
{
    switch (kind_) {
    case kFat12: return bytes_ < 2 ? 0 : (2 * (bytes_ - 2) + 1) / 3 + 1;  // entry n needs byte 3n/2 + 1
    case kFat16: return bytes_ / 2;
    case kFat32:
    case FatKind::Exfat: return bytes_ / 4;
    default: return 0;
    }
}

FatTable FatTable::upTo(uint32_t lastCluster) const
{
    uint64_t bytes = bytes_;
    switch (kind_) {
    case kFat12: bytes = uint64_t(lastCluster) * 3 / 2 + 2; break;
    case kFat16: bytes = (uint64_t(lastCluster) + 1) * 2; break;
    case kFat32:
    case FatKind::Exfat: bytes = (uint64_t(lastCluster) + 1) * 4; break;
    default: break;
    }
    FatTable bounded = *this;
    bounded.bytes_ = std::min(bytes, bytes_);
    return bounded;
}

bool FatTable::copyBytes(uint64_t at, unsigned n, uint8_t* out) const
{
    if (at + n > bytes_) return false;
    if (!cache_) {
        std::memcpy(out, whole_.data() + at, n);
        return true;
    }
    for (unsigned i = 0; i < n; ++i) {
        const uint64_t byte = at + i;
        const uint64_t index = byte / FatCache::kRunBytes;
        if (index != runIndex_ || !run_) {
            run_ = cache_->run(index);
            runIndex_ = index;
        }
        const uint64_t offset = byte % FatCache::kRunBytes;
        if (!run_->readable || offset >= run_->bytes.size()) return false;
        // The rest of the entry in this run, in one copy.
        const uint64_t inRun = std::min<uint64_t>(n - i, run_->bytes.size() - offset);
        std::memcpy(out + i, run_->bytes.data() + offset, static_cast<std::size_t>(inRun));
        i += static_cast<unsigned>(inRun) - 1;
    }
    return true;
}

format::Bytes FatTable::contiguous(uint64_t at) const
{
    if (at >= bytes_) return {};
    if (!cache_) return whole_.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(bytes_ - at));
    const uint64_t index = at / FatCache::kRunBytes;
    if (index != runIndex_ || !run_) {
        run_ = cache_->run(index);
        runIndex_ = index;
    }
    const uint64_t offset = at % FatCache::kRunBytes;
    if (!run_->readable || offset >= run_->bytes.size()) return {};
    const uint64_t n = std::min<uint64_t>(run_->bytes.size() - offset, bytes_ - at);
    return format::Bytes(run_->bytes.data() + offset, static_cast<std::size_t>(n));
}

const uint8_t* FatTable::bytesAt(uint64_t at, unsigned n, uint8_t* scratch) const
{
    if (at + n > bytes_) return nullptr;
    if (!cache_) return whole_.data() + at;
    // The run held from the last read serves most entries of a walk.
    const uint64_t index = at / FatCache::kRunBytes;
    const uint64_t offset = at % FatCache::kRunBytes;
    if (index == runIndex_ && run_ && run_->readable && offset + n <= run_->bytes.size())
        return run_->bytes.data() + offset;
    return copyBytes(at, n, scratch) ? scratch : nullptr;
}

std::optional<uint32_t> FatTable::value(uint32_t n) const
{
    uint8_t scratch[4] = {};
    switch (kind_) {
    case kFat16: {
        const uint8_t* b = bytesAt(uint64_t(n) * 2, 2, scratch);
        if (!b) return std::nullopt;
        return uint32_t(b[0]) | uint32_t(b[1]) << 8;
    }
    case kFat12: {
        const uint8_t* b = bytesAt(uint64_t(n) * 3 / 2, 2, scratch);
        if (!b) return std::nullopt;
        const uint16_t word = static_cast<uint16_t>(b[0] | b[1] << 8);
        return (n & 1) ? word >> 4 : word & 0x0FFFu;
    }
    case kFat32:
    case FatKind::Exfat: {
        const uint32_t mask = valueMask(kind_);
        const uint8_t* b = bytesAt(uint64_t(n & mask) * 4, 4, scratch);
        if (!b) return std::nullopt;
        return (uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24) & mask;
    }
    default: return std::nullopt;
    }
}

int32_t FatTable::entry(uint32_t cluster) const
{
    if (EntryBits(kind_) == 0) return static_cast<int32_t>(cluster);
    if ((cluster & valueMask(kind_)) == 0) return 0;
    // An end-of-chain number names no entry.
    if ((cluster & valueMask(kind_)) == EndValue(kind_)) return 0;
    const std::optional<uint32_t> v = value(cluster);
    if (!v) return 0;
    if (*v == BadValue(kind_)) return -9;
    if (*v == EndValue(kind_)) return -1;
    return static_cast<int32_t>(*v);
}

bool FatTable::isChainCluster(uint32_t c) const
{
    if (c < 2 || c >= BadValue(kind_)) return false;
    return c < entryCount();
}

uint32_t FatTable::next(uint32_t c) const
{
    const std::optional<uint32_t> v = value(c);
    if (!v) return 0;
    return isChainCluster(*v) ? *v : 0;
}

uint32_t FatTable::chainLength(uint32_t start) const
{
    if (kind_ == kFat32) start &= kMask28;
    if (!isChainCluster(start)) return 0;
    // Brent's cycle search: a chain that comes back to a cluster it already
    // passed is as long as the clusters it holds before repeating one.
    // Without a loop this is a single pass; with one it costs a few passes
    // and no memory.
    uint64_t power = 1, lambda = 1, steps = 1;
    uint32_t tortoise = start;
    uint32_t hare = next(start);
    while (hare != tortoise) {
        if (hare == 0) return static_cast<uint32_t>(steps);
        if (power == lambda) {
            tortoise = hare;
            power *= 2;
            lambda = 0;
        }
        hare = next(hare);
        ++lambda;
        ++steps;
    }
    // A loop of length lambda: find where it begins.
    uint64_t mu = 0;
    tortoise = hare = start;
    for (uint64_t i = 0; i < lambda; ++i) hare = next(hare);
    while (tortoise != hare) {
        tortoise = next(tortoise);
        hare = next(hare);
        ++mu;
    }
    return static_cast<uint32_t>(mu + lambda);
}

int32_t FatTable::chainClusters(uint32_t start, uint32_t* list, uint32_t count) const
{
    uint32_t c = kind_ == kFat32 ? start & kMask28 : start;
    uint32_t i = 0;
    for (; i < count; ++i) {
        if (!isChainCluster(c)) break;
        list[i] = c;
        if (i + 1 < count) {
            c = next(c);
        } else {
            return entry(c);
        }
    }
    // The chain ended before count clusters: the rest of the list is 0.
    for (; i < count; ++i) list[i] = 0;
    return 0;
}

void FatTable::skipBadClusters(uint32_t* cluster) const
{
    if (kind_ != kFat16 && kind_ != kFat12) return;
    const uint32_t bad = BadValue(kind_);
    for (std::optional<uint32_t> v = value(*cluster); v && *v == bad; v = value(*cluster)) *cluster += 1;
}

}  // namespace quarnel
