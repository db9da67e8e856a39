// libFuzzer target: FAT entries and cluster chains over FAT bytes.
// Input: kind byte, start cluster, last cluster, a value and a cluster for
// SetFatEntry (32 bits each, little-endian), then the FAT bytes.
//
// Checked against a reader of its own that takes entry n as bits
// [n x width, (n + 1) x width) of the bytes, and a chain walk that remembers
// every cluster it passed:
// - GetFatEntry gives the stored value (-1 end, -9 bad, 0 outside);
// - SetFatEntry changes the bits of its entry only (and keeps the top nibble
//   of a 32-bit entry), and the entry then reads back as written;
// - ChainLength is the number of distinct clusters of the chain; the list
//   of ChainClusters with that count starts at start, follows the entries,
//   holds distinct clusters each below the entry count, and what follows its
//   last cluster ends the chain or leads back into the list;
// - FatBytesUpTo keeps entries 0 to last and no whole entry after them;
// - SkipBadClusters stops at the first cluster that is not marked bad.
//
// max_len: 8209 (the header and a FAT of 16 sectors)
#include <unordered_set>
#include <vector>

#include "harness.h"
#include "tree/fat.h"

using namespace quarnel;

namespace {

unsigned widthOf(FatKind kind) { return kind == kFat12 ? 12 : kind == kFat16 ? 16 : 32; }

// Entries whose bits lie wholly in the bytes.
uint64_t entriesIn(std::size_t bytes, FatKind kind) { return uint64_t(bytes) * 8 / widthOf(kind); }

// Entry n from the bit stream; false outside the bytes.
bool entryBits(std::span<const uint8_t> fat, FatKind kind, uint64_t n, uint32_t* value)
{
    unsigned w = widthOf(kind);
    if (n >= entriesIn(fat.size(), kind)) return false;
    uint32_t v = 0;
    for (unsigned b = 0; b < w; ++b) {
        uint64_t bit = n * w + b;
        if ((fat[bit / 8] >> (bit % 8)) & 1) v |= uint32_t(1) << b;
    }
    *value = v;
    return true;
}

uint32_t mask(FatKind kind) { return kind == kFat12 ? 0xFFF : kind == kFat16 ? 0xFFFF : 0x0FFFFFFF; }

// The value stored for cluster c as GetFatEntry reads it (28 bits on a
// 32-bit FAT, whose cluster numbers are 28 bits too).
bool stored(std::span<const uint8_t> fat, FatKind kind, uint32_t c, uint32_t* value)
{
    if (kind == kFat32) c &= 0x0FFFFFFF;
    if (!entryBits(fat, kind, c, value)) return false;
    *value &= mask(kind);
    return true;
}

// A value that continues a chain: 2 up to below the bad value, inside the FAT.
bool continues(std::span<const uint8_t> fat, FatKind kind, uint32_t v)
{
    return v >= 2 && v < mask(kind) - 8 && v < entriesIn(fat.size(), kind);
}

int32_t expectedEntry(std::span<const uint8_t> fat, FatKind kind, uint32_t cluster)
{
    uint32_t c = cluster & 0x0FFFFFFF;
    bool endValue = kind == kFat32 ? c == 0x0FFFFFFF : cluster == mask(kind);
    if (c == 0 || endValue) return 0;
    uint32_t v = 0;
    if (!stored(fat, kind, cluster, &v)) return 0;
    if (v == mask(kind) - 8) return -9;
    if (v == mask(kind)) return -1;
    return static_cast<int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::InputReader in(data, size);
    const FatKind kinds[] = {kFat12, kFat16, kFat32};
    uint8_t kindByte = in.u8();
    FatKind kind = kinds[kindByte % 3];
    uint32_t start = in.u32();
    uint32_t last = in.u32();
    uint32_t value = in.u32();
    uint32_t setCluster = in.u32();
    // Small cluster numbers are where the chains are: most inputs ask there.
    if (kindByte & 0x80) start %= 4096, setCluster %= 4096;
    std::span<const uint8_t> rest = in.bytes(1 << 16);
    const std::vector<uint8_t> fat(rest.begin(), rest.end());
    const FatBytes bytes(fat);
    const uint64_t entries = entriesIn(fat.size(), kind);

    // GetFatEntry against the bit reader, on the clusters the input names
    // and on every entry of a small FAT.
    for (uint32_t c : {start, setCluster, last, value, 0u, 1u, 0xFFFFFFFFu})
        FUZZ_CHECK(GetFatEntry(c, kind, bytes) == expectedEntry(fat, kind, c));
    for (uint32_t c = 0; c < 512 && c <= entries; ++c)
        FUZZ_CHECK(GetFatEntry(c, kind, bytes) == expectedEntry(fat, kind, c));
    // An unknown kind gives the cluster back.
    FUZZ_CHECK(GetFatEntry(start, kFatUnknown, bytes) == static_cast<int32_t>(start));

    // SetFatEntry writes its entry's bits and nothing else.
    {
        std::vector<uint8_t> copy = fat;
        SetFatEntry(static_cast<int32_t>(value), setCluster, kind, MutableFatBytes(copy));
        const unsigned w = widthOf(kind);
        const bool inside = uint64_t(setCluster) < entries;
        for (std::size_t byte = 0; byte < fat.size(); ++byte) {
            uint8_t changed = copy[byte] ^ fat[byte];
            for (unsigned b = 0; b < 8; ++b) {
                if (!((changed >> b) & 1)) continue;
                uint64_t bit = uint64_t(byte) * 8 + b;
                FUZZ_CHECK(inside && bit / w == setCluster);
            }
        }
        if (inside) {
            uint32_t now = 0, before = 0;
            FUZZ_CHECK(entryBits(copy, kind, setCluster, &now));
            FUZZ_CHECK(entryBits(fat, kind, setCluster, &before));
            uint32_t expected = value & (kind == kFat32 ? 0xFFFFFFFFu : mask(kind));
            if (kind == kFat32 && static_cast<int32_t>(value) != -1)
                expected = (value & 0x0FFFFFFF) | (value & 0xF0000000u) | (before & 0xF0000000u);
            FUZZ_CHECK(now == expected);
        }
        std::vector<uint8_t> untouched = fat;
        SetFatEntry(static_cast<int32_t>(value), setCluster, kFatUnknown, MutableFatBytes(untouched));
        FUZZ_CHECK(untouched == fat);
    }

    // FatBytesUpTo: a prefix with entries 0 .. last and no whole one after.
    const FatBytes upTo = FatBytesUpTo(bytes, kind, last);
    FUZZ_CHECK(upTo.data() == bytes.data() && upTo.size() <= bytes.size());
    FUZZ_CHECK(entriesIn(upTo.size(), kind) == std::min<uint64_t>(uint64_t(last) + 1, entries));

    // Chains, over the whole FAT and over the bytes up to last.
    for (const FatBytes walked : {bytes, upTo}) {
        const uint64_t count = entriesIn(walked.size(), kind);
        uint32_t first = kind == kFat32 ? start & 0x0FFFFFFF : start;
        // The walk that remembers every cluster.
        std::vector<uint32_t> reference;
        std::unordered_set<uint32_t> seen;
        uint32_t c = first;
        if (continues(walked, kind, c)) {
            for (;;) {
                if (!seen.insert(c).second) break;
                reference.push_back(c);
                uint32_t v = 0;
                if (!stored(walked, kind, c, &v) || !continues(walked, kind, v)) break;
                c = v;
            }
        }
        const uint32_t n = ChainLength(start, kind, walked);
        FUZZ_CHECK(n == reference.size());

        // One more than the length: the list shows how the chain goes on.
        std::vector<uint32_t> list(n + 1, 0xDEADBEEF);
        int32_t after = ChainClusters(start, kind, list.data(), n, walked);
        FUZZ_CHECK(list[n] == 0xDEADBEEF);  // count clusters written, no more
        for (uint32_t i = 0; i < n; ++i) {
            FUZZ_CHECK(list[i] == reference[i]);
            FUZZ_CHECK(list[i] >= 2 && list[i] < count);
        }
        if (n > 0) {
            FUZZ_CHECK(after == GetFatEntry(list[n - 1], kind, walked));
            // After the last listed cluster the chain ends or comes back.
            uint32_t v = 0;
            if (stored(walked, kind, list[n - 1], &v) && continues(walked, kind, v))
                FUZZ_CHECK(seen.count(v) == 1);
        } else {
            FUZZ_CHECK(after == 0);
        }
        // Asked for more than the chain holds: the rest is 0 when it ended,
        // the loop again when it came back.
        std::vector<uint32_t> longer(n + 3, 0xDEADBEEF);
        int32_t afterLonger = ChainClusters(start, kind, longer.data(), n + 3, walked);
        for (uint32_t i = 0; i < n; ++i) FUZZ_CHECK(longer[i] == list[i]);
        if (n > 0) {
            uint32_t v = 0;
            bool loops = stored(walked, kind, list[n - 1], &v) && continues(walked, kind, v);
            if (!loops) {
                FUZZ_CHECK(afterLonger == 0);
                for (uint32_t i = n; i < n + 3; ++i) FUZZ_CHECK(longer[i] == 0);
            } else {
                FUZZ_CHECK(longer[n] == v);
            }
        }
        ChainClusters(start, kind, nullptr, 0, walked);  // a count of 0 writes nothing
    }

    // SkipBadClusters stops at the first cluster not marked bad.
    {
        uint32_t c = start % (entries + 2);
        const uint32_t from = c;
        SkipBadClusters(bytes, &c, kind);
        if (kind == kFat32) {
            FUZZ_CHECK(c == from);
        } else {
            FUZZ_CHECK(c >= from);
            uint32_t v = 0;
            for (uint32_t k = from; k < c; ++k) FUZZ_CHECK(stored(fat, kind, k, &v) && v == mask(kind) - 8);
            FUZZ_CHECK(!stored(fat, kind, c, &v) || v != mask(kind) - 8);
        }
    }
    return 0;
}
