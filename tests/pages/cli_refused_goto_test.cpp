// quarnel-cli edit after a Go to or Next that did not take place: the page
// left open is not the sector asked for, so nothing is edited or written.
#include "page_rig.h"
#include "support/run_cli.h"

namespace quarnel::pagetest {
namespace {

using imaging::FatFormat;
using imaging::FatVolume;

TEST(EditCli, ARefusedGotoOrNextEditsAndWritesNothing)
{
    TempDir dir;
    const std::string floppy = dir.file("fd.img"), disk = dir.file("hd.img");
    FatVolume fv(FatFormat::Floppy1440());
    fv.file("README.TXT", "hello\r\n");
    FatVolume hv(FatFormat::Fat16(20000));
    hv.file("README.TXT", "hello\r\n");
    imaging::DiskBuilder hd(20063 + 100);
    hd.primary(0x06, 63, 20000, hv);
    const std::optional<Failure> floppyWritten = imaging::WriteFileAtomically(floppy, fv.bytes());
    ASSERT_FALSE(floppyWritten) << floppyWritten->message;
    const std::optional<Failure> diskWritten = imaging::WriteFileAtomically(disk, hd.bytes());
    ASSERT_FALSE(diskWritten) << diskWritten->message;
    const Bytes floppyBefore = ReadFile(floppy), diskBefore = ReadFile(disk);
    const std::string fat2First = std::to_string(fv.fatStart(1));
    const std::string hdFat1First = std::to_string(hv.fatStart(0));

    struct Case {
        std::vector<std::string> place;  // PATH and the steps to the page
        std::string refusal;             // the core's message, on standard error
    } cases[] = {
        {{"fd1/FAT 1", "--mode", "raw", "--goto", "5000"},
         "Quarnel: Going to sector cannot exceed the maximum of 2879 Sectors"},
        {{"fd1/FAT 2", "--mode", "raw", "--goto", "3"},
         "Quarnel: Sector number is below the current selected item of " + fat2First},
        {{"fd1/FAT 1", "--mode", "sector", "--goto", "5"},
         "Quarnel: This feature works only in the Raw Sector Dump mode!"},
        {{"fd1/FAT 1", "--mode", "raw", "--goto", "2879", "--next", "1"}, "not available after 0 of 1 steps"},
        {{"fd1/FAT 1", "--mode", "sector", "--next", "9"}, "not available after 8 of 9 steps"},
        // The volume's own item: its boot record is the page left open.
        {{"hd1/#1", "--mode", "raw", "--goto", "999999"},
         "Quarnel: You cannot goto a sector from this level.  Choose a child item and try"},
        {{"hd1/#1/FAT 1", "--mode", "raw", "--goto", "20000"},
         "Quarnel: Going to sector cannot exceed the maximum of 19999 Sectors"},
        {{"hd1/#1/FAT 1", "--mode", "raw", "--goto", "0"},
         "Quarnel: Sector number is below the current selected item of " + hdFat1First},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--yes", "--floppy", floppy, "--disk", disk, "edit"};
        args.insert(args.end(), c.place.begin(), c.place.end());
        for (const char* a : {"--row", "0", "--bytes", "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41", "--write"})
            args.push_back(a);
        std::string line;
        for (const auto& a : c.place) line += a + " ";
        SCOPED_TRACE(line);
        test::CliResult run = test::RunCli(args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nothing was edited or written"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Changes floppyWritten successfully!"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");  // no edited row is shown
        EXPECT_TRUE(ReadFile(floppy) == floppyBefore);
        EXPECT_TRUE(ReadFile(disk) == diskBefore);
    }

    // The same edit where the Go to is accepted reaches the sector asked for.
    test::CliResult done = test::RunCli({"--yes", "--floppy", floppy, "edit", "fd1/FAT 1", "--mode", "raw", "--goto",
                                         "2000", "--row", "0", "--bytes",
                                         "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41", "--write"});
    EXPECT_EQ(done.status, 0) << done.err;
    Bytes expected = floppyBefore;
    std::fill_n(expected.begin() + 2000 * 512, 16, uint8_t(0x41));
    EXPECT_TRUE(ReadFile(floppy) == expected);
}

// The core's Go to, Previous and Next say whether the page moved; a refused
// one leaves the page shown and its edits as they were, asking nothing.
TEST(PagesGoto, ARefusedGotoOrStepReportsItAndKeepsThePageAndItsEdits)
{
    FatVolume v(FatFormat::Floppy1440());
    DriveTable t;
    t.floppies.push_back(testkit::ImageDrive(imaging::SectorImage::fromBytes(v.bytes()), true));
    Rig rig(std::move(t));
    VolumeItems items(v, BootItem(0));
    const DiskItem fat2 = items.fats.at(1);
    rig.modes(false, true);
    rig.select(fat2);
    ASSERT_TRUE(rig.pages().PageMode == PageSector || rig.pages().PageMode == PageRawSector);
    std::array<uint8_t, 16> row{};
    row.fill(0x41);
    EditRowCommand(rig.p(), 0, [&](std::array<uint8_t, 16>& bytes) {
        bytes = row;
        return true;
    });
    ASSERT_TRUE(PageHasChanges(rig.p()));

    const struct {
        uint32_t target;
        const char* says;
    } refusals[] = {
        {2880, "Going to sector cannot exceed the maximum of 2879 Sectors"},
        {0xFFFFFFFFu, "Going to sector cannot exceed the maximum of 2879 Sectors"},
        {fat2.relativeSector - 1, "Sector number is below the current selected item of 10"},
    };
    for (const auto& r : refusals) {
        rig.messages.shown.clear();
        EXPECT_FALSE(GotoSectorCommand(rig.p(), [&](uint32_t) { return std::optional<uint32_t>(r.target); }))
            << r.target;
        EXPECT_EQ(rig.texts(), std::vector<std::string>{r.says});
        EXPECT_EQ(rig.pages().PageIndex, 0u);
        EXPECT_EQ(ChangedByteCount(rig.p()), 16u);
    }
    // Cancel in the dialog, and Previous on the first sector: no move either.
    EXPECT_FALSE(GotoSectorCommand(rig.p(), [](uint32_t) { return std::optional<uint32_t>(); }));
    EXPECT_FALSE(PreviousPage(rig.p()));
    EXPECT_EQ(ChangedByteCount(rig.p()), 16u);

    // A Go to whose leave question is cancelled does not move either.
    rig.messages.shown.clear();
    rig.messages.answers = {ui::Answer::Cancel};
    EXPECT_FALSE(GotoSectorCommand(rig.p(), [](uint32_t) { return std::optional<uint32_t>(100); }));
    EXPECT_EQ(rig.pages().PageIndex, 0u);
    EXPECT_EQ(ChangedByteCount(rig.p()), 16u);

    // Discarded, the Go to takes place and says so; Next and Previous too.
    rig.messages.answers = {ui::Answer::No};
    EXPECT_TRUE(GotoSectorCommand(rig.p(), [](uint32_t) { return std::optional<uint32_t>(2878); }));
    EXPECT_EQ(rig.pages().PageIndex, 2878u - fat2.relativeSector);
    EXPECT_TRUE(NextPage(rig.p()));
    EXPECT_FALSE(NextPage(rig.p()));  // 2879 is the last sector
    EXPECT_TRUE(PreviousPage(rig.p()));
    EXPECT_EQ(rig.status.info(), "Current Sector Number: 2878");
}

}  // namespace
}  // namespace quarnel::pagetest
