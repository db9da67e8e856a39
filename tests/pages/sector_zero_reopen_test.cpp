// A floppy whose handle gives nothing (the disk was changed behind the
// program) is opened afresh and its sector 0 read again: what the boot
// record's page and Write Changes read there is the new disk's sector, not
// "Boot Record not accessible!". (The page's own selection opens the drive
// anew first; Write Changes reads sector 0 through the handle it finds.)
#include <gtest/gtest.h>

#include <memory>

#include "../tools/tool_fixture.h"
#include "pages/page_internal.h"
#include "pages/pages.h"

namespace quarnel {
namespace {

// A floppy's handle that gives nothing from its first read on, as one
// does whose disk was taken out; a handle opened after it reads the disk.
class StaleDevice : public BlockDevice {
public:
    explicit StaleDevice(std::shared_ptr<test::Slot> slot) : inner_(std::move(slot)) {}
    uint64_t sectorCount() const override { return inner_.sectorCount(); }
    bool readOnly() const override { return true; }
    uint64_t read(uint64_t lba, uint32_t count, uint8_t* buffer) override
    {
        if (stale) return 0;
        return inner_.read(lba, count, buffer);
    }
    uint64_t write(uint64_t, uint32_t, const uint8_t*) override { return 0; }
    static inline bool stale = false;

private:
    test::SlotDevice inner_;
};

TEST(SectorZeroReopen, AFloppyThatGaveNothingIsReadAgainThroughAFreshHandle)
{
    auto disk = std::make_shared<test::Disk>(2880);
    disk->bytes[0] = 0xEB;
    disk->bytes[510] = 0x55;
    disk->bytes[511] = 0xAA;
    auto slot = std::make_shared<test::Slot>();
    slot->inserted = disk;
    DriveConfig floppy = test::SlotDrive(slot, true);
    // Every handle opened before the disk is changed goes stale with it;
    // one opened after reads the disk now in the drive.
    auto opens = std::make_shared<int>(0);
    auto staleFrom = std::make_shared<int>(-1);
    floppy.opener = [slot, opens, staleFrom]() -> std::unique_ptr<BlockDevice> {
        ++*opens;
        if (*staleFrom < 0) return std::make_unique<StaleDevice>(slot);
        return std::make_unique<test::SlotDevice>(slot);
    };
    DriveTable table;
    table.floppies.push_back(floppy);
    test::ToolProgram prog(std::move(table), Backend::Device);

    DiskItem boot;
    boot.drive = 0;
    boot.kind = BootRecord;
    boot.sectorCount = 1;
    // The drive is opened, then its disk changed: the handle held is stale.
    ASSERT_NE(prog.program->disk.deviceOf(0), nullptr);
    StaleDevice::stale = true;
    *staleFrom = *opens;
    uint8_t sector[512] = {};
    EXPECT_EQ(pages_detail::ReadSectorZero(*prog.program, boot, sector), pages_detail::DirectRead::Ok);
    StaleDevice::stale = false;
    EXPECT_TRUE(prog.texts().empty()) << ::testing::PrintToString(prog.texts());
    EXPECT_EQ(sector[0], 0xEB);
    EXPECT_EQ(sector[511], 0xAA);
    EXPECT_GT(*opens, *staleFrom);
}

}  // namespace
}  // namespace quarnel
