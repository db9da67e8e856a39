// The write primitives on a GPT disk, below every writer (Write Changes,
// undelete, Restore Name, restore from a backup): a run that reaches the
// table's own sectors through any item but the table's, or sectors two
// entries name, is not sent, whatever volume the item claims.
#include <gtest/gtest.h>

#include "disk/disk_access.h"
#include "support/gpt_fixture.h"
#include "ui/memory_port.h"

namespace quarnel {
namespace {

struct FenceRun {
    const char* what;
    ItemKind kind;
    uint32_t baseLba, volumeSectors, relativeSector, count;
    bool direct;      // WriteItemDirect (the item's own sector 0 on), else WriteSectors
    bool sent;        // the primitive gives 1
    uint64_t fenceFirst, fenceCount;  // drive sectors that must stay as they were
};

// Entry 1 at 64-2050 overlaps entry 2 at 2048-3071 at 2048-2050.
const FenceRun kRuns[] = {
    {"entry 1 up to the overlap", GptPartition, 64, 1987, 1980, 4, false, true, 2048, 3},
    {"entry 1 into the overlap", GptPartition, 64, 1987, 1984, 1, false, false, 2048, 3},
    {"entry 1 over the overlap's start", GptPartition, 64, 1987, 1982, 4, false, false, 2048, 3},
    {"entry 2's boot sector", BootRecord, 2048, 1024, 0, 1, true, false, 2048, 3},
    {"entry 2 past the overlap", BootRecord, 2048, 1024, 3, 1, false, true, 2048, 3},
    {"an item over the primary header", GptPartition, 1, 30, 0, 1, true, false, 1, 33},
    {"an item over the primary array", GptPartition, 2, 32, 5, 2, false, false, 1, 33},
    {"an item over the backup array and header", GptPartition, 8170, 22, 0, 22, true, false, 8159, 33},
    {"a volume claiming the whole disk", Fat16, 0, kVolumeToDriveEnd, 1, 1, false, false, 1, 33},
    {"the table's own item", GptTable, 0, 34, 1, 1, false, true, 2048, 3},
};

TEST(GptFence, ThePrimitivesSendNoRunIntoTheTableOrAnOverlap)
{
    TempDir dir;
    const std::string image = test::MakeTwoPartitionGpt(dir.path);
    if (image.empty()) GTEST_SKIP() << "sfdisk or dosfstools missing";
    test::PatchGptEntry(image, 1, 64, 2050);
    for (const FenceRun& r : kRuns) {
        SCOPED_TRACE(r.what);
        const std::vector<uint8_t> before = test::ReadFileBytes(image);
        ui::MemoryPort port;
        DriveTable table;
        DriveConfig config;
        config.path = image;
        table.disks.push_back(config);
        table.backend = Backend::Device;
        DiskAccess access(port.port(), table);
        InitialiseDiskAccess(access);
        DiskItem item;
        item.drive = 0x80;
        item.kind = r.kind;
        item.baseLba = r.baseLba;
        item.volumeSectors = r.volumeSectors;
        item.relativeSector = r.direct ? 0 : r.relativeSector;
        item.sectorCount = r.count;
        const std::vector<uint8_t> buffer(std::size_t(r.count) * 512, 0xA5);
        const int sent = r.direct ? WriteItemDirect(access, item, buffer.data()) : WriteSectors(access, item, buffer.data());
        EXPECT_EQ(sent, r.sent ? 1 : 0);
        const std::vector<uint8_t> after = test::ReadFileBytes(image);
        for (uint64_t s = r.fenceFirst; s < r.fenceFirst + r.fenceCount; ++s)
            EXPECT_TRUE(std::equal(after.begin() + s * 512, after.begin() + s * 512 + 512, before.begin() + s * 512))
                << "sector " << s << " changed";
        if (r.sent) {
            const uint64_t at = uint64_t(r.baseLba) + r.relativeSector;
            EXPECT_EQ(after[at * 512], 0xA5) << "sector " << at << " not written";
        }
        test::WriteFileBytes(image, before);
    }
}

}  // namespace
}  // namespace quarnel
