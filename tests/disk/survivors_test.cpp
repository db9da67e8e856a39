// Transfers that move less than they were asked for, and the size check
// of buffers taken from disk values, at their boundaries.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "disk/disk_access.h"
#include "support/disk_fixture.h"
#include "ui/memory_port.h"

namespace quarnel {
namespace {

// A hard disk of 4,096 sectors on the device back-end.
struct SmallDisk {
    SmallDisk()
    {
        DriveTable table;
        table.backend = Backend::Device;
        table.disks.push_back(test::MemoryDrive(test::NewDrive(4096), false));
        access = std::make_unique<DiskAccess>(port.port(), table);
        InitialiseDiskAccess(*access);
    }
    ui::MemoryPort port;
    std::unique_ptr<DiskAccess> access;
};

// A device that moves only the first sector of any run it is asked for, as
// a disk that fails part-way through a request does.
struct FirstSectorOnly : MemoryDevice {
    FirstSectorOnly() : MemoryDevice(std::vector<uint8_t>(4096 * 512, 0x3C)) {}
    uint64_t read(uint64_t lba, uint32_t count, uint8_t* buffer) override
    {
        return MemoryDevice::read(lba, count ? 1 : 0, buffer);
    }
    uint64_t write(uint64_t lba, uint32_t count, const uint8_t* buffer) override
    {
        return MemoryDevice::write(lba, count ? 1 : 0, buffer);
    }
};

TEST(DirectTransfer, APartialTransferIsAFailure)
{
    SmallDisk disk;
    disk.access->DriveHandleTable[0x80] = std::make_unique<FirstSectorOnly>();
    DiskItem item;
    item.drive = 0x80;
    item.sector = 1;
    item.baseLba = 100;
    item.kind = BootRecord;
    std::vector<uint8_t> buffer(2 * 512, 0);
    item.sectorCount = 2;
    EXPECT_EQ(ReadItemDirect(*disk.access, item, buffer.data()), 0);
    EXPECT_EQ(WriteItemDirect(*disk.access, item, buffer.data()), 0);
    // The one sector the device does move is a whole transfer.
    item.sectorCount = 1;
    EXPECT_NE(ReadItemDirect(*disk.access, item, buffer.data()), 0);
    EXPECT_EQ(buffer[0], 0x3C);
    EXPECT_NE(WriteItemDirect(*disk.access, item, buffer.data()), 0);
}

// A buffer of a partial last sector needs that sector too: 4,096 sectors
// hold 4,096 x 512 bytes and not one byte more; up to one sector always fits.
TEST(FitsDrive, CountsAPartialLastSector)
{
    SmallDisk disk;
    struct Case {
        uint64_t bytes;
        bool fits;
    } cases[] = {
        {0, true},
        {512, true},
        {4096ull * 512 - 1, true},
        {4096ull * 512, true},
        {4096ull * 512 + 1, false},
        {4097ull * 512, false},
    };
    for (const Case& c : cases) EXPECT_EQ(FitsDrive(*disk.access, c.bytes, 0x80), c.fits) << c.bytes;
    // A drive without a device holds nothing beyond the one sector.
    EXPECT_TRUE(FitsDrive(*disk.access, 512, 0x81));
    EXPECT_FALSE(FitsDrive(*disk.access, 513, 0x81));
}

}  // namespace
}  // namespace quarnel
