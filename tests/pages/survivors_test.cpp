// The root directory page lists what its entries hold, dot names included;
// Write Changes writes a floppy's critical sector again on a fresh handle
// after the first handle refused it.
#include "page_rig.h"

namespace quarnel::pagetest {
namespace {

using imaging::FatFormat;
using imaging::FatVolume;

DriveTable FloppyTable(const FatVolume& v)
{
    DriveTable t;
    t.floppies.push_back(testkit::ImageDrive(imaging::SectorImage::fromBytes(v.bytes()), true, "fd.img"));
    return t;
}

// A fixed root has no "." or ".." of its own; entries with those names
// (directory attribute and all) are damage the page shows as it is.
TEST(PagesRootDirectory, DotNamedEntriesAreListed)
{
    FatVolume v(FatFormat::Floppy1440());
    v.mkdir("ONE").mkdir("TWO").file("C.TXT", "c");
    v.poke(v.entryOffset("ONE"), {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '});
    v.poke(v.entryOffset("TWO"), {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '});
    Rig rig(FloppyTable(v));
    VolumeItems items(v, BootItem(0));
    rig.select(items.root);
    EXPECT_TRUE(rig.texts().empty());
    ASSERT_EQ(rig.rows(), 3);
    EXPECT_EQ(rig.cell(0, 0), ".       .   ");
    EXPECT_EQ(rig.cell(0, 3), "D");
    EXPECT_EQ(rig.cell(1, 0), "..      .   ");
    EXPECT_EQ(rig.cell(1, 3), "D");
    EXPECT_EQ(rig.cell(2, 0), "C       .TXT");
}

// The floppy's first handle refuses every write (a disk changed in the
// drive); the drive is opened afresh and the sector written through it.
TEST(PagesWriteChanges, CriticalSectorOfAFloppyIsWrittenAgainOnAFreshHandle)
{
    FatVolume v(FatFormat::Floppy1440());
    auto image = imaging::SectorImage::fromBytes(v.bytes());
    DriveTable t;
    t.floppies.push_back(testkit::ImageDrive(image, true, "fd.img"));
    Rig rig(std::move(t));
    rig.modes(true, false);
    rig.select(BootItem(0));
    ASSERT_EQ(rig.pages().PageMode, PageSector);
    EditRowCommand(rig.p(), 0, [](std::array<uint8_t, 16>& bytes) {
        bytes[3] = 0x5A;
        return true;
    });
    // Open for writing, but sector 0 takes no write: the disk is not there.
    rig.program->disk.DriveHandleTable[0] = std::make_unique<BadSectorDevice>(
        std::make_unique<MemoryDevice>(std::vector<uint8_t>(2880 * 512)), BadSectorSet{0});
    rig.messages.answers.push_back(ui::Answer::Yes);
    WriteChanges(rig.p());
    EXPECT_EQ(rig.texts().back(), "Changes written successfully!");
    EXPECT_EQ(image->readBytes(0, 1)[3], 0x5A);
}

}  // namespace
}  // namespace quarnel::pagetest
