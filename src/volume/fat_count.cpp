#include "volume/fat_count.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quarnel {

namespace {

struct Counted {
    uint64_t free = 0, bad = 0;
};

// The free and the bad ones of n little-endian FAT entries of type T (their
// value masked), without a branch: the loop the compiler turns into vector
// instructions, a 4 M-cluster FAT being counted in about a millisecond.
template <typename T>
inline Counted countEntries(const uint8_t* at, uint64_t n, T mask, T badValue)
{
    Counted c;
    for (uint64_t i = 0; i < n; ++i) {
        T v;
        std::memcpy(&v, at + i * sizeof(T), sizeof(T));
        if constexpr (std::endian::native == std::endian::big)
            v = sizeof(T) == 4 ? T(__builtin_bswap32(uint32_t(v))) : T(__builtin_bswap16(uint16_t(v)));
        v &= mask;
        c.free += v == 0;
        c.bad += v == badValue;
    }
    return c;
}

// The same for 32- and 16-bit entries, built also for processors with
// wider vectors where the compiler can (chosen when the program starts;
// not under gcc's thread sanitizer, which instruments the resolver that
// chooses, run before the sanitizer is set up).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define QUARNEL_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define QUARNEL_WIDE_VECTORS
#endif
QUARNEL_WIDE_VECTORS Counted countEntries32(const uint8_t* at, uint64_t n, uint32_t mask, uint32_t badValue)
{
    return countEntries<uint32_t>(at, n, mask, badValue);
}
QUARNEL_WIDE_VECTORS Counted countEntries16(const uint8_t* at, uint64_t n, uint16_t badValue)
{
    return countEntries<uint16_t>(at, n, 0xFFFFu, badValue);
}
#undef QUARNEL_WIDE_VECTORS

// Entry by entry, as FatTable::entry tells each one.
void countOneByOne(const FatTable& fat, uint64_t c, uint64_t end, FatCounts& out)
{
    for (; c < end; ++c) {
        const uint32_t cluster = static_cast<uint32_t>(c);
        const int32_t e = fat.entry(cluster);
        if (e == -9) {
            ++out.bad;
        } else if (e != 0) {
            ++out.used;
        } else {
            // entry gives 0 for a free entry, for a cluster number that
            // names no entry, and for an entry it could not read.
            const uint32_t mask = fat.kind() == kFat32 ? 0x0FFFFFFFu : 0xFFFFFFFFu;
            const uint32_t n = cluster & mask;
            const bool namesEntry = n != 0 && n != FatTable::EndValue(fat.kind());
            if (!namesEntry || fat.value(cluster))
                ++out.free;
            else if ((cluster & mask) >= fat.entryCount())
                ++out.outside;
            else
                ++out.unreadable;
        }
    }
}

}  // namespace

FatCounts CountFatEntries(const FatTable& fat, uint32_t first, uint32_t last)
{
    FatCounts out;
    if (last < first) return out;
    const FatKind kind = fat.kind();
    const uint32_t width = kind == kFat32 || kind == FatKind::Exfat ? 4 : kind == kFat16 ? 2 : 0;
    const uint32_t bad = FatTable::BadValue(kind);
    const uint64_t end = uint64_t(last) + 1;
    // Cluster numbers from the bad-cluster value up name no entry, or the
    // entry of a smaller number: those take entry's own rule, as does a
    // 12-bit FAT.
    if (width == 0 || last >= bad) {
        countOneByOne(fat, first, end, out);
        return out;
    }
    const uint32_t mask = kind == kFat32 ? 0x0FFFFFFFu : 0xFFFFFFFFu;
    uint64_t c = first;
    while (c < end) {
        const uint64_t at = c * width;
        if (at + width > fat.bytes()) break;  // past the table
        const format::Bytes piece = fat.contiguous(at);
        if (piece.empty()) {
            // A run that could not be read: its entries are unreadable,
            // those of the runs after it are counted.
            const uint64_t next = (at / FatCache::kRunBytes + 1) * FatCache::kRunBytes / width;
            const uint64_t skip = std::min({next, end, fat.bytes() / width}) - c;
            out.unreadable += skip;
            c += skip;
            continue;
        }
        const uint64_t n = std::min<uint64_t>(piece.size() / width, end - c);
        if (n == 0) break;
        const Counted counted = width == 4 ? countEntries32(piece.data(), n, mask, bad)
                                           : countEntries16(piece.data(), n, static_cast<uint16_t>(bad));
        out.free += counted.free;
        out.bad += counted.bad;
        out.used += n - counted.free - counted.bad;
        c += n;
    }
    out.outside += end - c;
    return out;
}

uint64_t CountSetBits(format::Bytes bytes, uint64_t firstBit, uint64_t bitCount)
{
    const uint64_t held = uint64_t(bytes.size()) * 8;
    if (firstBit >= held || bitCount == 0) return 0;
    uint64_t bit = firstBit;
    const uint64_t end = std::min(held, firstBit + std::min(bitCount, held));
    uint64_t count = 0;
    // The bits before the first whole byte.
    while (bit < end && bit % 8 != 0) {
        count += (bytes[bit / 8] >> (bit % 8)) & 1;
        ++bit;
    }
    // Whole words, then whole bytes.
    for (; bit + 64 <= end; bit += 64) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + bit / 8, sizeof word);
        count += static_cast<uint64_t>(std::popcount(word));
    }
    for (; bit + 8 <= end; bit += 8) count += static_cast<uint64_t>(std::popcount(unsigned(bytes[bit / 8])));
    // The bits after the last whole byte.
    for (; bit < end; ++bit) count += (bytes[bit / 8] >> (bit % 8)) & 1;
    return count;
}

}  // namespace quarnel
