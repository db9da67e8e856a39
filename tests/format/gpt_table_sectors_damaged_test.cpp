// The GPT's own sectors (GptLayout::tableSectors) when one header is
// damaged: what lies past the last usable sector and before the first one
// stays the table's even where the damaged header no longer places its
// array there, so no other item's write lands in it. On a disk sfdisk made
// (usable 34-8158, arrays at 2-33 and 8159-8190).
#include <gtest/gtest.h>

#include "format/gpt_table.h"
#include "support/gpt_fixture.h"

namespace quarnel {
namespace {

struct Sectors {
    uint64_t first, last;
    bool operator==(const Sectors&) const = default;
};
void PrintTo(const Sectors& s, std::ostream* os) { *os << s.first << "-" << s.last; }

TEST(GptTableSectors, ADamagedHeaderLeavesTheSectorsOutsideTheUsableOnesFenced)
{
    TempDir dir;
    const std::string image = test::MakeTwoPartitionGpt(dir.path);
    if (image.empty()) GTEST_SKIP() << "sfdisk or dosfstools missing";
    const std::vector<uint8_t> pristine = test::ReadFileBytes(image);
    struct Case {
        const char* what;
        uint64_t sector;  // a header whose signature is spoilt
        partition::GptSource source;
    } cases[] = {
        {"backup header spoilt", test::kGptDiskSectors - 1, partition::GptSource::Primary},
        {"primary header spoilt", 1, partition::GptSource::Backup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> disk = pristine;
        disk[c.sector * 512] ^= 0xFF;
        const partition::GptLayout gpt = partition::WalkGpt(
            [&](uint64_t lba, format::MutableBytes out) {
                if (lba >= test::kGptDiskSectors) return false;
                std::copy_n(disk.begin() + lba * 512, 512, out.begin());
                return true;
            },
            test::kGptDiskSectors);
        ASSERT_EQ(gpt.source, c.source);
        std::vector<Sectors> runs;
        for (const partition::LbaRun& r : gpt.tableSectors) runs.push_back({r.first, r.last()});
        EXPECT_EQ(runs, (std::vector<Sectors>{{0, test::kGptFirstUsable - 1},
                                              {test::kGptLastUsable + 1, test::kGptDiskSectors - 1}}));
    }
}

}  // namespace
}  // namespace quarnel
