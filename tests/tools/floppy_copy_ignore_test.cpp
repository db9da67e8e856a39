// The floppy copy's Ignore on a failed track write: the track is written
// one sector at a time, unchecked, and the copy goes on with the next track;
// with Verify Write the track is still read back and compared.
#include <gtest/gtest.h>

#include "tools/floppy_copy_dialog.h"
#include "tool_fixture.h"

namespace quarnel {
namespace {

using namespace copy_ids;
using test::Disk;
using test::Slot;
using ui::Answer;
using Change = ui::MemoryToolDialog::Change;

constexpr uint32_t kTrack = 18;
constexpr uint32_t kSectors = 2880;
constexpr uint8_t kTargetFill = 0xF6;

uint64_t TrackLba(uint32_t cyl, uint32_t head) { return (uint64_t(cyl) * 2 + head) * kTrack; }

// A stamped 1.44 MB source (18 sectors a track, 2 heads) and a target of
// 0xF6 bytes, put into the one floppy drive in turn.
class FloppyCopyIgnore : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        test::Stamp(source->bytes);
        test::Put16(source->bytes, 24, 18);
        test::Put16(source->bytes, 26, 2);
        test::Put16(source->bytes, 19, kSectors);
    }
    void copy(bool verify, std::vector<Answer> answers)
    {
        slot->inserted = source;
        DriveTable table;
        table.floppies.push_back(test::SlotDrive(slot, true));
        // One program at a time: the BIOS library holds one drive table.
        prog.reset();
        prog = std::make_unique<test::ToolProgram>(std::move(table), GetParam());
        prog->dialog.onChange = [this](const ui::MemoryToolDialog::Event& e) {
            if (e.change == Change::TargetDisk) slot->inserted = target;
        };
        CopyDialogOpen(*prog->program, prog->dialog);
        prog->dialog.setChecked(kVerify, verify);
        prog->port.messages.answers.assign(answers.begin(), answers.end());
        CopyClicked(*prog->program, prog->dialog);
        CopyWait(*prog->program);
    }
    const CopyState& state() { return prog->program->tools.copy; }
    std::vector<std::string> texts() { return prog->texts(); }
    // The sectors of the target that differ from the source's, in order.
    std::vector<uint64_t> differing() const
    {
        std::vector<uint64_t> out;
        for (uint64_t s = 0; s < kSectors; ++s)
            if (target->sector(s) != source->sector(s)) out.push_back(s);
        return out;
    }
    // The writes the target was asked for at lba (lba, count).
    std::vector<std::pair<uint64_t, uint32_t>> writesFrom(uint64_t first, uint64_t last) const
    {
        std::vector<std::pair<uint64_t, uint32_t>> out;
        for (const auto& t : target->log)
            if (t.write && t.lba >= first && t.lba <= last) out.emplace_back(t.lba, t.count);
        return out;
    }

    std::shared_ptr<Slot> slot = std::make_shared<Slot>();
    std::shared_ptr<Disk> source = std::make_shared<Disk>(kSectors);
    std::shared_ptr<Disk> target = std::make_shared<Disk>(kSectors, kTargetFill);
    std::unique_ptr<test::ToolProgram> prog;
};

// Tracks that take no write at all, the first, one between and the last:
// each Ignore leaves its track as it was and the copy goes on.
TEST_P(FloppyCopyIgnore, WholeTracksThatTakeNoWriteStayAsTheyWereAndTheRestIsCopied)
{
    const uint64_t bad[] = {TrackLba(0, 0), TrackLba(5, 1), TrackLba(79, 1)};
    for (uint64_t t : bad)
        for (uint64_t s = t; s < t + kTrack; ++s) target->failWrite.insert(s);
    copy(false, {Answer::Ignore, Answer::Ignore, Answer::Ignore, Answer::No});
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "Insert the target disk in drive and press OK", "Disk failure during write operation!!",
                           "Disk failure during write operation!!", "Disk failure during write operation!!",
                           "Copy over!  Write to another disk?"}));
    std::vector<uint64_t> expected;
    for (uint64_t t : bad)
        for (uint64_t s = t; s < t + kTrack; ++s) expected.push_back(s);
    EXPECT_EQ(differing(), expected);
    for (uint64_t t : bad)
        EXPECT_EQ(target->sector(t + 9), std::vector<uint8_t>(512, kTargetFill)) << t;
    // No track step failed: the copy counts as complete.
    EXPECT_FALSE(state().failed);
    EXPECT_EQ(state().targetsWritten, 1u);
    if (GetParam() == Backend::Device) {
        // The track once whole, then sector by sector; the next track whole.
        std::vector<std::pair<uint64_t, uint32_t>> want = {{TrackLba(5, 1), kTrack}};
        for (uint32_t i = 0; i < kTrack; ++i) want.emplace_back(TrackLba(5, 1) + i, 1);
        want.emplace_back(TrackLba(6, 0), kTrack);
        EXPECT_EQ(writesFrom(TrackLba(5, 1), TrackLba(6, 0)), want);
    }
}

// One sector of a track takes no write: Ignore writes the track's other 17
// sectors, each from its own part of the image.
TEST_P(FloppyCopyIgnore, OneSectorThatTakesNoWriteIsAllThatStaysOfTheTarget)
{
    for (uint32_t bad : {0u, 7u, 17u}) {
        SCOPED_TRACE(bad);
        target = std::make_shared<Disk>(kSectors, kTargetFill);
        const uint64_t lba = TrackLba(5, 1) + bad;
        target->failWrite.insert(lba);
        copy(false, {Answer::Ignore, Answer::No});
        EXPECT_EQ(texts(), (std::vector<std::string>{"Insert the target disk in drive and press OK",
                                                     "Disk failure during write operation!!",
                                                     "Copy over!  Write to another disk?"}));
        EXPECT_EQ(differing(), std::vector<uint64_t>{lba});
        EXPECT_EQ(target->sector(lba), std::vector<uint8_t>(512, kTargetFill));
        EXPECT_FALSE(state().failed);
        EXPECT_EQ(state().targetsWritten, 1u);
    }
}

// With Verify Write the track written by Ignore is read back: the sector
// that took no write differs, "Compare failed!!", and No to the stop
// question goes on with the next track, written and verified.
TEST_P(FloppyCopyIgnore, WithVerifyTheIgnoredTrackFailsItsCompareAndNoGoesOn)
{
    const uint64_t lba = TrackLba(5, 1) + 4;
    target->failWrite.insert(lba);
    copy(true, {Answer::Ignore, Answer::No /* Stop Operation? */, Answer::No /* Copy over */});
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "Insert the target disk in drive and press OK", "Disk failure during write operation!!",
                           "Compare failed!!", "Stop Operation?", "Copy over!  Write to another disk?"}));
    EXPECT_EQ(differing(), std::vector<uint64_t>{lba});
    EXPECT_TRUE(state().failed);
    EXPECT_EQ(state().targetsWritten, 0u);
    // Every track was read back, the ignored one included.
    std::size_t readBacks = 0;
    for (const auto& t : target->log) readBacks += !t.write && t.count == kTrack;
    EXPECT_EQ(readBacks, 160u);
}

INSTANTIATE_TEST_SUITE_P(Backends, FloppyCopyIgnore, ::testing::Values(Backend::Device, Backend::Bios),
                         [](const auto& info) { return std::string(test::BackendName(info.param)); });

}  // namespace
}  // namespace quarnel
