// The BIOS geometry the library addresses each drive by.
#include <gtest/gtest.h>

#include "disk/geometry.h"

namespace quarnel {
namespace {

// Writes only the type and the ending CHS address of one of the four partition entries. The
// starting address and the LBA fields keep whatever the buffer holds, here zeros, so a geometry
// can come only from the ending address.
void PutEntry(std::vector<uint8_t>& s, int slot, uint8_t type, unsigned endCyl, uint8_t endHead, uint8_t endSec)
{
    uint8_t* e = &s[0x1BE + 16 * slot];
    e[4] = type;
    e[5] = endHead;
    // The cylinder has ten bits: its top two share this byte with the six-bit sector number, and
    // the low eight go into the next byte. Cylinder 1023 with sector 63 gives 0xC0 | 0x3F = 0xFF;
    // cylinder 100 with sector 32 gives plain 32, since 100 >> 2 is 25 and has neither upper bit
    // set.
    e[6] = static_cast<uint8_t>((endSec & 0x3F) | ((endCyl >> 2) & 0xC0));
    e[7] = static_cast<uint8_t>(endCyl & 0xFF);
}

TEST(Geometry, FloppiesByTheirSizeElseTheirBootSector)
{
    struct Case {
        uint32_t sectors;
        uint16_t heads, spt;
    } cases[] = {{320, 1, 8}, {360, 1, 9}, {640, 2, 8}, {720, 2, 9}, {1440, 2, 9},
                 {2400, 2, 15}, {2880, 2, 18}, {3360, 2, 21}, {5760, 2, 36}};
    DriveConfig floppy;
    floppy.floppy = true;
    for (const auto& c : cases) {
        // The image is all zeros, so its length is the only thing that can tell one format from
        // another.
        MemoryDevice dev(std::vector<uint8_t>(c.sectors * 512));
        DriveGeometry g = GuessGeometry(floppy, dev);
        EXPECT_EQ(g.heads, c.heads) << c.sectors;
        EXPECT_EQ(g.sectorsPerTrack, c.spt) << c.sectors;
    }
    // 1000 sectors matches none of the sizes above, which leaves the boot sector's own fields:
    // sectors per track at 0x18 and heads at 0x1A. Both are little-endian words, so setting the
    // low byte is enough.
    std::vector<uint8_t> odd(1000 * 512);
    odd[0x18] = 10;
    odd[0x1A] = 2;
    MemoryDevice dev(odd);
    DriveGeometry g = GuessGeometry(floppy, dev);
    EXPECT_EQ(g.heads, 2);
    EXPECT_EQ(g.sectorsPerTrack, 10);
}

TEST(Geometry, HardDisksByOverrideElsePartitionTableElse255By63)
{
    std::vector<uint8_t> sector(4096 * 512);
    DriveConfig disk;
    {
        MemoryDevice dev(sector);
        DriveGeometry g = GuessGeometry(disk, dev);
        EXPECT_EQ(g.heads, 255);
        EXPECT_EQ(g.sectorsPerTrack, 63);
    }
    // The first entry ends at the 1023/254/63 placeholder; the second at
    // cylinder 100, head 15, sector 32: 16 heads, 32 sectors.
    PutEntry(sector, 0, 0x0C, 1023, 254, 63);
    PutEntry(sector, 1, 0x06, 100, 15, 32);
    {
        MemoryDevice dev(sector);
        DriveGeometry g = GuessGeometry(disk, dev);
        EXPECT_EQ(g.heads, 16);
        EXPECT_EQ(g.sectorsPerTrack, 32);
    }
    // The partition table still says 16 heads and 32 sectors. The sector count agrees with the
    // override, so it is the 64 heads that show the override winning.
    disk.heads = 64;
    disk.sectorsPerTrack = 32;
    MemoryDevice dev(sector);
    DriveGeometry g = GuessGeometry(disk, dev);
    EXPECT_EQ(g.heads, 64);
    EXPECT_EQ(g.sectorsPerTrack, 32);
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

// An entry with its LBA fields and CHS addresses under the given geometry.
void PutConsistentEntry(std::vector<uint8_t>& s, int slot, uint8_t type, uint32_t start, uint32_t count,
                        unsigned heads, unsigned spt)
{
    uint8_t* e = &s[0x1BE + 16 * slot];
    auto chs = [&](uint32_t lba, uint8_t* out) {
        // Heads and cylinders count from 0 and sectors from 1, hence the + 1. Under 255/63, sector
        // 2048 becomes cylinder 0, head 32, sector 33.
        unsigned c = lba / (heads * spt), h = lba / spt % heads, sec = lba % spt + 1;
        // The clamp has to come before the packing below, which would drop the cylinder's bits
        // above the tenth.
        if (c > 1023) { c = 1023; h = 254; sec = 63; }
        out[0] = static_cast<uint8_t>(h);
        out[1] = static_cast<uint8_t>(sec | ((c >> 2) & 0xC0));
        out[2] = static_cast<uint8_t>(c);
    };
    chs(start, e + 1);
    e[4] = type;
    // The ending address is that of the last sector inside the partition, so 2048 + 30000 ends at
    // 32047.
    chs(start + count - 1, e + 5);
    for (int i = 0; i < 4; ++i) {
        e[8 + i] = static_cast<uint8_t>(start >> (8 * i));
        e[12 + i] = static_cast<uint8_t>(count >> (8 * i));
    }
}

TEST(Geometry, PartitionsAlignedToAMebibyteGiveTheGeometryTheirAddressesAgreeOn)
{
    struct Case {
        unsigned heads, spt;
    } cases[] = {{255, 63}, {16, 63}, {64, 32}};
    for (const auto& c : cases) {
        std::vector<uint8_t> s(200000 * 512);
        // sfdisk's defaults: starts at 2048, ends mid-cylinder.
        PutConsistentEntry(s, 0, 0x06, 2048, 30000, c.heads, c.spt);
        PutConsistentEntry(s, 1, 0x05, 34816, 100000, c.heads, c.spt);
        MemoryDevice dev(s);
        // No end here sits on a cylinder boundary. Under 255/63 the first partition ends at
        // cylinder 1, head 253, sector 44, which read as a cylinder's end would give 254 heads and
        // 44 sectors. The right geometry is the one under which the CHS addresses match the LBA
        // fields.
        DriveGeometry g = GuessGeometry(DriveConfig{}, dev);
        EXPECT_EQ(g.heads, c.heads);
        EXPECT_EQ(g.sectorsPerTrack, c.spt);
    }
}

}  // namespace
}  // namespace quarnel
