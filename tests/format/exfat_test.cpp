// The exFAT decoders on hand-made bytes: timestamps with their 10-ms parts
// and UTC offsets, UTF-16 names with surrogate pairs, entry sets whose
// names run past their entries or past the directory, deleted sets.
#include <gtest/gtest.h>

#include <vector>

#include "format/exfat.h"

using namespace quarnel;
using namespace quarnel::format;

namespace {

struct TimeCase {
    uint32_t stamp;
    uint8_t tenMs, utc;
    const char* text;
};

TEST(ExfatTime, FieldsTenMillisecondsAndOffsets)
{
    // 2024-07-14 09:30:14: year 44, month 7, day 14, hour 9, minute 30, 7 double seconds.
    const uint32_t stamp = (44u << 25) | (7u << 21) | (14u << 16) | (9u << 11) | (30u << 5) | 7u;
    const TimeCase cases[] = {
        {stamp, 0, 0, "2024-07-14 09:30:14.00"},
        {stamp, 137, 0, "2024-07-14 09:30:15.37"},
        {stamp, 199, 0x80 | 4, "2024-07-14 09:30:15.99 UTC+01:00"},
        {stamp, 0, 0x80 | 0x7E, "2024-07-14 09:30:14.00 UTC-00:30"},
        {stamp, 0, 0x80 | 0x40, "2024-07-14 09:30:14.00 UTC-16:00"},
        {stamp, 0, 0x3F, "2024-07-14 09:30:14.00"},  // offset not marked valid
        {stamp, 250, 0, "2024-07-14 09:30:15.99"},   // past 199: taken as 199
        {0, 50, 0x84, ""},
    };
    for (const TimeCase& c : cases) EXPECT_EQ(ExfatTimeText({c.stamp, c.tenMs, c.utc}), c.text) << c.text;
}

TEST(ExfatNames, Utf16ToUtf8)
{
    EXPECT_EQ(Utf16ToUtf8({'a', 0x00FC, 0x20AC}), "a\xC3\xBC\xE2\x82\xAC");
    EXPECT_EQ(Utf16ToUtf8({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");           // a pair
    EXPECT_EQ(Utf16ToUtf8({0xD83D, 'x'}), "\xEF\xBF\xBDx");                  // a lone high half
    EXPECT_EQ(Utf16ToUtf8({0xDE00}), "\xEF\xBF\xBD");                         // a lone low half
}

// A directory of whole entries; entry k's type byte first.
struct Directory {
    std::vector<uint8_t> bytes;
    uint8_t* entry(std::size_t k)
    {
        if (bytes.size() < (k + 1) * 32) bytes.resize((k + 1) * 32, 0);
        return bytes.data() + k * 32;
    }
    // A file set at k: a stream and name entries holding `name`.
    void file(std::size_t k, const std::u16string& name, unsigned nameEntries, uint8_t nameLength, bool inUse = true)
    {
        const uint8_t used = inUse ? 0x80 : 0;
        uint8_t* f = entry(k);
        f[0] = 0x05 | used;
        f[1] = static_cast<uint8_t>(1 + nameEntries);
        uint8_t* s = entry(k + 1);
        s[0] = 0x40 | used;
        s[3] = nameLength;
        for (unsigned n = 0; n < nameEntries; ++n) {
            uint8_t* e = entry(k + 2 + n);
            e[0] = 0x41 | used;
            for (unsigned c = 0; c < 15 && n * 15 + c < name.size(); ++c) {
                e[2 + 2 * c] = static_cast<uint8_t>(name[n * 15 + c]);
                e[3 + 2 * c] = static_cast<uint8_t>(name[n * 15 + c] >> 8);
            }
        }
    }
};

TEST(ExfatDirectoryDecode, NamesAcrossEntriesCutNamesAndSetsPastTheEnd)
{
    Directory d;
    d.file(0, u"a name of twenty chars", 2, 22);  // 15 + 7 characters
    d.file(4, u"short", 1, 40);                   // claims 40, holds 15
    d.file(7, u"gone", 1, 4, false);              // deleted
    d.file(10, u"past the end", 3, 12);           // claims 3 names, the buffer ends after 1
    d.bytes.resize(13 * 32);
    const std::vector<ExfatEntrySet> sets = DecodeExfatDirectory(d.bytes);
    ASSERT_EQ(sets.size(), 4u);
    EXPECT_EQ(sets[0].name, "a name of twenty chars");
    EXPECT_TRUE(sets[0].complete);
    EXPECT_EQ(sets[0].entries, 4u);
    EXPECT_EQ(sets[1].nameUnits.size(), 15u);  // what its one name entry holds
    EXPECT_TRUE(sets[1].nameCut);
    EXPECT_FALSE(sets[1].complete);
    EXPECT_TRUE(sets[2].deleted);
    EXPECT_EQ(sets[2].name, "gone");
    EXPECT_TRUE(sets[2].complete);
    EXPECT_EQ(sets[3].index, 10u);
    EXPECT_EQ(sets[3].entries, 3u);  // the file, its stream, the one name entry there is
    EXPECT_FALSE(sets[3].complete);
    EXPECT_FALSE(sets[3].checksumOk);
}

TEST(ExfatDirectoryDecode, ADeletedFileBeforeInUseSecondariesTakesNoneOfThem)
{
    Directory d;
    d.file(0, u"x", 1, 1);
    d.entry(0)[0] = 0x05;  // only the file entry is marked deleted
    const std::vector<ExfatEntrySet> sets = DecodeExfatDirectory(d.bytes);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_TRUE(sets[0].deleted);
    EXPECT_EQ(sets[0].entries, 1u);
    EXPECT_FALSE(sets[0].complete);
}

TEST(ExfatBootSector, NameDecides)
{
    std::vector<uint8_t> sector(512, 0);
    EXPECT_FALSE(IsExfatBootSector(sector));
    const char name[] = "EXFAT   ";
    std::copy(name, name + 8, sector.begin() + 3);
    EXPECT_TRUE(IsExfatBootSector(sector));
    EXPECT_FALSE(IsExfatBootSector(Bytes(sector).first(511)));
    sector[10] = 'X';
    EXPECT_FALSE(IsExfatBootSector(sector));
}

}  // namespace
