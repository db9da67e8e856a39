// The floppy copy: read phase, write phases, verify, the questions, Stop,
// the close guard, refusals, and target images, on both back-ends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tools/floppy_copy_dialog.h"
#include "tool_fixture.h"

namespace quarnel {
namespace {

using namespace copy_ids;
using test::Disk;
using test::Slot;
using ui::Answer;
using Change = ui::MemoryToolDialog::Change;

// The layout is 80 cylinders of 2 heads with 18 sectors each: 80 x 2 x 18 = 2,880 sectors, in 160
// tracks. The request counts and progress values expected below follow from these numbers.
constexpr uint32_t kTrack = 18;
constexpr uint32_t kSectors = 2880;

// A stamped 1.44 MB source whose boot sector gives 18 sectors per track,
// 2 heads and 2,880 sectors.
std::shared_ptr<Disk> SourceFloppy(uint16_t spt = 18, uint16_t heads = 2, uint16_t total = 2880)
{
    // The disk holds 2,880 sectors whatever `total` says, so a test can let the boot record claim
    // more or less than the disk has.
    auto d = std::make_shared<Disk>(kSectors);
    test::Stamp(d->bytes);
    // The geometry fields go in after the stamp, so they hold whatever the stamp put at those
    // offsets. They are the FAT boot record's sectors per track (24), heads (26) and 16-bit sector
    // count (19).
    test::Put16(d->bytes, 24, spt);
    test::Put16(d->bytes, 26, heads);
    test::Put16(d->bytes, 19, total);
    return d;
}

// Both heads of a cylinder come before the next cylinder. TrackLba(3, 1) is (3 * 2 + 1) * 18 =
// 126, and the last track, TrackLba(79, 1), starts at 2,862 and ends at sector 2,879.
uint64_t TrackLba(uint32_t cyl, uint32_t head) { return (uint64_t(cyl) * 2 + head) * kTrack; }

class FloppyCopy : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        slot = std::make_shared<Slot>();
        source = SourceFloppy();
        target = std::make_shared<Disk>(kSectors, 0xF6);
        slot->inserted = source;
    }
    std::shared_ptr<Disk> pop()
    {
        auto d = nextTargets.front();
        nextTargets.erase(nextTargets.begin());
        return d;
    }
    void start(bool verify = false)
    {
        DriveTable table;
        table.floppies.push_back(test::SlotDrive(slot, true));
        // One program at a time: the BIOS library holds one drive table.
        prog.reset();
        prog = std::make_unique<test::ToolProgram>(std::move(table), GetParam());
        source->log.clear();
        // Inserting the target: the disk in the slot changes.
        prog->dialog.onChange = [this](const ui::MemoryToolDialog::Event& e) {
            if (e.change == Change::TargetDisk) slot->inserted = nextTargets.empty() ? target : pop();
            if (onChange) onChange(e);
        };
        CopyDialogOpen(*prog->program, prog->dialog);
        prog->dialog.setChecked(kVerify, verify);
    }
    void copy()
    {
        CopyClicked(*prog->program, prog->dialog);
        CopyWait(*prog->program);
    }
    Program& program() { return *prog->program; }
    ui::MemoryToolDialog& dialog() { return prog->dialog; }
    std::vector<std::string> texts() { return prog->texts(); }
    void expectIdle()
    {
        EXPECT_FALSE(CopyRunning(program()));
        EXPECT_TRUE(dialog().enabled(kCopy));
        EXPECT_TRUE(dialog().enabled(kVerify));
        EXPECT_TRUE(dialog().enabled(kDrive));
        EXPECT_FALSE(dialog().enabled(kStop));
        EXPECT_EQ(dialog().control(kProgress).position, 0);
    }

    std::shared_ptr<Slot> slot;
    std::shared_ptr<Disk> source, target;
    // Disks to insert in order, one for each target request; left empty, each request gets
    // `target`.
    std::vector<std::shared_ptr<Disk>> nextTargets;
    // A test's hook into dialog events. It is called through the handler start() installs, so
    // clearing the dialog's own onChange silences this one too.
    std::function<void(const ui::MemoryToolDialog::Event&)> onChange;
    std::unique_ptr<test::ToolProgram> prog;
};

TEST_P(FloppyCopy, OpensWithTheFloppyListAndStopDisabled)
{
    start();
    auto c = dialog().control(kDrive);
    EXPECT_EQ(c.items, std::vector<std::string>{"Floppy Disk 1"});
    EXPECT_EQ(c.selected, 0);
    EXPECT_FALSE(dialog().enabled(kStop));
    EXPECT_FALSE(dialog().checked(kVerify));
}

TEST_P(FloppyCopy, CopiesEightyCylindersWithProgressByCylinder)
{
    start();
    copy();
    EXPECT_EQ(target->bytes, source->bytes);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Insert the target disk in drive and press OK",
                                                 "Copy over!  Write to another disk?"}));
    auto c = dialog().control(kProgress);
    EXPECT_EQ(c.low, 0);
    EXPECT_EQ(c.high, 80);
    // 1..80 in the read phase, back to 0, 1..80 in the write phase, 0, and
    // 0 once more at the end.
    std::vector<int64_t> want;
    for (int phase = 0; phase < 2; ++phase) {
        for (int i = 1; i <= 80; ++i) want.push_back(i);
        want.push_back(0);
    }
    want.push_back(0);
    EXPECT_EQ(dialog().positions(kProgress), want);
    // One request per track in each phase.
    EXPECT_EQ(source->log.size(), 1u + 160u);  // the boot sector, then 160 tracks
    // The target's first sectors are read once to see what it holds, then
    // each track is written.
    ASSERT_EQ(target->log.size(), 1u + 160u);
    EXPECT_FALSE(target->log[0].write);
    EXPECT_EQ(target->log[0].lba, 0u);
    for (std::size_t i = 1; i < target->log.size(); ++i) EXPECT_EQ(target->log[i].count, kTrack);
    expectIdle();
    EXPECT_EQ(program().tools.copy.targetsWritten, 1u);
    // The question carries the question icon.
    EXPECT_EQ(prog->port.messages.shown.back().icon, ui::Icon::Question);
}

TEST_P(FloppyCopy, RunningStateHasOnlyStopEnabled)
{
    start();
    std::vector<bool> seen;
    onChange = [&](const ui::MemoryToolDialog::Event& e) {
        if (e.change == Change::Position && e.id == kProgress && e.value == 1 && seen.empty())
            seen = {dialog().enabled(kCopy), dialog().enabled(kVerify), dialog().enabled(kDrive),
                    dialog().enabled(kStop), CopyRunning(program())};
    };
    copy();
    EXPECT_EQ(seen, (std::vector<bool>{false, false, false, true, true}));
}

TEST_P(FloppyCopy, VerifyFailureAsksToStopAndNoGoesOnWithTheNextTrack)
{
    target->corruptOnRead.insert(TrackLba(3, 1) + 5);
    start(true);
    prog->port.messages.answers = {Answer::No /* Stop Operation? */, Answer::No /* Copy over */};
    copy();
    EXPECT_EQ(texts(), (std::vector<std::string>{"Insert the target disk in drive and press OK",
                                                 "Compare failed!!", "Stop Operation?",
                                                 "Copy over!  Write to another disk?"}));
    // The tracks after the failed one were written and verified.
    EXPECT_EQ(target->sector(TrackLba(4, 0)), source->sector(TrackLba(4, 0)));
    EXPECT_EQ(target->sector(TrackLba(79, 1) + 17), source->sector(TrackLba(79, 1) + 17));
    // Each track was written, then read back.
    EXPECT_EQ(target->log.size(), 1u + 320u);  // what it holds, then each track written and read back
    EXPECT_TRUE(program().tools.copy.failed);
    EXPECT_EQ(program().tools.copy.targetsWritten, 0u);
    expectIdle();
}

TEST_P(FloppyCopy, StopDuringTheReadPhaseLeavesThatTrackZeroAndNoGoesOn)
{
    start();
    onChange = [&](const ui::MemoryToolDialog::Event& e) {
        // After cylinder 0 has been read.
        if (e.change == Change::Position && e.id == kProgress && e.value == 1 && source->log.size() == 3)
            CopyStopClicked(program());
    };
    prog->port.messages.answers = {Answer::No /* Stop Operation? */, Answer::No /* Copy over */};
    copy();
    EXPECT_EQ(texts(), (std::vector<std::string>{"Stop Operation?", "Insert the target disk in drive and press OK",
                                                 "Copy over!  Write to another disk?"}));
    // Track (1, 0) was not read: its part of the image stayed zero, and so
    // it was written.
    EXPECT_EQ(target->sector(TrackLba(1, 0)), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(target->sector(TrackLba(1, 0) + 17), std::vector<uint8_t>(512, 0));
    // Answering No costs only the track at which the stop was noticed. The next one, on head 1 of
    // the same cylinder, is read as usual, and the question is not asked again.
    EXPECT_EQ(target->sector(TrackLba(1, 1)), source->sector(TrackLba(1, 1)));
    EXPECT_EQ(target->sector(TrackLba(0, 1)), source->sector(TrackLba(0, 1)));
    // The stopped track step touched no disk.
    for (const auto& t : source->log) EXPECT_NE(t.lba, TrackLba(1, 0));
    expectIdle();
}

TEST_P(FloppyCopy, YesToAnotherDiskWritesTheSameImageAgainFromZero)
{
    auto second = std::make_shared<Disk>(kSectors, 0x11);
    nextTargets = {target, second};
    start();
    prog->port.messages.answers = {Answer::Yes, Answer::No};
    copy();
    EXPECT_EQ(target->bytes, source->bytes);
    EXPECT_EQ(second->bytes, source->bytes);
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "Insert the target disk in drive and press OK", "Copy over!  Write to another disk?",
                           "Insert the target disk in drive and press OK", "Copy over!  Write to another disk?"}));
    // The source was read once.
    EXPECT_EQ(source->log.size(), 161u);
    auto p = dialog().positions(kProgress);
    // Three phases of 81 positions (1 to 80, then 0) and the closing 0 make 244. The read phase
    // fills indexes 0 to 80, the first write 81 to 161 and the second 162 to 242.
    ASSERT_EQ(p.size(), 81u * 3 + 1);
    EXPECT_EQ(p[162], 1);  // the second write phase starts from the bottom again
    EXPECT_EQ(p[242], 0);
    EXPECT_EQ(program().tools.copy.targetsWritten, 2u);
}

TEST_P(FloppyCopy, YesToStopOperationEndsTheCopy)
{
    // Sector 72 + 3 = 75 lies inside the track, so the request for the whole track at 72 runs into
    // it.
    source->failRead.insert(TrackLba(2, 0) + 3);
    start();
    prog->port.messages.answers = {Answer::Abort, Answer::Yes};
    copy();
    EXPECT_EQ(texts(), (std::vector<std::string>{"Disk failure during read operation!!", "Stop Operation?"}));
    // The copy ended in the read phase, before a target was asked for, so no disk was changed and
    // none was written.
    EXPECT_TRUE(target->log.empty());
    expectIdle();
}

TEST_P(FloppyCopy, AbortOnAReadFailureAndNoKeepsWhatTheReadLeft)
{
    source->failRead.insert(TrackLba(2, 0) + 3);
    start();
    prog->port.messages.answers = {Answer::Abort, Answer::No, Answer::No};
    copy();
    EXPECT_EQ(texts(), (std::vector<std::string>{"Disk failure during read operation!!", "Stop Operation?",
                                                 "Insert the target disk in drive and press OK",
                                                 "Copy over!  Write to another disk?"}));
    // The bad sector is the fourth of its track, yet the first is zero on the target as well: the
    // failed whole-track read left nothing in the image, and Abort does not fall back to single
    // sectors as Ignore does.
    EXPECT_EQ(target->sector(TrackLba(2, 0)), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(target->sector(TrackLba(2, 1)), source->sector(TrackLba(2, 1)));
}

TEST_P(FloppyCopy, IgnoreReadsTheTrackSectorBySector)
{
    source->failRead.insert(TrackLba(2, 0) + 3);
    start();
    prog->port.messages.answers = {Answer::Ignore, Answer::No};
    copy();
    EXPECT_EQ(texts(), (std::vector<std::string>{"Disk failure during read operation!!",
                                                 "Insert the target disk in drive and press OK",
                                                 "Copy over!  Write to another disk?"}));
    // Every sector but the unreadable one arrived.
    EXPECT_EQ(target->sector(TrackLba(2, 0) + 2), source->sector(TrackLba(2, 0) + 2));
    EXPECT_EQ(target->sector(TrackLba(2, 0) + 4), source->sector(TrackLba(2, 0) + 4));
    // The unreadable sector leaves its own part of the image at zero, and the neighbours checked
    // above land at their proper offsets.
    EXPECT_EQ(target->sector(TrackLba(2, 0) + 3), std::vector<uint8_t>(512, 0));
    // Ignoring a read error does not mark the copy as failed, although a sector is missing from
    // it.
    EXPECT_FALSE(program().tools.copy.failed);
}

TEST_P(FloppyCopy, RetryAfterStopCopyFailsTheTrackAtOnce)
{
    source->failRead.insert(TrackLba(2, 0));
    start();
    // Stop is clicked while the failure message is up, so the request is already pending when the
    // Retry answer takes effect.
    prog->port.messages.hook = [&](const std::string& text) {
        if (text == "Disk failure during read operation!!") CopyStopClicked(program());
    };
    prog->port.messages.answers = {Answer::Retry, Answer::Yes};
    copy();
    EXPECT_EQ(texts(), (std::vector<std::string>{"Disk failure during read operation!!", "Stop Operation?"}));
    // One attempt at the track, no second one after Retry.
    int attempts = 0;
    // The log holds failed requests too. A request starting at sector 72 is an attempt at this
    // track, so a real retry would raise the count to 2.
    for (const auto& t : source->log) attempts += t.lba == TrackLba(2, 0);
    EXPECT_EQ(attempts, 1);
}

TEST_P(FloppyCopy, WriteFailureRetryThenSucceeds)
{
    target->failWrite.insert(TrackLba(5, 1));
    start();
    // The fault is cleared while the message is shown, before Retry is acted on, so the second
    // attempt succeeds and the target ends up identical to the source.
    prog->port.messages.hook = [&](const std::string& text) {
        if (text == "Disk failure during write operation!!") target->failWrite.clear();
    };
    prog->port.messages.answers = {Answer::Retry, Answer::No};
    copy();
    EXPECT_EQ(texts(), (std::vector<std::string>{"Insert the target disk in drive and press OK",
                                                 "Disk failure during write operation!!",
                                                 "Copy over!  Write to another disk?"}));
    EXPECT_EQ(target->bytes, source->bytes);
}

TEST_P(FloppyCopy, CloseGuardWarnsAndStopsThenClosesOnceEnded)
{
    start();
    bool guarded = true;
    onChange = [&](const ui::MemoryToolDialog::Event& e) {
        // A close request during the copy returns false, which keeps `guarded` true. Position 40
        // is first reached in the read phase, and the Yes below ends the copy there, so the
        // request is made once.
        if (e.change == Change::Position && e.id == kProgress && e.value == 40 && guarded)
            guarded = !CopyCloseRequested(program());
    };
    prog->port.messages.answers = {Answer::Yes};  // Stop Operation?
    copy();
    EXPECT_TRUE(guarded);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Disk Copying in progress!  Press X again after it ends!!",
                                                 "Stop Operation?"}));
    // The close request also asked the copy to stop, and it did so before the write phase.
    EXPECT_TRUE(target->log.empty());
    // With the copy ended, the same call now allows the dialog to close.
    EXPECT_TRUE(CopyCloseRequested(program()));
}

// One boot record the copy must refuse, with the one message it must show. `unreadable` makes the
// read of sector 0 fail, whatever the fields say.
struct Refusal {
    const char* name;
    uint16_t spt, heads, total;
    bool unreadable;
    const char* message;
};

TEST_P(FloppyCopy, RefusalsStartNothing)
{
    // A cylinder of 18 x 2 sectors is 36, so a total of 35 falls one short of a whole one. A total
    // of 5,760 claims twice the 2,880 sectors the disk has.
    const Refusal cases[] = {
        {"zero heads", 18, 0, 2880, false, kZeroGeometry},
        {"zero sectors per track", 0, 2, 2880, false, kZeroGeometry},
        {"less than a cylinder", 18, 2, 35, false, kNoWholeCylinder},
        {"more than the disk", 18, 2, 5760, false, kBootBeyondDisk},
        {"unreadable boot sector", 18, 2, 2880, true, "Boot Record not accessible!!"},
    };
    for (const Refusal& r : cases) {
        SCOPED_TRACE(r.name);
        source = SourceFloppy(r.spt, r.heads, r.total);
        if (r.unreadable) source->failRead.insert(0);
        slot->inserted = source;
        start();
        copy();
        EXPECT_EQ(texts(), std::vector<std::string>{r.message});
        // The boot sector is the only thing requested: the refusal comes before any track is read,
        // and an unreadable boot sector is not tried again.
        EXPECT_EQ(source->log.size(), 1u);
        expectIdle();
    }
}

TEST_P(FloppyCopy, NoFloppyDriveRefusesWithAClearMessage)
{
    DriveTable table;
    prog = std::make_unique<test::ToolProgram>(std::move(table), GetParam());
    CopyDialogOpen(*prog->program, prog->dialog);
    EXPECT_EQ(dialog().itemCount(kDrive), 0);
    copy();
    EXPECT_EQ(texts(), std::vector<std::string>{kNoFloppyToCopy});
    EXPECT_FALSE(CopyRunning(program()));
}

TEST_P(FloppyCopy, TargetImagesAreCreatedAtTheSourceSizeAndTheSourceIsBackAfterwards)
{
    test::TempDir dir;
    std::string made = dir.file("new.img"), existing = dir.file("old.img");
    // The old file already has the right size but is filled with 0xAA, so a sector the copy failed
    // to overwrite would show in the comparison below.
    test::WriteFile(existing, std::vector<uint8_t>(kSectors * 512, 0xAA));
    start(true);
    // Images are chosen: the slot keeps the source.
    prog->dialog.onChange = nullptr;
    // One entry answers each target request: the first names a file that does not exist yet, the
    // second one that does.
    prog->dialog.targets = {made, existing};
    prog->port.messages.answers = {Answer::Yes, Answer::No};
    copy();
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "Insert the target disk in drive and press OK", "Copy over!  Write to another disk?",
                           "Insert the target disk in drive and press OK", "Copy over!  Write to another disk?"}));
    EXPECT_EQ(test::ReadFile(made), source->bytes);
    EXPECT_EQ(test::ReadFile(existing), source->bytes);
    // At each request the dialog is told the source's size, 2,880 * 512 = 1,474,560 bytes.
    EXPECT_EQ(prog->dialog.targetSourceBytes, (std::vector<uint64_t>{kSectors * 512, kSectors * 512}));
    // The drive is the source's again.
    EXPECT_EQ(program().disk.drives.floppies[0].path, "slot-floppy");
    // The table entry alone would not prove the drive is back, so the device behind it is read as
    // well and must deliver the source's boot sector.
    BlockDevice* dev = program().disk.deviceOf(0);
    ASSERT_NE(dev, nullptr);
    std::vector<uint8_t> first(512);
    ASSERT_EQ(dev->read(0, 1, first.data()), 512u);
    EXPECT_EQ(first, source->sector(0));
    EXPECT_EQ(program().tools.copy.targetsWritten, 2u);
}

TEST_P(FloppyCopy, ATargetImageThatCannotBeOpenedWritesNothing)
{
    test::TempDir dir;
    start();
    prog->dialog.onChange = nullptr;
    // The folder does not exist, so the image cannot be created. The failure uses the message
    // otherwise seen for an unreadable source, and the copy still goes on to ask about another
    // disk.
    prog->dialog.targets = {dir.file("no/such/folder/x.img")};
    copy();
    EXPECT_EQ(texts(), (std::vector<std::string>{"Insert the target disk in drive and press OK",
                                                 "Boot Record not accessible!!",
                                                 "Copy over!  Write to another disk?"}));
    EXPECT_EQ(program().tools.copy.targetsWritten, 0u);
    EXPECT_EQ(program().disk.drives.floppies[0].path, "slot-floppy");
}

// A target of another size or shape takes nothing: on the BIOS back-end its
// tracks would lie elsewhere than the source's, on the device back-end a
// smaller one cannot hold them. The copy asks for another disk.
TEST_P(FloppyCopy, ATargetOfAnotherSizeOrGeometryIsRefused)
{
    const bool bios = GetParam() == Backend::Bios;
    struct Case {
        const char* name;
        std::size_t sectors;
        bool image;  // chosen as an image file, else a disk changed in the drive
        const char* message;  // null: written
    };
    // A larger disk takes the tracks on the device back-end, but is named
    // in a question first; unanswered it is No, and nothing is written.
    const char* larger = "is 2.8 MiB (5,760 sectors), larger than the 1.4 MiB floppy";
    const Case cases[] = {
        {"a 720 K image", 1440, true, bios ? kTargetGeometryDiffers : kTargetTooSmall},
        {"a 720 K disk in the drive", 1440, false, bios ? kTargetGeometryDiffers : kTargetTooSmall},
        {"a 2.88 M image", 5760, true, bios ? kTargetGeometryDiffers : larger},
        {"a 2.88 M disk in the drive", 5760, false, bios ? kTargetGeometryDiffers : larger},
        {"a 1.44 M image", 2880, true, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        test::TempDir dir;
        std::string path = dir.file("target.img");
        const std::vector<uint8_t> before(k.sectors * 512, 0xF6);
        test::WriteFile(path, before);
        target = std::make_shared<Disk>(k.sectors, 0xF6);
        slot->inserted = source;
        start();
        if (k.image) {
            prog->dialog.onChange = nullptr;
            prog->dialog.targets = {path};
        }
        copy();
        const std::vector<uint8_t> after = k.image ? test::ReadFile(path) : target->bytes;
        if (k.message == larger) {
            ASSERT_EQ(texts().size(), 3u);
            EXPECT_NE(texts()[1].find(larger), std::string::npos) << texts()[1];
            EXPECT_EQ(texts()[2], "Copy over!  Write to another disk?");
            EXPECT_EQ(after, before);
            EXPECT_EQ(program().tools.copy.targetsWritten, 0u);
        } else if (k.message) {
            EXPECT_EQ(texts(), (std::vector<std::string>{"Insert the target disk in drive and press OK", k.message,
                                                         "Copy over!  Write to another disk?"}));
            EXPECT_EQ(after, before);
            EXPECT_EQ(program().tools.copy.targetsWritten, 0u);
        } else {
            EXPECT_EQ(texts(), (std::vector<std::string>{"Insert the target disk in drive and press OK",
                                                         "Copy over!  Write to another disk?"}));
            EXPECT_TRUE(std::equal(source->bytes.begin(), source->bytes.end(), after.begin()));
            EXPECT_EQ(program().tools.copy.targetsWritten, 1u);
        }
        if (!k.image && k.message) {
            EXPECT_FALSE(std::any_of(target->log.begin(), target->log.end(), [](const auto& t) { return t.write; }));
        }
        expectIdle();
    }
}

// A source drive one sector longer than its boot record's 2,880: a target
// of 2,880 sectors would take every copied track but is smaller than the
// source, and the device back-end refuses it.
TEST_P(FloppyCopy, ATargetOneSectorSmallerThanTheSourceDriveIsRefused)
{
    const bool bios = GetParam() == Backend::Bios;
    // SourceFloppy() makes disks of 2,880 sectors only, so this one of 2,881 is built by hand. The
    // boot record still says 2,880, which sets the drive's size apart from the size of the copied
    // area.
    source = std::make_shared<Disk>(kSectors + 1);
    test::Stamp(source->bytes);
    test::Put16(source->bytes, 24, 18);
    test::Put16(source->bytes, 26, 2);
    test::Put16(source->bytes, 19, 2880);
    slot->inserted = source;
    target = std::make_shared<Disk>(kSectors, 0xF6);
    start();
    copy();
    EXPECT_EQ(texts(), (std::vector<std::string>{"Insert the target disk in drive and press OK",
                                                 bios ? kTargetGeometryDiffers : kTargetTooSmall,
                                                 "Copy over!  Write to another disk?"}));
    EXPECT_EQ(target->bytes, std::vector<uint8_t>(kSectors * 512, 0xF6));
    EXPECT_EQ(program().tools.copy.targetsWritten, 0u);
}

// An image made for the copy has no format of its own: it takes the
// source's, even where its size is of no standard format (1.72 M: 82
// cylinders of 2 x 21 sectors).
TEST_P(FloppyCopy, ANewTargetImageTakesTheSourcesGeometry)
{
    // 82 x 2 x 21 = 3,444 sectors, the same number the boot record gets below, so the whole disk
    // is covered by tracks.
    source = std::make_shared<Disk>(3444);
    test::Stamp(source->bytes);
    test::Put16(source->bytes, 24, 21);
    test::Put16(source->bytes, 26, 2);
    test::Put16(source->bytes, 19, 3444);
    slot->inserted = source;
    test::TempDir dir;
    std::string made = dir.file("new.img");
    start(true);
    prog->dialog.onChange = nullptr;
    prog->dialog.targets = {made};
    copy();
    EXPECT_EQ(texts(), (std::vector<std::string>{"Insert the target disk in drive and press OK",
                                                 "Copy over!  Write to another disk?"}));
    EXPECT_EQ(test::ReadFile(made), source->bytes);
    EXPECT_EQ(program().tools.copy.targetsWritten, 1u);
}

// A drive that holds an image file takes no other disk: without a target
// image, or with the source image itself as the target, nothing is written,
// and the copy asks for another disk.
TEST_P(FloppyCopy, AnImageBackedDriveWritesOnlyOntoAnotherImage)
{
    test::TempDir dir;
    const std::string image = dir.file("source.img");
    test::WriteFile(image, source->bytes);
    struct Case {
        const char* name;
        // What the dialog answers when asked for a target; nullopt stands for choosing no image.
        std::optional<std::string> answer;
        const char* message;
    };
    const Case cases[] = {
        {"no image chosen", std::nullopt, kNoTargetImage},
        {"the source image chosen", image, kTargetIsSource},
        {"the source image by another path", dir.path.string() + "/./source.img", kTargetIsSource},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DriveTable table;
        DriveConfig floppy;
        floppy.path = image;
        floppy.floppy = true;
        table.floppies.push_back(floppy);
        prog.reset();
        prog = std::make_unique<test::ToolProgram>(std::move(table), GetParam());
        CopyDialogOpen(program(), dialog());
        dialog().targets = {k.answer};
        // Copying the source onto itself would write back the same bytes, which a comparison of
        // contents cannot reveal. The modification time, compared to the nanosecond, shows whether
        // the file was written.
        struct stat before {};
        ASSERT_EQ(::stat(image.c_str(), &before), 0);
        copy();
        EXPECT_EQ(texts(), (std::vector<std::string>{"Insert the target disk in drive and press OK", k.message,
                                                     "Copy over!  Write to another disk?"}));
        // The dialog records one entry per target request. True means that an image has to be
        // chosen, as no disk can be changed in a drive backed by a file.
        EXPECT_EQ(dialog().targetImageRequired, std::vector<bool>{true});
        EXPECT_EQ(program().tools.copy.targetsWritten, 0u);
        EXPECT_EQ(test::ReadFile(image), source->bytes);
        EXPECT_EQ(program().disk.drives.floppies[0].path, image);
        struct stat after {};
        ASSERT_EQ(::stat(image.c_str(), &after), 0);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        expectIdle();
    }
    // A drive whose disk can be changed keeps answering with the disk in it.
    start();
    copy();
    EXPECT_EQ(dialog().targetImageRequired, std::vector<bool>{false});
    EXPECT_EQ(target->bytes, source->bytes);
}

// Each test above runs once per back-end, with the back-end's name as suffix. Tests whose expected
// message depends on the back-end look at GetParam().
INSTANTIATE_TEST_SUITE_P(Backends, FloppyCopy, ::testing::Values(Backend::Device, Backend::Bios),
                         [](const auto& info) { return std::string(test::BackendName(info.param)); });

}  // namespace
}  // namespace quarnel
