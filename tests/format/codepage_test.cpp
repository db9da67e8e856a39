// Short-name bytes read through the OEM code pages, against the pages'
// published tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/codepage.h"

namespace quarnel::format {
namespace {

std::string Text(std::vector<uint8_t> bytes, unsigned cp) { return CodePageToUtf8(bytes, cp); }

TEST(CodePage, EachPageReadsItsOwnCharacters)
{
    struct Case {
        unsigned cp;
        std::vector<uint8_t> bytes;
        std::string text;
    };
    const Case cases[] = {
        {437, {'R', 0x9A, 'C', 'K', 0x8E, 0xE1}, "RÜCKÄß"},
        {850, {0x9D, 0xD0, 0xB5}, "ØðÁ"},
        {852, {0xA5, 0x9F, 0xE7}, "ąčš"},
        {866, {0x80, 0xAF, 0xE0}, "Апр"},
        {1252, {0x80, 0xE9, 0x9C}, "€éœ"},
        {932, {0x83, 0x74, 0x83, 0x40, 0xB1}, "ファｱ"},
        // The same byte means a different letter in each page.
        {437, {0x9D}, "¥"},
        {850, {0x9D}, "Ø"},
        {866, {0x9D}, "Э"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.bytes, c.cp), c.text) << "code page " << c.cp;
}

TEST(CodePage, AsciiIsItselfInEveryPage)
{
    for (unsigned cp : {437u, 850u, 852u, 866u, 1252u, 932u})
        EXPECT_EQ(Text({'R', 'E', 'A', 'D', 'M', 'E', ' ', ' ', 'T', 'X', 'T'}, cp), "README  TXT") << cp;
}

TEST(CodePage, UnmappedAndCutBytesShowAsReplacementsAndTheRestIsRead)
{
    // 0x81 has no character in 1252; 0x83 opens a two-byte 932 character
    // that the bytes end inside; 0x80 is no lead byte in 932.
    EXPECT_EQ(Text({'A', 0x81, 'B'}, 1252), "A\uFFFDB");
    EXPECT_EQ(Text({'A', 0x83}, 932), "A\uFFFD");
    EXPECT_EQ(Text({0x80, 0x83, 0x74}, 932), "\uFFFDフ");
}

TEST(CodePage, AnUnknownPageKeepsAsciiAndReplacesTheRest)
{
    EXPECT_TRUE(IsSupportedCodePage(437));
    EXPECT_TRUE(IsSupportedCodePage(932));
    EXPECT_FALSE(IsSupportedCodePage(4242));
    EXPECT_EQ(Text({'A', 0x9A}, 4242), "A\uFFFD");
}

TEST(CodePage, ALongRunIsReadWhole)
{
    // More output than one conversion buffer holds.
    std::vector<uint8_t> bytes(1000, 0x9A);
    std::string expected;
    for (int i = 0; i < 1000; ++i) expected += "Ü";
    EXPECT_EQ(Text(bytes, 437), expected);
}

}  // namespace
}  // namespace quarnel::format
