// FitHostName and NumberedHostName: at every limit around a name of 4-byte,
// 3-byte and 2-byte UTF-8 characters: the name given out is never longer
// than the limit, never splits a character, keeps the extension, and cuts at
// most one character more than the limit needs.
#include <gtest/gtest.h>

#include <string>

#include "tools/copy_out.h"

namespace quarnel {
namespace {

// Whether s is well-formed UTF-8.
bool IsUtf8(const std::string& s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

TEST(CopyNameCut, EveryLimitCutsBetweenCharacters)
{
    struct Char {
        const char* what;
        std::string bytes;
    } chars[] = {{"U+1F600", "\xF0\x9F\x98\x80"}, {"U+6F22", "\xE6\xBC\xA2"}, {"U+00E9", "\xC3\xA9"}};
    for (const Char& c : chars) {
        std::string stem;
        for (int i = 0; i < 100; ++i) stem += c.bytes;
        for (const std::string& extension : {std::string(), std::string(".txt"), std::string(".jp")}) {
            const std::string name = stem + extension;
            for (std::size_t limit = 40; limit <= 64; ++limit) {
                SCOPED_TRACE(std::string(c.what) + extension + " in " + std::to_string(limit));
                const std::string fitted = FitHostName(name, limit);
                EXPECT_LE(fitted.size(), limit);
                EXPECT_GT(fitted.size() + c.bytes.size(), limit);
                EXPECT_TRUE(IsUtf8(fitted)) << fitted;
                EXPECT_TRUE(fitted.ends_with(extension)) << fitted;
                const std::string numbered = NumberedHostName(fitted, 7, limit);
                EXPECT_LE(numbered.size(), limit);
                EXPECT_TRUE(IsUtf8(numbered)) << numbered;
                EXPECT_TRUE(numbered.ends_with(" (7)" + extension)) << numbered;
            }
        }
    }
}

// What follows a name's last dot is kept as its extension up to 16 bytes
// with the dot; a longer tail is part of the stem and is cut with it.
TEST(CopyNameCut, ExtensionsUpToSixteenBytesAreKept)
{
    const std::string stem(300, 'a');
    const std::string longest = "." + std::string(15, 'e'), tooLong = "." + std::string(16, 'e');
    EXPECT_TRUE(FitHostName(stem + longest, 255).ends_with(longest)) << FitHostName(stem + longest, 255);
    EXPECT_EQ(NumberedHostName("x" + longest, 2, 255), "x (2)" + longest);
    EXPECT_EQ(NumberedHostName("x" + tooLong, 2, 255), "x" + tooLong + " (2)");
    const std::string cut = FitHostName(stem + tooLong, 255);
    EXPECT_EQ(cut.size(), 255u);
    EXPECT_EQ(cut.find('.'), std::string::npos) << cut;
}

}  // namespace
}  // namespace quarnel
