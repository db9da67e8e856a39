// The views of format/ over hand-written bytes: which field a value comes
// from, and that a view over too few bytes reads 0.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "format/boot_sector.h"
#include "format/directory.h"

using namespace quarnel::format;

namespace {

// The low byte goes first, so the fixtures are little-endian whatever the host's byte order:
// 0x1234 is stored as 34 12. The caller must have two bytes at p.
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v)
{
    // The low word comes first as well: 0x00012345 is stored as 45 23 01 00.
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace

TEST(BootSectorView, TotalSectorsTakesThe32BitCountOnlyWhenThe16BitOneIsZero)
{
    struct Case {
        uint16_t at13;
        uint32_t at20;
        uint32_t expected;
    } cases[] = {
        {2880, 0, 2880},
        {2880, 99'999, 2880},  // the 16-bit count wins when it is set
        {0, 99'999, 99'999},
        {0, 0xFFFFFFFF, 0xFFFFFFFF},
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh zeroed sector per case, so no count is left over from the case before. No
        // signature is put in, so the counts must be readable without one.
        std::array<uint8_t, 512> s{};
        put16(&s[0x13], c.at13);
        put32(&s[0x20], c.at20);
        BootSector b(s);
        // The two raw fields are checked before the total, so a failure tells a wrong offset from
        // a wrong choice between them.
        EXPECT_EQ(b.totalSectors16(), c.at13);
        EXPECT_EQ(b.totalSectors32(), c.at20);
        EXPECT_EQ(b.totalSectors(), c.expected) << c.at13 << "/" << c.at20;
    }
}

TEST(BootSectorView, FieldsAtTheirOffsetsAndNothingFromASpanTooShort)
{
    std::vector<uint8_t> s(512, 0);
    put16(&s[0x0B], 512);
    s[0x0D] = 8;
    put16(&s[0x18], 63);
    put16(&s[0x1A], 255);
    // The value needs more than 16 bits: a getter that read just the low word would return 0x2345.
    put32(&s[0x24], 0x00012345);
    put32(&s[0x2C], 2);
    s[510] = 0x55;
    s[511] = 0xAA;
    BootSector b(s);
    EXPECT_TRUE(b.valid());
    EXPECT_EQ(b.bytesPerSector(), 512);
    EXPECT_EQ(b.sectorsPerCluster(), 8);
    EXPECT_EQ(b.sectorsPerTrack(), 63);
    EXPECT_EQ(b.heads(), 255);
    EXPECT_EQ(b.sectorsPerFat32(), 0x12345u);
    // Nothing was put in the 16-bit FAT size, so it must read 0 and not echo the 32-bit one.
    EXPECT_EQ(b.sectorsPerFat16(), 0u);
    EXPECT_EQ(b.rootCluster32(), 2u);
    EXPECT_TRUE(b.hasSignature());
    // One byte short of a sector: the view holds nothing, even the fields
    // that lie inside the bytes given.
    BootSector shortView(Bytes(s).first(511));
    EXPECT_FALSE(shortView.valid());
    EXPECT_EQ(shortView.bytesPerSector(), 0);
    EXPECT_EQ(shortView.heads(), 0);
    EXPECT_FALSE(shortView.hasSignature());
}

TEST(DirectoryEntryView, StartClusterJoinsBothWordsAndEntriesPastTheEndReadZero)
{
    struct Case {
        uint16_t high, low;
        uint32_t expected;
    } cases[] = {{0, 2, 2}, {0x0001, 0x0000, 0x10000}, {0x0FFF, 0xFFF7, 0x0FFFFFF7}, {0xABCD, 0x1234, 0xABCD1234}};
    for (const Case& c : cases) {
        std::vector<uint8_t> dir(3 * 32, 0);
        // Entry 2 starts at byte 64. The two entries before it stay zero, so an index scaled
        // wrongly reads 0 instead of the case's values.
        uint8_t* e = &dir[2 * 32];  // the third entry
        put16(e + 20, c.high);
        put16(e + 26, c.low);
        put32(e + 28, 1234);
        e[11] = 0x10;
        DirectoryEntry entry = DirectoryEntry::At(dir, 2);
        // The high word is shifted up by 16 and nothing is masked off: 0xABCD and 0x1234 give
        // 0xABCD1234, top four bits included.
        EXPECT_EQ(entry.startCluster(), c.expected);
        EXPECT_EQ(entry.clusterLow(), c.low);
        EXPECT_EQ(entry.clusterHigh(), c.high);
        EXPECT_EQ(entry.fileSize(), 1234u);
        EXPECT_TRUE(entry.isDirectory());
        // Past the buffer, or over a part of an entry: nothing.
        for (DirectoryEntry outside : {DirectoryEntry::At(dir, 3), DirectoryEntry(Bytes(dir).subspan(2 * 32 + 1))}) {
            // Entry 3 would start at byte 96, just where the buffer ends; the span from byte 65
            // holds 31 bytes, one too few for an entry.
            EXPECT_FALSE(outside.valid());
            EXPECT_EQ(outside.startCluster(), 0u);
            EXPECT_EQ(outside.attributes(), 0);
            EXPECT_EQ(outside.firstByte(), 0);
        }
    }
}

TEST(DirectoryEntryView, LongNameCharactersComeFromTheirThirteenOffsets)
{
    std::array<uint8_t, 32> slot{};
    const char* name = "ABCDEFGHIJKLM";
    const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    // Characters are two bytes wide and only their low bytes are set. The offsets jump from 9 to
    // 14 and from 24 to 28, over bytes that hold other fields, such as the attributes at 11.
    for (int k = 0; k < 13; ++k) slot[offsets[k]] = static_cast<uint8_t>(name[k]);
    // 0x40 marks the last part of a long name and the low bits number it, so 0x41 is part 1 and
    // also the last.
    slot[0] = 0x41;
    slot[11] = 0x0F;
    DirectoryEntry e(slot);
    EXPECT_TRUE(e.isLongNamePart());
    EXPECT_TRUE(e.isLastLongNamePart());
    EXPECT_EQ(e.order() & 0x1F, 1);
    for (std::size_t k = 0; k < 13; ++k) EXPECT_EQ(e.nameCharacterLow(k), name[k]) << k;
    // Valid indexes are 0 to 12; the one after them reads 0 instead of some other byte of the
    // slot.
    EXPECT_EQ(e.nameCharacterLow(13), 0);
}
