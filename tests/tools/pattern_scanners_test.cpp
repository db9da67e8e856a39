// Every scanner of the raw search's pattern scan (AVX2, SSE2, the scalar
// two-byte scan) and FindPattern itself, each run on its own whatever the
// machine would pick, against a naive comparison at every offset.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tools/find_pattern.h"

namespace quarnel {
namespace {

// The first p below scan at which the k pattern bytes equal the buffer's.
std::ptrdiff_t NaiveFind(const std::vector<uint8_t>& buf, std::size_t scan, const std::vector<uint8_t>& pat)
{
    for (std::size_t p = 0; p < scan; ++p) {
        bool all = true;
        for (std::size_t i = 0; i < pat.size() && all; ++i) all = buf[p + i] == pat[i];
        if (all) return static_cast<std::ptrdiff_t>(p);
    }
    return -1;
}

struct Scanner {
    const char* name;
    std::function<bool()> available;
    std::function<std::ptrdiff_t(const uint8_t*, std::size_t, const uint8_t*, std::size_t)> find;
};

void PrintTo(const Scanner& s, std::ostream* os) { *os << s.name; }

Scanner Kind(const char* name, PatternScanner kind)
{
    return {name, [kind] { return PatternScannerAvailable(kind); },
            [kind](const uint8_t* d, std::size_t n, const uint8_t* p, std::size_t k) {
                return FindPatternWith(kind, d, n, p, k);
            }};
}

class PatternScanners : public ::testing::TestWithParam<Scanner> {
protected:
    void SetUp() override
    {
        if (!GetParam().available()) GTEST_SKIP() << GetParam().name << " is not available on this machine";
    }
    std::ptrdiff_t find(const std::vector<uint8_t>& buf, std::size_t scan, const std::vector<uint8_t>& pat)
    {
        return GetParam().find(buf.data(), scan, pat.data(), pat.size());
    }
};

// Hits next to the edges of the 16- and 64-byte blocks the vector scanners
// take, with a near miss before each (every byte of the pattern but one) so
// that a candidate the anchors pass but the whole comparison refuses comes
// first; and hits whose last bytes lie past the scanned part.
TEST_P(PatternScanners, HitsAtBlockEdges)
{
    const std::vector<uint8_t> pat = {0x20, 0x41, 0x00, 0x7E, 0x41};  // anchors fall on 0x7E and 0x41
    for (std::size_t scan : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 127u, 128u, 129u, 200u}) {
        for (std::size_t at : {0u, 1u, 14u, 15u, 16u, 17u, 31u, 32u, 47u, 48u, 63u, 64u, 65u, 100u, 127u, 128u,
                               199u}) {
            if (at >= scan) continue;
            SCOPED_TRACE("scan " + std::to_string(scan) + " at " + std::to_string(at));
            std::vector<uint8_t> buf(scan + pat.size() + 64, 0x20);
            std::copy(pat.begin(), pat.end(), buf.begin() + static_cast<long>(at));
            if (at >= pat.size()) {
                // The near miss: all but the third byte, ending right before the hit.
                std::size_t miss = at - pat.size();
                std::copy(pat.begin(), pat.end(), buf.begin() + static_cast<long>(miss));
                buf[miss + 2] = 0x01;
            }
            EXPECT_EQ(find(buf, scan, pat), static_cast<std::ptrdiff_t>(at));
            EXPECT_EQ(NaiveFind(buf, scan, pat), static_cast<std::ptrdiff_t>(at));
            // Just outside the scanned part it is not found.
            EXPECT_EQ(find(buf, at, pat), -1);
        }
    }
}

TEST_P(PatternScanners, OneByteAndTwoByteEdges)
{
    struct Case {
        const char* name;
        std::size_t scan;
        std::vector<std::pair<std::size_t, uint8_t>> bytes;  // offset, value over a fill of 0x00
        std::vector<uint8_t> pattern;
        std::ptrdiff_t expected;
    };
    const Case cases[] = {
        {"one byte, last scanned", 64, {{63, 0xAB}}, {0xAB}, 63},
        {"one byte, first past", 64, {{64, 0xAB}}, {0xAB}, -1},
        {"one byte, zero on zeros", 64, {}, {0x00}, 0},
        {"zeros after a non-zero start", 64, {{0, 0x11}, {1, 0x11}}, {0x00, 0x00}, 2},
        {"two bytes across the scan's end", 64, {{63, 0xAB}, {64, 0xCD}}, {0xAB, 0xCD}, 63},
        {"two equal bytes", 100, {{40, 0xE5}, {70, 0xE5}, {71, 0xE5}}, {0xE5, 0xE5}, 70},
        {"second of two candidates in one block", 64, {{3, 0x5A}, {4, 0x5B}, {9, 0x5A}, {10, 0x5B}, {11, 0x5C}},
         {0x5A, 0x5B, 0x5C}, 9},
        {"no hit at all", 300, {{299, 0x5A}}, {0x5A, 0x5B}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buf(c.scan + c.pattern.size() + 64, 0x00);
        for (auto [at, v] : c.bytes) buf[at] = v;
        EXPECT_EQ(find(buf, c.scan, c.pattern), c.expected);
        EXPECT_EQ(NaiveFind(buf, c.scan, c.pattern), c.expected);
    }
}

// Random buffers over small alphabets, so candidates and partial matches
// abound, at lengths around the block sizes and across several blocks.
TEST_P(PatternScanners, AgreeWithTheNaiveScanOnRandomBuffers)
{
    std::mt19937 rng(20240611);
    for (int round = 0; round < 4000; ++round) {
        std::size_t scan;
        switch (rng() % 3) {
        case 0: scan = 16 * (1 + rng() % 12) + (rng() % 3) - 1; break;  // a block multiple, one either side
        case 1: scan = 1 + rng() % 120; break;
        default: scan = 1 + rng() % 2000; break;
        }
        std::size_t k = 1 + (rng() % 4 == 0 ? rng() % 89 : rng() % 6);
        int alphabet = 1 + static_cast<int>(rng() % 4);
        std::vector<uint8_t> buf(scan + k + 64);
        // Disk-like bytes (0x00, 0xFF, 0x20, 'e') and rare ones.
        const uint8_t symbols[] = {0x00, 0xFF, 0x20, 'e', 0x5A};
        for (auto& b : buf) b = symbols[rng() % static_cast<unsigned>(alphabet + 1)];
        std::vector<uint8_t> pat(k);
        if (rng() % 2) {
            std::size_t at = rng() % scan;
            for (std::size_t i = 0; i < k; ++i) pat[i] = buf[at + i];
        } else {
            for (auto& b : pat) b = symbols[rng() % static_cast<unsigned>(alphabet + 1)];
        }
        ASSERT_EQ(find(buf, scan, pat), NaiveFind(buf, scan, pat))
            << "round " << round << " scan " << scan << " k " << k;
    }
}

TEST_P(PatternScanners, EmptyPatternOrScanFindsNothing)
{
    std::vector<uint8_t> buf(80, 0x41);
    const uint8_t a = 0x41;
    EXPECT_EQ(GetParam().find(buf.data(), 64, &a, 0), -1);
    EXPECT_EQ(GetParam().find(buf.data(), 0, &a, 1), -1);
}

INSTANTIATE_TEST_SUITE_P(
    All, PatternScanners,
    ::testing::Values(Kind("Avx2", PatternScanner::Avx2), Kind("Sse2", PatternScanner::Sse2),
                      Kind("Scalar", PatternScanner::Scalar),
                      Scanner{"FindPattern", [] { return true; }, FindPattern}),
    [](const ::testing::TestParamInfo<Scanner>& info) { return std::string(info.param.name); });

// On x86 the vector scanners are built in; AVX2 is there where the
// processor has it.
TEST(PatternScannerKinds, WhatThisMachineHas)
{
#if defined(__x86_64__)
    EXPECT_TRUE(PatternScannerAvailable(PatternScanner::Sse2));
    EXPECT_EQ(PatternScannerAvailable(PatternScanner::Avx2), bool(__builtin_cpu_supports("avx2")));
#endif
    EXPECT_TRUE(PatternScannerAvailable(PatternScanner::Scalar));
}

}  // namespace
}  // namespace quarnel
