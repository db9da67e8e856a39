// The transfer primitives on both back-ends.
#include <gtest/gtest.h>

#include <cstring>

#include "support/image_drives.h"
#include "disk/disk_access.h"
#include "support/disk_fixture.h"
#include "ui/memory_port.h"

namespace quarnel {
namespace {

using test::BiosLibrary;
using test::MemoryDrive;
using test::NewDrive;
using test::SharedDrive;
using test::SharedDevice;

// One hard disk of 3 cylinders x 255 heads x 63 sectors, each sector
// stamped, opened on the chosen back-end.
struct OneDisk {
    // Both back-ends get the same table and the same backing bytes, so a test can run unchanged on
    // either and compare what it finds on the disk.
    explicit OneDisk(Backend backend, BadSectorSet bad = {})
    {
        // That makes 48,195 sectors, numbered 0 to 48,194.
        drive = NewDrive(3 * 255 * 63);
        test::StampSectors(*drive.bytes);
        DriveTable table;
        table.backend = backend;
        table.biosLibraryPath = BiosLibrary();
        DriveConfig c = MemoryDrive(drive, false);
        // The geometry must match the 255/63 that VolumeItem sets, because a BIOS transfer whose
        // item disagrees with its drive moves nothing.
        c.heads = 255;
        c.sectorsPerTrack = 63;
        c.badSectors = std::move(bad);
        table.disks.push_back(c);
        access = std::make_unique<DiskAccess>(port.port(), table);
        InitialiseDiskAccess(*access);
        // Whatever opening the drive logged is dropped, so the tests see only their own transfers.
        device()->log.clear();
    }
    SharedDevice* device() { return static_cast<SharedDevice*>(*drive.last); }
    // The reads that reached the device, as (lba, count).
    std::vector<std::pair<uint64_t, uint32_t>> reads()
    {
        std::vector<std::pair<uint64_t, uint32_t>> out;
        for (auto& t : device()->log)
            if (!t.write) out.emplace_back(t.lba, t.count);
        return out;
    }
    std::vector<uint8_t> sector(uint64_t lba)
    {
        // Reads the backing bytes directly and returns a copy, so bad sectors do not get in the
        // way and a later write does not change a result already taken.
        auto first = drive.bytes->begin() + static_cast<long>(lba * 512);
        return {first, first + 512};
    }

    // Members are destroyed in reverse order: access goes first, while the port and the drive it
    // was built on still exist. Keep access last.
    ui::MemoryPort port;
    SharedDrive drive;
    std::unique_ptr<DiskAccess> access;
};

// An item below a boot record at the drive's start, with 255/63 geometry.
DiskItem VolumeItem(uint32_t relativeSector, uint32_t count)
{
    DiskItem item;
    item.drive = 0x80;
    // Sectors count from 1 while cylinders and heads count from 0. With those two left at their
    // defaults this is the first sector of the drive, so relativeSector equals the sector number
    // on the drive.
    item.sector = 1;
    item.heads = 255;
    item.sectorsPerTrack = 63;
    item.relativeSector = relativeSector;
    item.sectorCount = count;
    item.kind = DirEntry;
    return item;
}

// Copies one sector out of a transfer buffer. The index counts from the start of the buffer, not
// of the drive: after a read from sector 59, index 4 is drive sector 63.
std::vector<uint8_t> Span(const std::vector<uint8_t>& buffer, std::size_t sector)
{
    return {buffer.begin() + static_cast<long>(sector * 512),
            buffer.begin() + static_cast<long>(sector * 512 + 512)};
}

class BothBackEnds : public ::testing::TestWithParam<Backend> {};
// The lambda names each instance by its back-end, so a failing test shows which of the two it ran
// on.
INSTANTIATE_TEST_SUITE_P(Transfer, BothBackEnds, ::testing::Values(Backend::Device, Backend::Bios),
                         [](const auto& info) { return info.param == Backend::Bios ? "bios" : "device"; });

TEST(LbaToChs, ConvertsTheWorkedExample)
{
    DiskItem item;
    item.cylinder = 0;
    item.head = 1;
    item.sector = 1;
    item.heads = 255;
    item.sectorsPerTrack = 63;
    item.relativeSector = 63;
    ChsAddress chs;
    // Head 1, sector 1 is drive sector 63; adding relative sector 63 gives 126. That is two whole
    // tracks of 63 with nothing left over: head 2, sector 1.
    EXPECT_EQ(LbaToChs(item, &chs), 0);
    EXPECT_EQ(chs.cylinder, 0);
    EXPECT_EQ(chs.head, 2);
    EXPECT_EQ(chs.sector, 1);
}

TEST(LbaToChs, CarriesCylinderBitsAndFlagsCylindersPast1023)
{
    DiskItem item = VolumeItem(0, 1);
    // Cylinder 300 = 0x12C: low byte 0x2C, bits 8-9 (1) in bits 6-7 of sector.
    item.relativeSector = 300u * 255 * 63;
    ChsAddress chs;
    EXPECT_EQ(LbaToChs(item, &chs), 0);
    EXPECT_EQ(chs.cylinder, 0x2C);
    // Sector 1 in the low six bits plus bit 6 for the upper cylinder bits gives 0x41.
    EXPECT_EQ(chs.sector, 0x41);
    item.relativeSector = 1024u * 255 * 63 + 5;
    // Past 1023 the cylinder no longer fits ten bits. The result 1 says so, and the fields then
    // hold plain values: cylinder 1024 whole, and sector 5 + 1 = 6 with no cylinder bits mixed in.
    EXPECT_EQ(LbaToChs(item, &chs), 1);
    EXPECT_EQ(chs.cylinder, 1024);
    EXPECT_EQ(chs.sector, 6);
}

TEST(LbaToChs, RefusesAnItemWithoutGeometry)
{
    for (auto [heads, spt] : {std::pair{0, 63}, std::pair{255, 0}, std::pair{0, 0}}) {
        DiskItem item = VolumeItem(10, 1);
        item.heads = static_cast<uint16_t>(heads);
        item.sectorsPerTrack = static_cast<uint16_t>(spt);
        ChsAddress chs;
        // Either zero would be a divisor in the conversion. The result -1 stays apart from 0 and
        // 1, which both come with a filled address.
        EXPECT_EQ(LbaToChs(item, &chs), -1);
    }
}

TEST(BiosTransfer, ZeroGeometryFailsTheTransfer)
{
    OneDisk disk(Backend::Bios);
    DiskItem item = VolumeItem(10, 4);
    // The drive itself has 63 sectors per track; the item's zero must fail all the same and not be
    // replaced by the drive's value.
    item.sectorsPerTrack = 0;
    std::vector<uint8_t> buffer(4 * 512, 0x11);
    EXPECT_EQ(ReadSectors(*disk.access, item, buffer.data()), 0);
    EXPECT_EQ(WriteSectors(*disk.access, item, buffer.data()), 0);
    // Not even a sector-by-sector attempt may reach the device.
    EXPECT_TRUE(disk.device()->log.empty());
}

TEST(BiosTransfer, SplitsAtTrackEndsWithTheBufferFollowing)
{
    OneDisk disk(Backend::Bios);
    // Sector 60 of the first track (relative sector 59), 20 sectors.
    std::vector<uint8_t> buffer(20 * 512);
    // Relative sectors count from 0, so 59 to 62 are the last four of the first track, and the
    // other 16 start the next one at 63.
    ASSERT_EQ(ReadSectors(*disk.access, VolumeItem(59, 20), buffer.data()), 1);
    using R = std::vector<std::pair<uint64_t, uint32_t>>;
    EXPECT_EQ(disk.reads(), (R{{59, 4}, {63, 16}}));
    // The second piece has to land 4 x 512 bytes into the buffer; placed at its start, it would
    // overwrite the first.
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(Span(buffer, i), disk.sector(59 + i)) << i;
    EXPECT_EQ(disk.port.status.message(), "Wait....");
}

TEST(DeviceTransfer, MovesARequestInOneTransfer)
{
    OneDisk disk(Backend::Device);
    std::vector<uint8_t> buffer(20 * 512);
    ASSERT_EQ(ReadSectors(*disk.access, VolumeItem(59, 20), buffer.data()), 1);
    using R = std::vector<std::pair<uint64_t, uint32_t>>;
    // The same request as in the BIOS test above, but track ends mean nothing to this back-end.
    EXPECT_EQ(disk.reads(), (R{{59, 20}}));
}

// The int13 extensions are asked for only past cylinder 1023 and only on a
// drive that has them: a recorder stands in for the library's read call.
struct ReadCall {
    uint16_t cylinder, sector;
    uint32_t lba;
    uint16_t useExt;
};
// The library calls through a plain function pointer, which can carry no state, so the recorder
// keeps its log and the real function in globals.
std::vector<ReadCall> recordedReads;
ReadDodo32Fn realRead;
int RecordingRead(uint16_t drive, uint16_t cyl, uint16_t head, uint16_t sector, uint16_t count,
                  void* buffer, uint32_t lba, uint16_t useExt)
{
    recordedReads.push_back({cyl, sector, lba, useExt});
    // The call still goes through to the library, so the transfer behaves as it would without the
    // recorder.
    return realRead(drive, cyl, head, sector, count, buffer, lba, useExt);
}

TEST(BiosTransfer, UsesExtensionsOnlyPastCylinder1023AndOnlyWhenTheDriveHasThem)
{
    OneDisk disk(Backend::Bios);
    // Saved before the slot is replaced; afterwards the slot holds the recorder, which would end
    // up calling itself.
    realRead = disk.access->library.ReadDodo32;
    disk.access->library.ReadDodo32 = RecordingRead;
    struct Case {
        uint32_t cylinder;
        uint32_t int13Ext;
        uint16_t wantFlag;
    } cases[] = {{2, 1, 0}, {1023, 1, 0}, {1024, 1, 1}, {1024, 0, 0}, {2, 0, 0}};
    // 1023 is the last cylinder that ten bits can hold and 1024 the first that needs the
    // extensions, so the flag is expected in just one of the five cases.
    for (const Case& c : cases) {
        recordedReads.clear();
        DiskItem item = VolumeItem(c.cylinder * 255 * 63, 1);
        item.int13Ext = c.int13Ext;
        uint8_t buffer[512];
        // The result is ignored on purpose: the disk has only three cylinders, so the reads at
        // 1023 and 1024 cannot succeed. Only the arguments passed matter.
        ReadSectors(*disk.access, item, buffer);
        ASSERT_FALSE(recordedReads.empty());
        EXPECT_EQ(recordedReads[0].useExt, c.wantFlag) << c.cylinder << " ext " << c.int13Ext;
        // The sector number is passed along whatever the flag says.
        EXPECT_EQ(recordedReads[0].lba, c.cylinder * 255 * 63);
    }
    disk.access->library.ReadDodo32 = realRead;
}

TEST(BiosTransfer, ACylinderPast1023WithoutExtensionsFailsAndNeverWraps)
{
    // The disk has 3 cylinders: cylinder 1024 without extensions must not
    // wrap onto cylinder 0 (1024 & 0x3FF) and read the wrong sector.
    OneDisk disk(Backend::Bios);
    DiskItem item = VolumeItem(1024u * 255 * 63, 1);
    item.int13Ext = 0;
    std::vector<uint8_t> buffer(512, 0x33);
    EXPECT_EQ(ReadSectors(*disk.access, item, buffer.data()), 0);
    // A failed request for a single sector leaves the buffer as it was, so the pattern must
    // survive.
    EXPECT_EQ(buffer, std::vector<uint8_t>(512, 0x33));
    EXPECT_TRUE(disk.reads().empty());
}

TEST(BiosTransfer, AnItemWhoseGeometryDisagreesWithTheDrivesMovesNothing)
{
    // The drive is 255/63; a volume whose boot record says 16/63 would name
    // other sectors by cylinder/head/sector than it stands for.
    OneDisk disk(Backend::Bios);
    // At 16/63, sector 2000 is cylinder 1, head 15, sector 48. On the 255/63 drive that address is
    // sector 17,057, so a write would damage data far from its target.
    DiskItem item = VolumeItem(2000, 3);
    item.heads = 16;
    // A copy, not a reference, since the comparison needs the bytes from before the write.
    auto before = *disk.drive.bytes;
    std::vector<uint8_t> buffer(3 * 512, 0x44);
    EXPECT_EQ(WriteSectors(*disk.access, item, buffer.data()), 0);
    EXPECT_EQ(*disk.drive.bytes, before) << "nothing written anywhere";
    EXPECT_EQ(ReadSectors(*disk.access, item, buffer.data()), 0);
    // A failed read of several sectors marks each one it could not get with 0xE5, so the 0x44
    // pattern is gone.
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 512), std::vector<uint8_t>(512, 0xE5));
}

TEST(BiosTransfer, AnAddressPastThirtyTwoBitsFailsAndNeverWraps)
{
    OneDisk disk(Backend::Bios);
    DiskItem item = VolumeItem(0, 2);
    // With the extensions present, the failure cannot be put down to their absence.
    item.int13Ext = 1;
    item.baseLba = 0xFFFFFFFFu;
    // The sum is 0x1000000FF. Cut to 32 bits it is sector 255, which exists on this disk, so a
    // wrapped write would do real damage.
    item.relativeSector = 0x100;  // wraps to sector 0xFF in 32 bits
    auto before = *disk.drive.bytes;
    std::vector<uint8_t> buffer(2 * 512, 0x55);
    EXPECT_EQ(WriteSectors(*disk.access, item, buffer.data()), 0);
    EXPECT_EQ(*disk.drive.bytes, before);
    EXPECT_TRUE(disk.device()->log.empty());
}

TEST_P(BothBackEnds, AnUnreadableSectorIsFilledWithE5AndTheRestLandsInPlace)
{
    OneDisk disk(GetParam(), {12});
    std::vector<uint8_t> buffer(8 * 512);
    // The result is 0 although seven of the eight sectors were read: it means that not everything
    // arrived, not that the buffer is unchanged.
    EXPECT_EQ(ReadSectors(*disk.access, VolumeItem(10, 8), buffer.data()), 0);
    for (std::size_t i = 0; i < 8; ++i) {
        // The request starts at sector 10, so the bad sector 12 is at index 2.
        if (i == 2)
            EXPECT_EQ(Span(buffer, i), std::vector<uint8_t>(512, 0xE5));
        else
            EXPECT_EQ(Span(buffer, i), disk.sector(10 + i)) << i;
    }
}

TEST_P(BothBackEnds, OneUnreadableSectorLeavesTheBufferUntouched)
{
    OneDisk disk(GetParam(), {12});
    std::vector<uint8_t> buffer(512, 0x5A);
    EXPECT_EQ(ReadSectors(*disk.access, VolumeItem(12, 1), buffer.data()), 0);
    // Unlike the longer read above, a request for one sector gets no 0xE5 fill, so a caller cannot
    // rely on that pattern to spot a failure.
    EXPECT_EQ(buffer, std::vector<uint8_t>(512, 0x5A));
}

TEST(BiosTransfer, AFailedTrackLandsInPlaceAndTheNextTrackIsNotRead)
{
    // Three whole tracks from relative sector 63; sector 130 of the second
    // track is bad.
    OneDisk disk(Backend::Bios, {130});
    std::vector<uint8_t> buffer(3 * 63 * 512, 0x77);
    // The tracks are sectors 63 to 125, 126 to 188 and 189 to 251. The bad sector 130 is in the
    // second, at index 67 of the buffer.
    EXPECT_EQ(ReadSectors(*disk.access, VolumeItem(63, 189), buffer.data()), 0);
    for (std::size_t i = 0; i < 126; ++i) {
        if (63 + i == 130)
            EXPECT_EQ(Span(buffer, i), std::vector<uint8_t>(512, 0xE5));
        else
            EXPECT_EQ(Span(buffer, i), disk.sector(63 + i)) << i;
    }
    // The third track keeps the old pattern instead of 0xE5, because the transfer stops after the
    // track that failed.
    for (std::size_t i = 126; i < 189; ++i) EXPECT_EQ(Span(buffer, i), std::vector<uint8_t>(512, 0x77)) << i;
    for (auto [lba, count] : disk.reads()) EXPECT_LT(lba, 189u) << "the third track was read";
}

TEST_P(BothBackEnds, WritesLandAndAFailedWriteReportsZero)
{
    OneDisk disk(GetParam(), {300});
    std::vector<uint8_t> data(3 * 512, 0xAB);
    EXPECT_EQ(WriteSectors(*disk.access, VolumeItem(200, 3), data.data()), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(disk.sector(200 + i), std::vector<uint8_t>(512, 0xAB));
    // A run over a bad sector: the others are written one at a time, the result is 0.
    EXPECT_EQ(WriteSectors(*disk.access, VolumeItem(299, 3), data.data()), 0);
    EXPECT_EQ(disk.sector(299), std::vector<uint8_t>(512, 0xAB));
    // The bad sector keeps its stamp, while its neighbours on both sides are written.
    EXPECT_NE(disk.sector(300), std::vector<uint8_t>(512, 0xAB));
    EXPECT_EQ(disk.sector(301), std::vector<uint8_t>(512, 0xAB));
}

TEST_P(BothBackEnds, ItemDirectUsesTheStoredAddressAndNotRelativeSector)
{
    OneDisk disk(GetParam());
    // A partition whose sector 0 is at cylinder 1, head 0, sector 1.
    DiskItem item;
    item.drive = 0x80;
    item.cylinder = 1;
    item.sector = 1;
    item.sectorCount = 1;
    // Cylinder 1, head 0, sector 1 and sector number 16,065 are the same place. Both forms are
    // filled in and must agree, as the item is used on either back-end.
    item.baseLba = 255 * 63;
    // A decoy: were it added to the address, sector 16,164 would come back instead.
    item.relativeSector = 99;
    item.kind = BootRecord;
    std::vector<uint8_t> buffer(512);
    // Success is any value other than 0 here, while ReadSectors is checked for exactly 1.
    EXPECT_NE(ReadItemDirect(*disk.access, item, buffer.data()), 0);
    EXPECT_EQ(buffer, disk.sector(255 * 63));
    std::vector<uint8_t> data(512, 0xCD);
    EXPECT_NE(WriteItemDirect(*disk.access, item, data.data()), 0);
    EXPECT_EQ(disk.sector(255 * 63), data);
}

TEST_P(BothBackEnds, NothingIsMovedPastTheEndOfTheDrive)
{
    OneDisk disk(GetParam());
    uint32_t last = 3 * 255 * 63 - 1;
    std::vector<uint8_t> data(2 * 512, 0xEE);
    // A run over the end fails as a whole; the fall-back then moves the one
    // sector that lies inside the drive, and the result stays 0.
    EXPECT_EQ(WriteSectors(*disk.access, VolumeItem(last, 2), data.data()), 0);
    EXPECT_EQ(disk.sector(last), std::vector<uint8_t>(512, 0xEE));
    // The backing bytes must not have grown to make room for the sector past the end.
    EXPECT_EQ(disk.drive.bytes->size(), std::size_t(3 * 255 * 63) * 512);
    DiskItem past = VolumeItem(last + 1, 1);
    EXPECT_EQ(WriteSectors(*disk.access, past, data.data()), 0);
    EXPECT_EQ(ReadSectors(*disk.access, past, data.data()), 0);
}

// ---- the floppy reopen of the device back-end -------------------------

// A floppy whose handle gives nothing (a changed disk) is opened afresh.
TEST(DeviceTransfer, AFloppyThatGaveNothingIsReadAgainOnAFreshHandle)
{
    // Shared, so that every handle the opener makes shows the same contents.
    auto bytes = std::make_shared<std::vector<uint8_t>>(2880 * 512);
    test::StampSectors(*bytes);
    int opens = 0;
    DriveConfig c;
    c.floppy = true;
    // The lambda holds references to opens and bytes, so both are declared before access and
    // outlive it.
    c.opener = [&]() -> std::unique_ptr<BlockDevice> {
        ++opens;
        return std::make_unique<SharedDevice>(bytes);
    };
    DriveTable table;
    table.floppies.push_back(c);
    ui::MemoryPort port;
    DiskAccess access(port.port(), table);
    InitialiseDiskAccess(access);
    // The first handle is a device that returns no bytes at all.
    struct Empty : MemoryDevice {
        // The size is that of the real floppy; only the reads give nothing.
        Empty() : MemoryDevice(std::vector<uint8_t>(2880 * 512)) {}
        uint64_t read(uint64_t, uint32_t, uint8_t*) override { return 0; }
    };
    // Slot 0 belongs to the first floppy, while hard disks start at 0x80. The handle is put in
    // after InitialiseDiskAccess so that the read meets it first.
    access.DriveHandleTable[0] = std::make_unique<Empty>();
    DiskItem item;
    item.drive = 0;
    item.relativeSector = 5;
    item.sectorCount = 2;
    std::vector<uint8_t> buffer(1024);
    // The second attempt decides the result, so the caller does not notice the empty first one.
    EXPECT_EQ(ReadSectors(access, item, buffer.data()), 1);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 512),
              std::vector<uint8_t>(bytes->begin() + 5 * 512, bytes->begin() + 6 * 512));
    // The count also covers InitialiseDiskAccess, so setting up must not have opened the floppy by
    // itself.
    EXPECT_EQ(opens, 1) << "reopened once, through the drive's own opener";
}

TEST(DeviceTransfer, AFloppyThatCannotBeReopenedFails)
{
    DriveConfig c;
    c.floppy = true;
    // Stands for a drive that cannot be opened at all, at setup or later.
    c.opener = []() -> std::unique_ptr<BlockDevice> { return nullptr; };
    DriveTable table;
    table.floppies.push_back(c);
    ui::MemoryPort port;
    DiskAccess access(port.port(), table);
    InitialiseDiskAccess(access);
    DiskItem item;
    item.sectorCount = 1;
    std::vector<uint8_t> buffer(512, 1);
    EXPECT_EQ(ReadSectors(access, item, buffer.data()), 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(512, 1));
    // After the failed reopening the slot is empty, so no dead handle is left behind for the next
    // transfer.
    EXPECT_EQ(access.DriveHandleTable[0], nullptr);
}

}  // namespace
}  // namespace quarnel
