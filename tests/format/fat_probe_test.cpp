// The FAT boot-record probe and the partition-table plausibility test over
// hand-written sectors: each test of the probe refuses a sector that fails
// it alone, and the table test tells a master boot record from the fake or
// empty table of a volume written over a whole disk.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>

#include "format/fat_probe.h"

using namespace quarnel::format;

namespace {

using Sector = std::array<uint8_t, 512>;

void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v)
{
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}

// The boot sector mkfs.fat -F 16 writes on a 32 MiB image (its values as
// minfo shows them).
Sector fat16Boot()
{
    Sector s{};
    s[0] = 0xEB, s[1] = 0x3C, s[2] = 0x90;
    put16(&s[0x0B], 512);
    s[0x0D] = 4;
    put16(&s[0x0E], 4);
    s[0x10] = 2;
    put16(&s[0x11], 512);
    put16(&s[0x13], 65536 - 1);
    s[0x15] = 0xF8;
    put16(&s[0x16], 64);
    s[0x1FE] = 0x55, s[0x1FF] = 0xAA;
    return s;
}

// The boot sector of mkfs.fat -F 32 on a 40 MiB image.
Sector fat32Boot()
{
    Sector s{};
    s[0] = 0xEB, s[1] = 0x58, s[2] = 0x90;
    put16(&s[0x0B], 512);
    s[0x0D] = 1;
    put16(&s[0x0E], 32);
    s[0x10] = 2;
    s[0x15] = 0xF8;
    put32(&s[0x20], 81920);
    put32(&s[0x24], 630);
    put32(&s[0x2C], 2);
    s[0x1FE] = 0x55, s[0x1FF] = 0xAA;
    return s;
}

}  // namespace

TEST(FatProbe, RealBootSectorsPassWithTheirLayoutAndSize)
{
    FatBootProbe p16 = ProbeFatBoot(fat16Boot());
    EXPECT_TRUE(p16.fat);
    EXPECT_FALSE(p16.fat32Layout);
    EXPECT_EQ(p16.bytesPerSector, 512);
    EXPECT_EQ(p16.totalSectors, 65535u);
    FatBootProbe p32 = ProbeFatBoot(fat32Boot());
    EXPECT_TRUE(p32.fat);
    EXPECT_TRUE(p32.fat32Layout);
    EXPECT_EQ(p32.totalSectors, 81920u);
    // A near jump (E9) passes as well; a sector of 4096 bytes is still FAT,
    // and the size is told.
    Sector near = fat16Boot();
    near[0] = 0xE9;
    EXPECT_TRUE(ProbeFatBoot(near).fat);
    Sector big = fat16Boot();
    put16(&big[0x0B], 4096);
    EXPECT_TRUE(ProbeFatBoot(big).fat);
    EXPECT_EQ(ProbeFatBoot(big).bytesPerSector, 4096);
}

TEST(FatProbe, EachTestRefusesASectorThatFailsItAlone)
{
    struct Case {
        const char* what;
        bool fat32;
        std::function<void(Sector&)> damage;
    } cases[] = {
        {"no jump", false, [](Sector& s) { s[0] = 0x00; }},
        {"a master boot record's first byte", false, [](Sector& s) { s[0] = 0x33; }},
        {"256 bytes per sector", false, [](Sector& s) { put16(&s[0x0B], 256); }},
        {"1000 bytes per sector", false, [](Sector& s) { put16(&s[0x0B], 1000); }},
        {"8192 bytes per sector", false, [](Sector& s) { put16(&s[0x0B], 8192); }},
        {"3 sectors per cluster", false, [](Sector& s) { s[0x0D] = 3; }},
        {"0 sectors per cluster", false, [](Sector& s) { s[0x0D] = 0; }},
        {"no reserved sectors", false, [](Sector& s) { put16(&s[0x0E], 0); }},
        {"no FATs", false, [](Sector& s) { s[0x10] = 0; }},
        {"media 0x12", false, [](Sector& s) { s[0x15] = 0x12; }},
        {"media 0xF7", false, [](Sector& s) { s[0x15] = 0xF7; }},
        {"no sectors", false, [](Sector& s) { put16(&s[0x13], 0); }},
        {"FAT16 without root entries", false, [](Sector& s) { put16(&s[0x11], 0); }},
        {"FAT32 without a FAT size", true, [](Sector& s) { put32(&s[0x24], 0); }},
        {"FAT32 with a fixed root", true, [](Sector& s) { put16(&s[0x11], 512); }},
    };
    for (const Case& c : cases) {
        Sector s = c.fat32 ? fat32Boot() : fat16Boot();
        c.damage(s);
        EXPECT_FALSE(ProbeFatBoot(s).fat) << c.what;
    }
    EXPECT_FALSE(ProbeFatBoot(Bytes(fat16Boot()).first(100)).fat) << "a span shorter than a sector";
    // Media 0xF0 (a 1.44 MB floppy) is valid.
    Sector floppy = fat16Boot();
    floppy[0x15] = 0xF0;
    EXPECT_TRUE(ProbeFatBoot(floppy).fat);
}

TEST(FatProbe, PartitionTablePlausibility)
{
    auto slot = [](Sector& s, unsigned k, uint8_t status, uint8_t type, uint32_t first, uint32_t count) {
        uint8_t* p = &s[0x1BE + 16 * k];
        p[0] = status;
        p[4] = type;
        put32(p + 8, first);
        put32(p + 12, count);
    };
    const uint64_t drive = 131072;
    struct Case {
        const char* what;
        std::function<void(Sector&)> fill;
        bool plausible;
    } cases[] = {
        {"all slots empty", [](Sector&) {}, false},
        {"one partition at 2048", [&](Sector& s) { slot(s, 0, 0x80, 0x06, 2048, 100000); }, true},
        {"two partitions", [&](Sector& s) { slot(s, 0, 0, 0x06, 2048, 60000), slot(s, 1, 0, 0x05, 62048, 60000); },
         true},
        {"a GPT's protective entry", [&](Sector& s) { slot(s, 0, 0, 0xEE, 1, 131071); }, true},
        {"the fake entry over the volume itself, from sector 0",
         [&](Sector& s) { slot(s, 0, 0x80, 0x0C, 0, 131072); }, false},
        {"a boot indicator of 0x12", [&](Sector& s) { slot(s, 0, 0x12, 0x06, 2048, 1000); }, false},
        {"an unused slot with a stray boot indicator",
         [&](Sector& s) { slot(s, 0, 0, 0x06, 2048, 1000), slot(s, 2, 0x41, 0, 0, 0); }, false},
        {"a partition without sectors", [&](Sector& s) { slot(s, 0, 0, 0x06, 2048, 0); }, false},
        {"a partition past the drive's end", [&](Sector& s) { slot(s, 0, 0, 0x06, 131072, 10); }, false},
    };
    for (const Case& c : cases) {
        Sector s{};
        c.fill(s);
        EXPECT_EQ(PlausiblePartitionTable(s, drive), c.plausible) << c.what;
    }
}
