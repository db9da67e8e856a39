// FAT arithmetic: FAT kinds, entries of 12, 16 and 32 bits, chains, bad
// clusters, long names and the volume positions, with the damaged values a
// disk can hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "tree/fat.h"
#include "volume/fat_directory.h"

using namespace quarnel;

namespace {

std::array<uint8_t, 512> bootSector(uint16_t total16, uint32_t total32, uint8_t perCluster,
                                    uint16_t bytesPerSector = 512)
{
    std::array<uint8_t, 512> s{};
    s[0x0B] = static_cast<uint8_t>(bytesPerSector);
    s[0x0C] = static_cast<uint8_t>(bytesPerSector >> 8);
    s[0x0D] = perCluster;
    s[0x13] = static_cast<uint8_t>(total16);
    s[0x14] = static_cast<uint8_t>(total16 >> 8);
    for (int i = 0; i < 4; ++i) s[0x20 + i] = static_cast<uint8_t>(total32 >> (8 * i));
    return s;
}

// A FAT of the given kind with room for `entries` entries, built by SetFatEntry.
std::vector<uint8_t> fatOf(FatKind kind, uint32_t entries)
{
    std::size_t bytes = kind == kFat12 ? (entries * 3 + 1) / 2 : kind == kFat16 ? entries * 2 : entries * 4;
    return std::vector<uint8_t>(bytes, 0);
}

}  // namespace

TEST(FatKind, JudgedFromTheClusterCount)
{
    // The boot sectors hold no reserved sectors, FATs or root directory: their
    // data clusters are all their clusters. The label goes by 4096 of them,
    // the width of the entries by 4085.
    struct Case {
        uint16_t total16;
        uint32_t total32;
        uint8_t perCluster;
        FatKind itemFatType;
        FatKind expected;  // the label's kind (FatLabelKindOf)
        FatKind width;     // the entries' width (FatKindOf)
    } cases[] = {
        {2880, 0, 1, kFatUnknown, kFat12, kFat12},          // 1.44 MB floppy
        {8200, 0, 2, kFatUnknown, kFat16, kFat16},          // 4,100 clusters: 16-bit, not 12 (threshold 4096)
        {8190, 0, 2, kFatUnknown, kFat12, kFat16},          // 4,095 clusters: named 12-bit, read 16-bit
        {8192, 0, 2, kFatUnknown, kFat16, kFat16},          // exactly 4,096 clusters
        {0, 100000, 4, kFatUnknown, kFat16, kFat16},        // total from offset 0x20
        {2880, 0, 1, kFat32, kFat32, kFat32},     // the partition type said 32-bit
        {0, 8388608, 64, kFatUnknown, kFat16, kFat16},      // 4 GiB: the product would wrap in 32 bits
        {2880, 0, 0, kFatUnknown, kFat12, kFat12},          // no sectors per cluster: no division by zero
    };
    for (const auto& c : cases) {
        auto s = bootSector(c.total16, c.total32, c.perCluster);
        EXPECT_EQ(FatKindOf(s, c.itemFatType), c.width)
            << c.total16 << "/" << c.total32 << " spc " << int(c.perCluster);
        if (c.itemFatType != kFat32) {
            EXPECT_EQ(FatLabelKindOf(s), c.expected) << c.total16 << "/" << c.total32 << " spc " << int(c.perCluster);
        }
    }
    auto zeroBytes = bootSector(2880, 0, 1, 0);
    EXPECT_EQ(FatKindOf(zeroBytes, kFatUnknown), kFat12);
    EXPECT_EQ(FatLabelKindOf(zeroBytes), kFat12);
}

TEST(FatEntry, TwelveBitReadAndWriteKeepTheNeighbour)
{
    std::vector<uint8_t> fat{0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00};
    EXPECT_EQ(GetFatEntry(2, kFat12, fat), 0x003);
    EXPECT_EQ(GetFatEntry(3, kFat12, fat), 0x004);
    SetFatEntry(0xABC, 3, kFat12, fat);
    EXPECT_EQ(fat[4], 0xC0);
    EXPECT_EQ(fat[5], 0xAB);
    EXPECT_EQ(GetFatEntry(2, kFat12, fat), 0x003);  // the low nibble of byte 4 is entry 2's
    EXPECT_EQ(GetFatEntry(3, kFat12, fat), 0xABC);
    SetFatEntry(0x123, 2, kFat12, fat);
    EXPECT_EQ(GetFatEntry(2, kFat12, fat), 0x123);
    EXPECT_EQ(GetFatEntry(3, kFat12, fat), 0xABC);
    // Entry 4 would need bytes 6 and 7: outside, reads as none, and a write
    // there changes nothing.
    EXPECT_EQ(GetFatEntry(4, kFat12, fat), 0);
    auto before = fat;
    SetFatEntry(0x777, 4, kFat12, fat);
    EXPECT_EQ(fat, before);
}

TEST(FatEntry, ThirtyTwoBitKeepsTheTopNibble)
{
    std::vector<uint8_t> fat(16, 0);
    fat[8] = 0x05;
    fat[11] = 0xF0;  // entry 2: top nibble F, low 28 bits 5
    EXPECT_EQ(GetFatEntry(2, kFat32, fat), 5);
    SetFatEntry(6, 2, kFat32, fat);
    EXPECT_EQ(fat[8], 0x06);
    EXPECT_EQ(fat[11], 0xF0);
    EXPECT_EQ(GetFatEntry(2, kFat32, fat), 6);
    SetFatEntry(-1, 2, kFat32, fat);  // end of chain sets all 32 bits
    EXPECT_EQ(fat[8], 0xFF);
    EXPECT_EQ(fat[11], 0xFF);
    EXPECT_EQ(GetFatEntry(2, kFat32, fat), -1);
    // The cluster number is taken modulo 2^28 for reading.
    EXPECT_EQ(GetFatEntry(0x10000002, kFat32, fat), -1);
}

TEST(FatEntry, SpecialValuesAndBoundsForEachKind)
{
    struct Case {
        FatKind kind;
        uint32_t bad, end;
    } cases[] = {{kFat12, 0xFF7, 0xFFF}, {kFat16, 0xFFF7, 0xFFFF}, {kFat32, 0x0FFFFFF7, 0x0FFFFFFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(unsigned(c.kind));
        auto fat = fatOf(c.kind, 16);
        SetFatEntry(static_cast<int32_t>(c.bad), 4, c.kind, fat);
        SetFatEntry(static_cast<int32_t>(c.end), 5, c.kind, fat);
        SetFatEntry(9, 6, c.kind, fat);
        EXPECT_EQ(GetFatEntry(4, c.kind, fat), -9);
        EXPECT_EQ(GetFatEntry(5, c.kind, fat), -1);
        EXPECT_EQ(GetFatEntry(6, c.kind, fat), 9);
        EXPECT_EQ(GetFatEntry(7, c.kind, fat), 0);
        EXPECT_EQ(GetFatEntry(0, c.kind, fat), 0);           // no entry 0
        EXPECT_EQ(GetFatEntry(c.end, c.kind, fat), 0);       // the end value is no cluster
        EXPECT_EQ(GetFatEntry(1000000, c.kind, fat), 0);     // far outside the FAT bytes
    }
    std::vector<uint8_t> fat(8, 0xAA);
    EXPECT_EQ(GetFatEntry(7, FatKind{5}, fat), 7);  // an unknown kind gives the cluster back
    SetFatEntry(1, 2, FatKind{5}, fat);
    EXPECT_EQ(fat, std::vector<uint8_t>(8, 0xAA));
}

TEST(FatChain, LengthsAndListsForEachKind)
{
    for (FatKind kind : {kFat12, kFat16, kFat32}) {
        SCOPED_TRACE(unsigned(kind));
        auto fat = fatOf(kind, 64);
        // 5 -> 6 -> end
        SetFatEntry(6, 5, kind, fat);
        SetFatEntry(-1, 6, kind, fat);
        // 10 -> 11 -> 12, whose entry is free: 12 is the last cluster
        SetFatEntry(11, 10, kind, fat);
        SetFatEntry(12, 11, kind, fat);
        // 20 -> 21 -> 22 -> 21: a loop
        SetFatEntry(21, 20, kind, fat);
        SetFatEntry(22, 21, kind, fat);
        SetFatEntry(21, 22, kind, fat);
        // 30 -> 30: a cluster pointing at itself
        SetFatEntry(30, 30, kind, fat);
        // 40 -> 5000: past the FAT bytes
        SetFatEntry(5000, 40, kind, fat);
        // 41 -> bad: a bad cluster inside a chain ends it
        SetFatEntry(kind == kFat12 ? 0xFF7 : kind == kFat16 ? 0xFFF7 : 0x0FFFFFF7, 41, kind, fat);
        // 42 -> 0x?FF8: the end mark other systems write
        SetFatEntry(kind == kFat12 ? 0xFF8 : kind == kFat16 ? 0xFFF8 : 0x0FFFFFF8, 42, kind, fat);
        uint32_t endValue = kind == kFat12 ? 0xFFF : kind == kFat16 ? 0xFFFF : 0x0FFFFFFF;

        struct Case {
            uint32_t start;
            std::vector<uint32_t> list;
        } cases[] = {
            {5, {5, 6}}, {0, {}}, {endValue, {}}, {10, {10, 11, 12}}, {20, {20, 21, 22}},
            {30, {30}}, {40, {40}}, {41, {41}}, {42, {42}}, {1, {}}, {5000, {}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.start);
            uint32_t n = ChainLength(c.start, kind, fat);
            ASSERT_EQ(n, c.list.size());
            std::vector<uint32_t> list(n + 1, 0xDEAD);
            ChainClusters(c.start, kind, list.data(), n, fat);
            list.pop_back();
            EXPECT_EQ(list, c.list);
        }
        uint32_t two[2];
        EXPECT_EQ(ChainClusters(5, kind, two, 2, fat), -1);  // the value after 6
        uint32_t four[4] = {7, 7, 7, 7};
        EXPECT_EQ(ChainClusters(5, kind, four, 4, fat), 0);  // ended early: rest 0
        EXPECT_EQ(four[2], 0u);
        EXPECT_EQ(four[3], 0u);
    }
    // A 32-bit start with its top nibble set is taken as its low 28 bits.
    auto fat = fatOf(kFat32, 16);
    SetFatEntry(-1, 5, kFat32, fat);
    EXPECT_EQ(ChainLength(0xF0000005, kFat32, fat), 1u);
    EXPECT_EQ(ChainLength(0xFFFFFFFF, kFat32, fat), 0u);
}

namespace {

// Entry n of a FAT written byte by byte as the format lays it out: 12-bit
// entries are the low 12 bits of the little-endian word at 3n/2 for an even
// n and its high 12 bits for an odd n; 16- and 32-bit entries little-endian
// at 2n and 4n.
void putEntry(uint8_t* fat, FatKind kind, uint32_t n, uint32_t v)
{
    if (kind == kFat12) {
        uint8_t* p = fat + std::size_t(n) * 3 / 2;
        if (n & 1) {
            p[0] = static_cast<uint8_t>((p[0] & 0x0F) | (v << 4));
            p[1] = static_cast<uint8_t>(v >> 4);
        } else {
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((v >> 8) & 0x0F));
        }
        return;
    }
    unsigned width = kind == kFat16 ? 2 : 4;
    for (unsigned i = 0; i < width; ++i) fat[std::size_t(n) * width + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Zeroed memory that costs only the pages written: a 32-bit FAT whose entry
// 0x0FFFFFF8 lies inside it is 1 GiB long.
struct SparseBuffer {
    explicit SparseBuffer(std::size_t bytes) : size(bytes)
    {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    ~SparseBuffer()
    {
        if (data) ::munmap(data, size);
    }
    SparseBuffer(const SparseBuffer&) = delete;
    SparseBuffer& operator=(const SparseBuffer&) = delete;
    uint8_t* data = nullptr;
    std::size_t size;
};

}  // namespace

// The end marks 0x?FF8 to 0x?FFE end a chain as 0x?FFF does, in a FAT large
// enough to hold entries at those numbers: each of those entries points at
// cluster 4, so a walk that took a mark for a cluster would go on to 4.
TEST(FatChain, EndMarksEndTheChainThoughTheirEntriesLieInsideTheFat)
{
    struct Kind {
        FatKind kind;
        std::size_t bytes;  // entries 0 .. 0x?FFF
        uint32_t high;      // 0x?FF0
    } kinds[] = {
        {kFat12, 6144, 0xFF0},
        {kFat16, 0x20000, 0xFFF0},
        {kFat32, 0x40000000, 0x0FFFFFF0},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(unsigned(k.kind));
        SparseBuffer buffer(k.bytes);
        ASSERT_NE(buffer.data, nullptr);
        FatBytes fat(buffer.data, buffer.size);
        putEntry(buffer.data, k.kind, 2, 3);
        putEntry(buffer.data, k.kind, 4, k.high | 0xF);  // 4 ends its chain
        for (uint32_t n = k.high | 0x6; n <= (k.high | 0xF); ++n) putEntry(buffer.data, k.kind, n, 4);

        struct Case {
            uint32_t entryOfThree;
            std::vector<uint32_t> list;
        } cases[] = {
            // The highest cluster number: its entry is followed, to 4.
            {k.high | 0x6, {2, 3, k.high | 0x6, 4}},
            {k.high | 0x7, {2, 3}},  // bad
            {k.high | 0x8, {2, 3}}, {k.high | 0x9, {2, 3}}, {k.high | 0xA, {2, 3}}, {k.high | 0xB, {2, 3}},
            {k.high | 0xC, {2, 3}}, {k.high | 0xD, {2, 3}}, {k.high | 0xE, {2, 3}}, {k.high | 0xF, {2, 3}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.entryOfThree);
            putEntry(buffer.data, k.kind, 3, c.entryOfThree);
            uint32_t n = ChainLength(2, k.kind, fat);
            EXPECT_EQ(n, c.list.size());
            std::vector<uint32_t> list(c.list.size() + 1, 0xDEAD);
            ChainClusters(2, k.kind, list.data(), static_cast<uint32_t>(c.list.size()), fat);
            EXPECT_EQ(list.back(), 0xDEADu);  // nothing past the count
            list.pop_back();
            EXPECT_EQ(list, c.list);
            // A chain may not start at a mark either.
            if (c.list.size() == 2) {
                EXPECT_EQ(ChainLength(c.entryOfThree, k.kind, fat), 0u);
            }
        }
        if (k.kind == kFat32) {
            // The top nibble does not count: 0xFFFFFFF8 is the mark 0x0FFFFFF8.
            putEntry(buffer.data, k.kind, 3, 0xFFFFFFF8);
            EXPECT_EQ(ChainLength(2, k.kind, fat), 2u);
        }
    }
}

TEST(FatChain, LongLoopEndsWithEveryClusterOnce)
{
    // A 16-bit FAT of 256 sectors that is one big cycle through every
    // cluster number: the walk ends and counts each cluster once.
    auto fat = fatOf(kFat16, 65536);
    for (uint32_t c = 2; c < 65524; ++c) SetFatEntry(static_cast<int32_t>(c + 1), c, kFat16, fat);
    SetFatEntry(2, 65524, kFat16, fat);
    EXPECT_EQ(ChainLength(2, kFat16, fat), 65523u);
    EXPECT_EQ(ChainLength(60000, kFat16, fat), 65523u);
    std::vector<uint32_t> list(65523);
    ChainClusters(60000, kFat16, list.data(), 65523, fat);
    EXPECT_EQ(list.front(), 60000u);
    EXPECT_EQ(list.back(), 59999u);
}

TEST(FatChain, SkipBadClusters)
{
    auto fat = fatOf(kFat16, 16);
    SetFatEntry(0xFFF7, 3, kFat16, fat);
    SetFatEntry(0xFFF7, 4, kFat16, fat);
    uint32_t n = 3;
    SkipBadClusters(fat, &n, kFat16);
    EXPECT_EQ(n, 5u);
    n = 2;
    SkipBadClusters(fat, &n, kFat16);
    EXPECT_EQ(n, 2u);
    // Bad clusters up to the end of the FAT: stops at the first entry outside.
    for (uint32_t c = 10; c < 16; ++c) SetFatEntry(0xFFF7, c, kFat16, fat);
    n = 10;
    SkipBadClusters(fat, &n, kFat16);
    EXPECT_EQ(n, 16u);

    auto fat12 = fatOf(kFat12, 16);
    SetFatEntry(0xFF7, 7, kFat12, fat12);
    n = 7;
    SkipBadClusters(fat12, &n, kFat12);
    EXPECT_EQ(n, 8u);
    n = 7;
    SkipBadClusters(fat12, &n, kFat32);  // other kinds are left alone
    EXPECT_EQ(n, 7u);
}

namespace {

// One long-name part with the characters of `text` (up to 13; a 0 and 0xFFFF
// fill after a shorter text).
void putLongNamePart(uint8_t* e, uint8_t sequence, const std::string& text)
{
    static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::memset(e, 0, 32);
    e[0] = sequence;
    e[11] = 0x0F;
    for (int k = 0; k < 13; ++k) {
        uint16_t ch = k < int(text.size()) ? uint8_t(text[k]) : k == int(text.size()) ? 0 : 0xFFFF;
        e[kOffsets[k]] = static_cast<uint8_t>(ch);
        e[kOffsets[k] + 1] = static_cast<uint8_t>(ch >> 8);
    }
}

void putShortEntry(uint8_t* e, const char* name11)
{
    std::memset(e, 0, 32);
    std::memcpy(e, name11, 11);
    e[11] = 0x20;
}

}  // namespace

TEST(LongName, TwoPartsGiveTheTwentySixCharacterName)
{
    std::vector<uint8_t> dir(4 * 32, 0);
    putShortEntry(&dir[0], "OTHER   TXT");
    putLongNamePart(&dir[32], 0x42, "NOPQRSTUVWXYZ");  // the last part, stored first
    putLongNamePart(&dir[64], 0x01, "ABCDEFGHIJKLM");
    putShortEntry(&dir[96], "ABCDEF~1   ");
    char text[261];
    EXPECT_EQ(JoinLongName(dir, 3, text, sizeof text), 26u);
    EXPECT_STREQ(text, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // No long-name part before the first short entry, and none before entry 0.
    EXPECT_EQ(JoinLongName(dir, 0, text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
    // Cut to the room given, always NUL-terminated.
    EXPECT_EQ(JoinLongName(dir, 3, text, 6), 5u);
    EXPECT_STREQ(text, "ABCDE");
}

TEST(LongName, WalkStopsAtTheBufferStartAndAtOrdinaryEntries)
{
    // Parts at the very start of the buffer whose last part (0x40) lies in an
    // earlier cluster: the walk takes what the buffer holds and stops at entry 0.
    std::vector<uint8_t> dir(3 * 32, 0);
    putLongNamePart(&dir[0], 0x02, "nopqrst");
    putLongNamePart(&dir[32], 0x01, "abcdefghijklm");
    putShortEntry(&dir[64], "ABCDEF~1   ");
    char text[64];
    EXPECT_EQ(JoinLongName(dir, 2, text, sizeof text), 21u);  // with the 0 after "nopqrst"
    EXPECT_STREQ(text, "abcdefghijklmnopqrst");

    // A part without the last mark after an ordinary entry: the ordinary
    // entry's bytes are not taken in.
    std::vector<uint8_t> dir2(3 * 32, 0);
    putShortEntry(&dir2[0], "PLAIN   TXT");
    putLongNamePart(&dir2[32], 0x01, "short");
    putShortEntry(&dir2[64], "SHORT      ");
    EXPECT_EQ(JoinLongName(dir2, 2, text, sizeof text), 6u);  // with the part's 0
    EXPECT_STREQ(text, "short");
}

TEST(LongName, NeverReadsPastTheDirectoryItIsGiven)
{
    // A part and a short entry, then a long-name part outside the span the
    // function is given: an entry index at or past its end has no long name,
    // and the part before the span's last entry is still joined.
    std::vector<uint8_t> dir(4 * 32, 0);
    putLongNamePart(&dir[0], 0x41, "inside");
    putShortEntry(&dir[32], "INSIDE     ");
    putLongNamePart(&dir[64], 0x41, "outside");
    format::Bytes span = format::Bytes(dir).first(2 * 32);
    char text[32];
    EXPECT_EQ(JoinLongName(span, 1, text, sizeof text), 7u);  // with the part's 0
    EXPECT_STREQ(text, "inside");
    EXPECT_EQ(JoinLongName(span, 3, text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
    // A span that ends inside the outside part: a partial entry is no entry.
    EXPECT_EQ(JoinLongName(format::Bytes(dir).first(2 * 32 + 20), 3, text, sizeof text), 0u);
    EXPECT_EQ(JoinLongName(dir, 3, text, sizeof text), 8u);  // the whole buffer holds it; with the part's 0
    EXPECT_STREQ(text, "outside");
}

TEST(LongName, FullLastPartHasNoTerminatorToCopy)
{
    std::vector<uint8_t> dir(2 * 32, 0);
    putLongNamePart(&dir[0], 0x41, "THIRTEENCHARS");
    putShortEntry(&dir[32], "THIRTE~1   ");
    char text[32];
    EXPECT_EQ(JoinLongName(dir, 1, text, sizeof text), 13u);
    EXPECT_STREQ(text, "THIRTEENCHARS");
}

// Every byte the join copies, 0s included, against the text it leaves.
TEST(LongName, CopiesEachPartUpToAndWithItsZero)
{
    struct Part {
        uint8_t sequence;
        std::string text;  // up to 13 characters; a 0 follows a shorter one
    };
    struct Case {
        const char* what;
        std::vector<Part> parts;  // the part next to the short entry first
        std::string copied;       // the bytes copied, as many as the count
        const char* text;         // the text as a C string
    };
    const Case cases[] = {
        {"two full parts", {{0x01, "ABCDEFGHIJKLM"}, {0x42, "NOPQRSTUVWXYZ"}},
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {"two parts, the last one short", {{0x01, "ABCDEFGHIJKLM"}, {0x42, "NOPQRST"}},
         std::string("ABCDEFGHIJKLMNOPQRST\0", 21), "ABCDEFGHIJKLMNOPQRST"},
        {"one part filled exactly", {{0x41, "THIRTEENCHARS"}}, "THIRTEENCHARS", "THIRTEENCHARS"},
        {"first character 0, one part", {{0x41, ""}}, std::string(1, '\0'), ""},
        {"first character 0, then a further part", {{0x01, ""}, {0x42, "xyz"}}, std::string("\0xyz\0", 5), ""},
        {"a middle part ends early", {{0x01, "ab"}, {0x02, "cdef"}, {0x43, "gh"}},
         std::string("ab\0cdef\0gh\0", 11), "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t n = c.parts.size();
        ASSERT_LE(n, 6u);
        std::vector<uint8_t> dir(8 * 32, 0);
        putShortEntry(&dir[0], "OTHER   TXT");
        for (std::size_t k = 0; k < n; ++k) putLongNamePart(&dir[(n - k) * 32], c.parts[k].sequence, c.parts[k].text);
        putShortEntry(&dir[(n + 1) * 32], "NAME~1  TXT");
        char text[261];
        std::memset(text, 0x7F, sizeof text);
        std::size_t count = JoinLongName(dir, n + 1, text, sizeof text);
        EXPECT_EQ(count, c.copied.size());
        EXPECT_EQ(std::string(text, std::min(count, sizeof text)), c.copied);
        EXPECT_EQ(text[count], '\0');
        EXPECT_STREQ(text, c.text);
    }
}

TEST(VolumePositions, FloppyAndBounds)
{
    BootRecordFields b;
    b.bytesPerSector = 512;
    b.sectorsPerCluster = 1;
    b.reservedSectors = 1;
    b.numberOfFats = 2;
    b.rootEntries = 224;
    b.totalSectors = 2880;
    b.sectorsPerFat = 9;
    const FatLayout floppy(b, kFat12);
    EXPECT_EQ(floppy.fatStart, 1u);
    EXPECT_EQ(floppy.fatCopy(1).first, 10u);
    EXPECT_EQ(floppy.rootStart, 19u);
    EXPECT_EQ(floppy.rootSectors, 14u);
    EXPECT_EQ(floppy.dataStart, 33u);
    EXPECT_EQ(floppy.lastCluster, 2848u);  // 1 + (2880 - 33) / 1
    // Bounded by what one FAT copy holds: 1 sector of 16-bit entries = 256.
    b.sectorsPerFat = 1;
    EXPECT_EQ(FatLayout(b, kFat16).lastCluster, 255u);
    // Zero fields never divide by zero; a data area past the end has no clusters.
    b.sectorsPerCluster = 0;
    EXPECT_EQ(FatLayout(b, kFat16).lastCluster, 0u);
    b.sectorsPerCluster = 1;
    b.totalSectors = 10;
    EXPECT_EQ(FatLayout(b, kFat16).lastCluster, 1u);
    // On a 32-bit FAT the data area follows the FATs directly.
    b.rootEntries = 0;
    b.sectorsPerFat = 100;
    EXPECT_EQ(FatLayout(b, kFat32).dataStart, 201u);

    DiskItem entry;
    entry.kind = DirEntry;
    entry.fatType = kFat12;
    entry.totalSectors = 2880;
    entry.fatSectors = 9;
    entry.sectorsPerCluster = 1;
    entry.relativeSector = 33;
    EXPECT_EQ(LastClusterOf(entry), 2848u);
    DiskItem root = entry;
    root.kind = RootDirectory;
    root.relativeSector = 19;
    root.sectorCount = 14;
    EXPECT_EQ(LastClusterOf(root), 2848u);
}

TEST(BootFields, ReadLittleEndianForEachKind)
{
    std::array<uint8_t, 512> s{};
    s[0x0B] = 0x00; s[0x0C] = 0x02;
    s[0x0D] = 8;
    s[0x0E] = 32;
    s[0x10] = 2;
    s[0x16] = 0x34; s[0x17] = 0x12;
    s[0x18] = 63;
    s[0x1A] = 255;
    s[0x20] = 0x00; s[0x21] = 0x00; s[0x22] = 0x10;  // 1,048,576
    s[0x24] = 0x00; s[0x25] = 0x04;                  // 1,024
    s[0x2C] = 2;
    auto b16 = ReadBootRecordFields(s, kFat16);
    EXPECT_EQ(b16.totalSectors, 1048576u);
    EXPECT_EQ(b16.sectorsPerFat, 0x1234u);
    EXPECT_EQ(b16.rootCluster, 0u);
    auto b32 = ReadBootRecordFields(s, kFat32);
    EXPECT_EQ(b32.bytesPerSector, 512);
    EXPECT_EQ(b32.sectorsPerCluster, 8);
    EXPECT_EQ(b32.reservedSectors, 32);
    EXPECT_EQ(b32.numberOfFats, 2);
    EXPECT_EQ(b32.sectorsPerFat, 1024u);
    EXPECT_EQ(b32.sectorsPerTrack, 63);
    EXPECT_EQ(b32.heads, 255);
    EXPECT_EQ(b32.rootCluster, 2u);
}

TEST(FatChain, BytesUpToTheLastClusterEndWalksThere)
{
    for (FatKind kind : {kFat12, kFat16, kFat32}) {
        SCOPED_TRACE(unsigned(kind));
        auto fat = fatOf(kind, 64);
        for (uint32_t c = 2; c < 40; ++c) SetFatEntry(static_cast<int32_t>(c + 1), c, kind, fat);
        SetFatEntry(-1, 40, kind, fat);
        for (uint32_t last : {20u, 21u}) {  // even and odd last clusters (12-bit halves)
            FatBytes part = FatBytesUpTo(fat, kind, last);
            EXPECT_EQ(GetFatEntry(last, kind, part), static_cast<int32_t>(last + 1));
            EXPECT_EQ(GetFatEntry(last + 1, kind, part), 0);
            EXPECT_EQ(ChainLength(2, kind, part), last - 1);  // clusters 2 .. last
        }
        EXPECT_EQ(FatBytesUpTo(fat, kind, 1000).size(), fat.size());
    }
}
