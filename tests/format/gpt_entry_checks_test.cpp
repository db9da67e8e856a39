// WalkGpt's checks of the entries against each other and their header, on
// a disk sfdisk made (usable 34-8158, arrays at 2-33 and 8159-8190) with
// entries patched in: the sectors two entries name, the table's own
// sectors, and what each entry may be written at.
#include <gtest/gtest.h>

#include "format/gpt_table.h"
#include "support/gpt_fixture.h"

namespace quarnel {
namespace {

using partition::LbaRun;

// Runs each row of a case table through WalkGpt on an in-memory copy of one disk image, then
// compares the layout's runs with literal ones. Runs are held here as inclusive first and last
// sectors, so expected values read like the entries themselves. Comparison is by position, so the
// order of the runs counts too.
struct Sectors {
    uint64_t first, last;
    bool operator==(const Sectors&) const = default;
};
void PrintTo(const Sectors& s, std::ostream* os) { *os << s.first << "-" << s.last; }

std::vector<Sectors> listOf(const std::vector<LbaRun>& runs)
{
    std::vector<Sectors> out;
    for (const LbaRun& r : runs) out.push_back({r.first, r.last()});
    return out;
}

struct Case {
    const char* what;
    std::vector<Sectors> entries;  // entries 1, 2, 3
    std::vector<Sectors> overlapped;
    // One list per entry, empty where no sector is left to write.
    std::vector<std::vector<Sectors>> writable;
    // Per entry, whether it reaches beyond sectors 34-8158.
    std::vector<bool> outside;
};

// A shared sector is taken from both entries: with 100-300, 200-500 and 400-600 the middle one
// keeps only 301-399. Table sectors are cut from writable as well, but count as overlapped only
// where two entries name them, as with 8159 in the last case.
const Case kCases[] = {
    {"side by side", {{64, 2047}, {2048, 3071}, {3072, 8158}}, {},
     {{{64, 2047}}, {{2048, 3071}}, {{3072, 8158}}}, {false, false, false}},
    {"one sector shared", {{64, 2048}, {2048, 3071}, {4000, 4000}}, {{2048, 2048}},
     {{{64, 2047}}, {{2049, 3071}}, {{4000, 4000}}}, {false, false, false}},
    {"one inside another", {{64, 3071}, {1000, 1999}, {5000, 5100}}, {{1000, 1999}},
     {{{64, 999}, {2000, 3071}}, {}, {{5000, 5100}}}, {false, false, false}},
    {"three in a row, each into the next", {{100, 300}, {200, 500}, {400, 600}}, {{200, 300}, {400, 500}},
     {{{100, 199}}, {{301, 399}}, {{501, 600}}}, {false, false, false}},
    {"from sector 1 and to the disk's end", {{1, 100}, {8000, 8191}, {5000, 5000}}, {},
     {{{34, 100}}, {{8000, 8158}}, {{5000, 5000}}}, {true, true, false}},
    {"one past the last usable sector, overlapping", {{64, 8159}, {8159, 8159}, {200, 300}}, {{200, 300}, {8159, 8159}},
     {{{64, 199}, {301, 8158}}, {}, {}}, {true, true, false}},
};

TEST(GptEntryChecks, OverlapsTableSectorsAndWritableRuns)
{
    TempDir dir;
    const std::string image = test::MakeTwoPartitionGpt(dir.path);
    if (image.empty()) GTEST_SKIP() << "sfdisk or dosfstools missing";
    const std::vector<uint8_t> pristine = test::ReadFileBytes(image);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> disk = pristine;
        // sfdisk leaves entry 3 unused: give it the basic data type.
        const uint8_t type[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                  0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
        // Entry 3 starts 2 * 128 = 256 bytes into each array. This comes before the patching
        // because nothing in this loop renews the array's CRC, and a stale one in the primary
        // would make WalkGpt turn to the backup.
        for (uint64_t array : {uint64_t(2), uint64_t(8159)}) std::copy_n(type, 16, disk.begin() + array * 512 + 256);
        for (unsigned k = 0; k < c.entries.size(); ++k)
            test::PatchGptEntry(disk, k + 1, c.entries[k].first, c.entries[k].last);
        const partition::GptLayout gpt = partition::WalkGpt(
            [&](uint64_t lba, format::MutableBytes out) {
                if (lba >= test::kGptDiskSectors) return false;
                std::copy_n(disk.begin() + lba * 512, 512, out.begin());
                return true;
            },
            test::kGptDiskSectors);
        ASSERT_EQ(gpt.source, partition::GptSource::Primary);
        // Stops the test here on a mismatch, since the loop below indexes three partitions.
        ASSERT_EQ(gpt.partitions.size(), 3u);
        // The same in every case: entries that claim table sectors don't shrink the table's own
        // runs.
        EXPECT_EQ(listOf(gpt.tableSectors), (std::vector<Sectors>{{0, 33}, {8159, 8191}}));
        EXPECT_EQ(listOf(gpt.overlapped), c.overlapped);
        for (unsigned k = 0; k < 3; ++k) {
            SCOPED_TRACE(k + 1);
            EXPECT_EQ(listOf(gpt.partitions[k].writable), c.writable[k]);
            EXPECT_EQ(gpt.partitions[k].outsideUsable, c.outside[k]);
        }
    }
}

}  // namespace
}  // namespace quarnel
