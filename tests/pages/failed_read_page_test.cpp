// A step to a sector that cannot be read: the page then holds none of the
// bytes of the place shown before it, so an edit written there writes only
// what the page shows (the edit and zeros), never the previous sector's
// bytes under the new sector's number.
#include <algorithm>

#include "page_rig.h"

namespace quarnel::pagetest {
namespace {

using imaging::FatFormat;
using imaging::FatVolume;

// A device whose reads of one sector fail; its writes all land (a sector a
// drive can no longer read is often rewritten to mend it).
class UnreadableSector : public MemoryDevice {
public:
    UnreadableSector(Bytes bytes, uint64_t bad, std::shared_ptr<Bytes> written)
        : MemoryDevice(std::move(bytes)), bad_(bad), written_(std::move(written))
    {
    }
    uint64_t read(uint64_t lba, uint32_t count, uint8_t* buffer) override
    {
        if (lba <= bad_ && bad_ < lba + count) return 0;
        return MemoryDevice::read(lba, count, buffer);
    }
    uint64_t write(uint64_t lba, uint32_t count, const uint8_t* buffer) override
    {
        const uint64_t moved = MemoryDevice::write(lba, count, buffer);
        if (moved) std::copy_n(buffer, moved, written_->begin() + long(lba * 512));
        return moved;
    }

private:
    uint64_t bad_;
    std::shared_ptr<Bytes> written_;
};

TEST(FailedReadPage, AnEditWrittenAfterAFailedStepWritesNoBytesOfThePlaceBefore)
{
    struct Case {
        const char* what;
        bool viaGoto;  // Go to the sector, else Next from the one before
    };
    for (const Case c : {Case{"Go to", true}, Case{"Next", false}}) {
        FatVolume fd(FatFormat::Floppy1440());
        fd.file("README.TXT", std::string(600, 'r'));
        static constexpr uint32_t kBad = 100;
        auto disk = std::make_shared<Bytes>(fd.bytes());
        DriveTable table;
        DriveConfig drive;
        drive.floppy = true;
        drive.opener = [bytes = fd.bytes(), disk]() -> std::unique_ptr<BlockDevice> {
            return std::make_unique<UnreadableSector>(bytes, kBad, disk);
        };
        table.floppies.push_back(drive);
        Rig rig(std::move(table));
        rig.modes(false, true);
        rig.select(VolumeItems(fd, BootItem(0)).fats.at(0));
        // The page shows FAT 1's first sector (sector 1), whose bytes are not zero.
        ASSERT_NE(rig.hexRow(0), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00") << c.what;
        if (c.viaGoto) {
            EXPECT_TRUE(GotoSectorCommand(rig.p(), [](uint32_t) -> std::optional<uint32_t> { return kBad; }));
        } else {
            ASSERT_TRUE(GotoSectorCommand(rig.p(), [](uint32_t) -> std::optional<uint32_t> { return kBad - 1; }));
            EXPECT_TRUE(NextPage(rig.p()));
        }
        EXPECT_EQ(rig.texts().back(), "Sector not accessible!") << c.what;
        EXPECT_EQ(rig.hexRow(0), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00") << c.what;
        EditRowCommand(rig.p(), 0, [](std::array<uint8_t, 16>& bytes) {
            std::fill_n(bytes.begin(), 4, uint8_t(0x41));
            return true;
        });
        rig.messages.answers.push_back(ui::Answer::Yes);
        WriteChanges(rig.p());
        Bytes expected(512, 0);
        std::fill_n(expected.begin(), 4, uint8_t(0x41));
        EXPECT_EQ(Bytes(disk->begin() + long(kBad * 512), disk->begin() + long(kBad * 512 + 512)), expected)
            << c.what;
    }
}

}  // namespace
}  // namespace quarnel::pagetest
