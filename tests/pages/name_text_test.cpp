// Long names as the tree and the pages hold them: UTF-16 joined into UTF-8
// (a surrogate pair even across two slots, a half without its pair as
// U+FFFD, the text cut only between characters), and drawn and printed as
// UTF-8, while a byte that is no part of a UTF-8 character (a short
// name's, a dump's) still shows as one character of Latin-1.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pages/pages.h"
#include "pages/terminal_text.h"
#include "volume/fat_directory.h"

namespace quarnel {
namespace {

// One long-name slot holding `units` (up to 13; a 0 and 0xFFFF fill after
// fewer), at the byte offsets of the 13 characters of a slot.
void putSlot(uint8_t* e, uint8_t sequence, const std::vector<uint16_t>& units)
{
    static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::memset(e, 0, 32);
    e[0] = sequence;
    e[11] = 0x0F;
    for (std::size_t k = 0; k < 13; ++k) {
        const uint16_t u = k < units.size() ? units[k] : k == units.size() ? 0 : 0xFFFF;
        e[kOffsets[k]] = static_cast<uint8_t>(u);
        e[kOffsets[k] + 1] = static_cast<uint8_t>(u >> 8);
    }
}

std::vector<uint16_t> ascii(const char* s)
{
    std::vector<uint16_t> out;
    for (; *s; ++s) out.push_back(static_cast<uint8_t>(*s));
    return out;
}

TEST(LongNameUtf8, JoinsUnitsIntoUtf8AndCutsBetweenCharacters)
{
    struct Case {
        const char* what;
        std::vector<std::vector<uint16_t>> slots;  // the slot next to the short entry first
        std::size_t capacity;
        std::string text;    // what the join leaves
        std::size_t count;   // the bytes it copied (a slot's 0 with them)
    };
    const std::vector<uint16_t> photo = {0x0424, 0x043E, 0x0442, 0x043E, ' ', '2', '0', '2', '4', '.', 't', 'x', 't'};
    std::vector<uint16_t> twelveThenHigh = ascii("abcdefghijkl");
    twelveThenHigh.push_back(0xD83D);  // the pair's high half ends the first slot
    std::vector<uint16_t> lowThenText = {0xDE42};
    for (uint16_t u : ascii(" smile.txt")) lowThenText.push_back(u);
    const Case cases[] = {
        {"Cyrillic", {photo}, 261, "Фото 2024.txt", 17},
        {"CJK", {{0x5199, 0x771F, '.', 'j', 'p', 'g'}}, 261, "写真.jpg", 11},
        {"Latin-1 letter", {{'C', 'a', 'f', 0x00E9}}, 261, "Café", 6},
        {"a pair across two slots", {twelveThenHigh, lowThenText}, 261, "abcdefghijkl🙂 smile.txt", 27},
        {"a high half alone", {{'a', 0xD83D, 'b'}}, 261, "a\xEF\xBF\xBD" "b", 6},
        {"a low half alone", {{0xDE42, 'z'}}, 261, "\xEF\xBF\xBDz", 5},
        {"two high halves", {{0xD83D, 0xD83D, 0xDE42}}, 261, "\xEF\xBF\xBD🙂", 8},
        // "Фото" takes 8 bytes: room for 4 or 5 keeps two letters, never a lead byte alone.
        {"cut inside a two-byte letter", {photo}, 6, "Фо", 4},
        {"cut after a two-byte letter", {photo}, 5, "Фо", 4},
        {"cut inside a four-byte pair", {{'x', 0xD83D, 0xDE42}}, 4, "x", 1},
        {"a pair that just fits", {{'x', 0xD83D, 0xDE42}}, 6, "x🙂", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t n = c.slots.size();
        std::vector<uint8_t> dir((n + 2) * 32, 0);
        std::memcpy(dir.data(), "OTHER   TXT", 11);
        for (std::size_t k = 0; k < n; ++k)
            putSlot(&dir[(n - k) * 32], static_cast<uint8_t>((k + 1) | (k + 1 == n ? 0x40 : 0)), c.slots[k]);
        std::memcpy(&dir[(n + 1) * 32], "NAME~1  TXT", 11);
        std::vector<char> text(c.capacity, 0x7F);
        const std::size_t count = JoinLongName(dir, n + 1, text.data(), text.size());
        EXPECT_EQ(count, c.count);
        ASSERT_LT(count, text.size());
        EXPECT_EQ(text[count], '\0');
        EXPECT_EQ(std::string(text.data()), c.text);
    }
}

TEST(DiskTextUtf8, Utf8CharactersAsTheyAreOtherBytesAsLatin1)
{
    struct Case {
        std::string bytes, shown, escaped;
    };
    const Case cases[] = {
        {"Фото 2024.txt", "Фото 2024.txt", "Фото 2024.txt"},
        {"写真.jpg", "写真.jpg", "写真.jpg"},
        {"🙂 smile.txt", "🙂 smile.txt", "🙂 smile.txt"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // U+FFFD, a half without its pair
        // A short name's bytes: no UTF-8, one character of Latin-1 each.
        {"CAF\xC9    .TXT", "CAFÉ    .TXT", "CAFÉ    .TXT"},
        {"\xE5" "ELETED .TXT", "åELETED .TXT", "åELETED .TXT"},
        // A dump's character cell: one byte, never a UTF-8 sequence.
        {"\xC3", "Ã", "Ã"},
        {"\x82", "\xC2\xB7", "\\x82"},
        // A UTF-8 character of a name followed by a byte of no UTF-8.
        {"Ж\xFF", "Жÿ", "Жÿ"},
        // Control characters: placeholder or escape, as a UTF-8 C1 control too.
        {"a\x1b", "a\xC2\xB7", "a\\x1b"},
        {"\xC2\x9B[2J", "\xC2\xB7[2J", "\\xc2\\x9b[2J"},
        // A sequence cut short or too long for its value: bytes of Latin-1.
        {"\xD0", "Ð", "Ð"},
        {"\xC0\xAF", "\xC3\x80\xC2\xAF", "\xC3\x80\xC2\xAF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(DiskTextToUtf8(c.bytes), c.shown);
        EXPECT_EQ(EscapeDiskName(c.bytes), c.escaped);
    }
}

}  // namespace
}  // namespace quarnel
