// Write Changes on a dump stepped away from the first sector of an item that
// begins at its volume's sector 0 (a FAT of a volume with no reserved
// sectors): the boot record the item's own address names is never written.
// Such a volume does not fit its own layout, so the write is refused before
// anything is written, whichever sector the page shows.
#include <algorithm>

#include "page_rig.h"

namespace quarnel::pagetest {
namespace {

// Byte i of sector s is (s * 7 + i) & 0xFF: every sector differs from its
// neighbours, so a write in the wrong place shows.
imaging::Bytes Stamped(uint64_t sectors)
{
    imaging::Bytes bytes(sectors * 512);
    for (uint64_t s = 0; s < sectors; ++s)
        for (uint64_t i = 0; i < 512; ++i) bytes[s * 512 + i] = static_cast<uint8_t>(s * 7 + i);
    return bytes;
}

// The FAT 1 item of a volume with no reserved sectors: the copy starts at
// the volume's sector 0, where its boot record lies.
DiskItem FirstFatAtSectorZero(bool floppy)
{
    DiskItem fat = floppy ? BootItem(0) : BootItem(0x80, 63);
    fat.kind = floppy ? Fat12 : Fat16;
    fat.fatType = floppy ? kFat12 : kFat16;
    fat.relativeSector = 0;
    fat.sectorCount = floppy ? 9 : 40;
    fat.heads = floppy ? 2 : 255;
    fat.sectorsPerTrack = floppy ? 18 : 63;
    fat.sectorsPerCluster = floppy ? 1 : 4;
    fat.totalSectors = floppy ? 2880 : 1900;
    return fat;
}

class PagesWriteStepped : public ::testing::TestWithParam<Backend> {};
INSTANTIATE_TEST_SUITE_P(Backends, PagesWriteStepped, ::testing::Values(Backend::Device, Backend::Bios),
                         BackendName);

TEST_P(PagesWriteStepped, NextThenWriteChangesWritesTheSectorShownNotSectorZero)
{
    struct Case {
        const char* name;
        bool floppy, raw;
        uint64_t volumeStart;  // the absolute sector of the volume's sector 0
    } cases[] = {
        {"floppy, sector dump", true, false, 0},
        {"floppy, raw sector dump", true, true, 0},
        {"partition at 63, sector dump", false, false, 63},
        {"partition at 63, raw sector dump", false, true, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = imaging::SectorImage::fromBytes(Stamped(c.floppy ? 2880 : 2000));
        DriveTable t;
        (c.floppy ? t.floppies : t.disks).push_back(testkit::ImageDrive(image, c.floppy, "image"));
        Rig rig(std::move(t), GetParam());
        rig.modes(!c.raw, c.raw);
        rig.select(FirstFatAtSectorZero(c.floppy));
        ASSERT_TRUE(rig.pages().NextAllowed);
        NextPage(rig.p());
        ASSERT_EQ(rig.pages().PageIndex, 1u);

        // Row 0 of the sector shown: its first two bytes become 5A A5.
        EditRowCommand(rig.p(), 0, [](std::array<uint8_t, 16>& bytes) {
            std::array<std::string, 16> texts;
            texts[0] = "5a";
            texts[1] = "a5";
            ApplyEditTexts(texts, bytes);
            return true;
        });
        rig.messages.answers.push_back(ui::Answer::Yes);
        WriteChanges(rig.p());
        const std::string said = rig.texts().back();
        ASSERT_GE(said.size(), 16u);
        EXPECT_EQ(said.substr(said.size() - 16), "Nothing written.") << said;

        // Every sector as it was, the partition table and the boot record
        // among them.
        const imaging::Bytes after = image->bytes();
        const imaging::Bytes expected = Stamped(after.size() / 512);
        auto wrong = std::mismatch(after.begin(), after.end(), expected.begin(), expected.end());
        EXPECT_TRUE(wrong.first == after.end()) << "first wrong byte: sector " << (wrong.first - after.begin()) / 512
                                                << ", byte " << (wrong.first - after.begin()) % 512;
    }
}

}  // namespace
}  // namespace quarnel::pagetest
