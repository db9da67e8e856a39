// A step onto a cluster of several sectors after the floppy was taken out
// (every read fails and the drive cannot be opened again, so nothing is
// read into the page): the page then holds none of the bytes of the cluster
// shown before, in any of its sectors, and an edit written back writes only
// the edit and zeros.
#include <algorithm>

#include "page_rig.h"

namespace quarnel::pagetest {
namespace {

using imaging::FatFormat;
using imaging::FatVolume;

struct Floppy {
    Bytes bytes;
    bool removed = false;
};

// The drive's device: its reads fail once the floppy is out; writes land.
class RemovableFloppy : public MemoryDevice {
public:
    explicit RemovableFloppy(std::shared_ptr<Floppy> f) : MemoryDevice(f->bytes), f_(std::move(f)) {}
    uint64_t read(uint64_t lba, uint32_t count, uint8_t* buffer) override
    {
        return f_->removed ? 0 : MemoryDevice::read(lba, count, buffer);
    }

private:
    std::shared_ptr<Floppy> f_;
};

TEST(FailedReadClusterPage, NoSectorOfTheClusterShownBeforeStaysOnThePage)
{
    const std::string zeros = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
    const std::string ds = "64 64 64 64 64 64 64 64 64 64 64 64 64 64 64 64";
    FatFormat f = FatFormat::Floppy1440();
    f.sectorsPerCluster = 4;
    FatVolume fd(f);
    fd.fileOfSize("DATA.BIN", 4 * 2048, 'd');
    auto floppy = std::make_shared<Floppy>();
    floppy->bytes = fd.bytes();
    DriveTable table;
    DriveConfig drive;
    drive.floppy = true;
    drive.opener = [floppy]() -> std::unique_ptr<BlockDevice> {
        if (floppy->removed) return nullptr;
        return std::make_unique<RemovableFloppy>(floppy);
    };
    table.floppies.push_back(drive);
    Rig rig(std::move(table));
    rig.modes(false, false);
    rig.select(VolumeItems(fd, BootItem(0)).entry(fd, "DATA.BIN"));
    ASSERT_EQ(rig.pages().PageMode, PageCluster);
    // Every sector of the first cluster shows the file's bytes.
    for (int sector = 0; sector < 4; ++sector) ASSERT_EQ(rig.hexRow(sector * 32), ds) << sector;

    floppy->removed = true;
    NextPage(rig.p());
    EXPECT_EQ(rig.pages().PageIndex, 1u);
    EXPECT_EQ(rig.texts().back(), "Cluster not accessible!");
    for (int r = 0; r < 4 * 32; ++r) EXPECT_EQ(rig.hexRow(r), zeros) << "row " << r;
}

}  // namespace
}  // namespace quarnel::pagetest
