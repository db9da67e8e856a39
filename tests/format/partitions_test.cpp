// The partition model against table sectors written byte by byte: where the
// slots of the master and of extended tables point, and how a walk of the
// chain ends.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "format/partitions.h"

using namespace quarnel;
using namespace quarnel::partition;

namespace {

using Sector = std::array<uint8_t, 512>;

// Slot k of a table sector, at its on-disk offsets: status, start CHS, type,
// end CHS, first LBA and sector count (little-endian), then the signature.
void putSlot(Sector& s, unsigned k, uint8_t type, uint32_t first, uint32_t count, uint8_t status = 0,
             std::array<uint8_t, 3> startChs = {0, 0, 0}, std::array<uint8_t, 3> endChs = {0, 0, 0})
{
    uint8_t* e = &s[0x1BE + 16 * k];
    e[0] = status;
    e[1] = startChs[0];
    e[2] = startChs[1];
    e[3] = startChs[2];
    e[4] = type;
    e[5] = endChs[0];
    e[6] = endChs[1];
    e[7] = endChs[2];
    for (int i = 0; i < 4; ++i) {
        e[8 + i] = static_cast<uint8_t>(first >> (8 * i));
        e[12 + i] = static_cast<uint8_t>(count >> (8 * i));
    }
    s[510] = 0x55;
    s[511] = 0xAA;
}

// A disk of table sectors only; every other sector reads as zeros, and the
// sectors in `bad` cannot be read.
struct TableDisk {
    std::map<uint64_t, Sector> sectors;
    std::set<uint64_t> bad;
    std::vector<uint64_t> reads;

    Sector& at(uint64_t lba) { return sectors[lba]; }
    Layout walk()
    {
        return WalkPartitions([this](uint64_t lba, format::MutableBytes out) {
            reads.push_back(lba);
            if (bad.count(lba)) return false;
            auto it = sectors.find(lba);
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = it == sectors.end() ? 0 : it->second[i];
            return true;
        });
    }
};

struct Found {
    uint64_t firstLba;
    uint8_t type;
    bool extended;
    bool operator==(const Found&) const = default;
};
std::vector<Found> found(const Layout& layout)
{
    std::vector<Found> out;
    for (const FoundPartition& p : layout.partitions) out.push_back({p.firstLba, p.slot.type, p.extended});
    return out;
}
void PrintTo(const Found& f, std::ostream* os) { *os << "{" << f.firstLba << ", " << int(f.type) << ", " << f.extended << "}"; }

}  // namespace

TEST(PartitionTable, SlotsDecodeEveryFieldAtItsOffset)
{
    Sector s{};
    putSlot(s, 2, 0x0C, 0x12345678, 0x9ABCDEF0, 0x80, {0xFE, 0xFF, 0x03}, {0x10, 0xC1, 0x22});
    Table t = DecodeTable(s);
    for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(t[k].index, k);
    EXPECT_FALSE(t[0].used());
    EXPECT_FALSE(t[1].used());
    EXPECT_FALSE(t[3].used());
    const Slot& e = t[2];
    EXPECT_TRUE(e.used());
    EXPECT_EQ(e.status, 0x80);
    EXPECT_EQ(e.type, 0x0C);
    EXPECT_EQ(e.firstLba, 0x12345678u);
    EXPECT_EQ(e.sectorCount, 0x9ABCDEF0u);
    EXPECT_EQ(e.start.head, 0xFE);
    EXPECT_EQ(e.start.sectorNumber(), 63u);       // 0xFF: sector bits 0-5
    EXPECT_EQ(e.start.fullCylinder(), 0x303u);    // bits 6-7 of 0xFF are cylinder bits 8-9
    EXPECT_EQ(e.end.head, 0x10);
    EXPECT_EQ(e.end.sectorNumber(), 1u);
    EXPECT_EQ(e.end.fullCylinder(), 0x322u);
}

TEST(PartitionTable, ShortSectorDecodesOnlyTheSlotsItHoldsWhole)
{
    Sector s{};
    for (unsigned k = 0; k < 4; ++k) putSlot(s, k, 0x06, 100 + k, 10);
    struct Case {
        std::size_t bytes;
        unsigned usedSlots;
    } cases[] = {
        {0, 0}, {100, 0}, {0x1BE + 15, 0}, {0x1BE + 16, 1}, {0x1BE + 63, 3}, {0x1BE + 64, 4}, {512, 4},
    };
    for (const Case& c : cases) {
        Table t = DecodeTable(format::Bytes(s).first(c.bytes));
        for (unsigned k = 0; k < 4; ++k) {
            EXPECT_EQ(t[k].used(), k < c.usedSlots) << c.bytes << " bytes, slot " << k;
            EXPECT_EQ(t[k].firstLba, k < c.usedSlots ? 100 + k : 0u) << c.bytes << " bytes, slot " << k;
        }
    }
}

TEST(PartitionChain, MasterWithPrimaryAndExtendedPartition)
{
    TableDisk disk;
    putSlot(disk.at(0), 0, 0x06, 63, 20'000, 0x80);
    putSlot(disk.at(0), 1, 0x0F, 40'000, 100'000);
    putSlot(disk.at(40'000), 0, 0x01, 63, 5000);  // counts from its own table
    Layout layout = disk.walk();
    EXPECT_EQ(layout.end, WalkEnd::Complete);
    EXPECT_EQ(found(layout), (std::vector<Found>{{63, 0x06, false}, {40'000, 0x0F, true}, {40'063, 0x01, false}}));
    ASSERT_EQ(layout.tables.size(), 2u);
    EXPECT_TRUE(layout.tables[0].at.master);
    EXPECT_EQ(layout.tables[1].at.lba, 40'000u);
    EXPECT_EQ(layout.tables[1].at.extendedStart, 40'000u);
    EXPECT_FALSE(layout.tables[1].at.master);
    EXPECT_EQ(layout.partitions[2].table, 1u);
}

TEST(PartitionChain, ThreeLogicalDrivesLinkFromTheExtendedStart)
{
    // Tables at 10,000, 15,000 and 22,000. A link counts from the first
    // extended table (10,000), every other slot from its own table.
    TableDisk disk;
    putSlot(disk.at(0), 0, 0x05, 10'000, 50'000);
    putSlot(disk.at(10'000), 0, 0x06, 63, 4000);
    putSlot(disk.at(10'000), 1, 0x05, 5000, 7000);
    putSlot(disk.at(15'000), 0, 0x0B, 63, 6000);
    putSlot(disk.at(15'000), 1, 0x05, 12'000, 9000);  // 22,000, not 27,000
    putSlot(disk.at(22'000), 0, 0x01, 100, 8000);
    Layout layout = disk.walk();
    EXPECT_EQ(layout.end, WalkEnd::Complete);
    EXPECT_EQ(found(layout), (std::vector<Found>{{10'000, 0x05, true},
                                                 {10'063, 0x06, false},
                                                 {15'000, 0x05, true},
                                                 {15'063, 0x0B, false},
                                                 {22'000, 0x05, true},
                                                 {22'100, 0x01, false}}));
    EXPECT_EQ(disk.reads, (std::vector<uint64_t>{0, 10'000, 15'000, 22'000}));

    // The same arithmetic one table at a time, as the tree expands it.
    ChainTable second = ChainTable::Master().linkTarget(DecodeTable(disk.at(0))[0]).linkTarget(
        DecodeTable(disk.at(10'000))[1]);
    EXPECT_EQ(second.lba, 15'000u);
    EXPECT_EQ(second.extendedStart, 10'000u);
    EXPECT_EQ(second.partitionStart(DecodeTable(disk.at(15'000))[0]), 15'063u);
    EXPECT_EQ(second.linkTarget(DecodeTable(disk.at(15'000))[1]).lba, 22'000u);
}

TEST(PartitionChain, LinkBackToAnEarlierTableEndsTheWalkAsALoop)
{
    for (uint32_t back : {0u, 5000u}) {  // to the first table, to the table itself
        SCOPED_TRACE(back);
        TableDisk disk;
        putSlot(disk.at(0), 0, 0x05, 10'000, 50'000);
        putSlot(disk.at(10'000), 0, 0x06, 63, 4000);
        putSlot(disk.at(10'000), 1, 0x05, 5000, 7000);
        putSlot(disk.at(15'000), 0, 0x06, 63, 4000);
        putSlot(disk.at(15'000), 1, 0x05, back, 7000);
        Layout layout = disk.walk();
        EXPECT_EQ(layout.end, WalkEnd::Loop);
        EXPECT_EQ(disk.reads, (std::vector<uint64_t>{0, 10'000, 15'000}));  // each table read once
        ASSERT_EQ(layout.partitions.size(), 5u);
        EXPECT_EQ(layout.partitions.back().firstLba, 10'000u + back);  // the link is still listed
    }
}

TEST(PartitionChain, UnreadableTableEndsTheWalkWithWhatWasFound)
{
    TableDisk disk;
    putSlot(disk.at(0), 0, 0x06, 63, 20'000);
    putSlot(disk.at(0), 1, 0x05, 40'000, 100'000);
    putSlot(disk.at(40'000), 0, 0x06, 63, 5000);
    disk.bad.insert(40'000);
    Layout layout = disk.walk();
    EXPECT_EQ(layout.end, WalkEnd::Unreadable);
    EXPECT_EQ(layout.tables.size(), 1u);
    EXPECT_EQ(found(layout), (std::vector<Found>{{63, 0x06, false}, {40'000, 0x05, true}}));
}

// Two extended slots in the master table: the first one's table cannot be
// read, the second one's is still walked and its partition found.
TEST(PartitionChain, UnreadableTableLeavesTheOtherPendingTablesWalked)
{
    TableDisk disk;
    putSlot(disk.at(0), 0, 0x05, 40'000, 10'000);
    putSlot(disk.at(0), 1, 0x05, 60'000, 10'000);
    putSlot(disk.at(40'000), 0, 0x06, 63, 5000);
    putSlot(disk.at(60'000), 0, 0x0B, 63, 6000);
    disk.bad.insert(40'000);
    Layout layout = disk.walk();
    EXPECT_EQ(layout.end, WalkEnd::Unreadable);
    EXPECT_EQ(disk.reads, (std::vector<uint64_t>{0, 40'000, 60'000}));
    EXPECT_EQ(layout.tables.size(), 2u);
    EXPECT_EQ(found(layout), (std::vector<Found>{{40'000, 0x05, true}, {60'000, 0x05, true}, {60'063, 0x0B, false}}));
}

TEST(PartitionChain, GuardRefusesATableTwiceAndPastItsLimit)
{
    ChainGuard guard;
    EXPECT_TRUE(guard.admits(7));
    EXPECT_TRUE(guard.admits(7));  // asking enters nothing
    EXPECT_TRUE(guard.enter(7));
    EXPECT_FALSE(guard.admits(7));
    EXPECT_FALSE(guard.enter(7));
    for (uint64_t lba = 100; guard.admits(lba); ++lba) EXPECT_TRUE(guard.enter(lba));
    EXPECT_TRUE(guard.contains(100 + ChainGuard::kMaxTables - 2));
    EXPECT_FALSE(guard.contains(100 + ChainGuard::kMaxTables - 1));  // 1,024 tables: 7 and 1,023 more
    EXPECT_FALSE(guard.enter(1));
}
