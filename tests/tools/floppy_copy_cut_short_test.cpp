// A target image cut short (truncated) by another program while the copy
// writes it: the tracks past its new end fail, with the reason under the
// failure box, and the file is not grown again by them.
#include <gtest/gtest.h>

#include <filesystem>

#include "tools/floppy_copy_dialog.h"
#include "tool_fixture.h"

namespace quarnel {
namespace {

using namespace copy_ids;
using ui::Answer;
using Change = ui::MemoryToolDialog::Change;

TEST(FloppyCopyCutShort, TracksPastTheNewEndFailWithTheReasonAndTheFileKeepsItsSize)
{
    auto slot = std::make_shared<test::Slot>();
    auto source = std::make_shared<test::Disk>(2880);
    test::Stamp(source->bytes);
    test::Put16(source->bytes, 24, 18);
    test::Put16(source->bytes, 26, 2);
    test::Put16(source->bytes, 19, 2880);
    slot->inserted = source;
    test::TempDir dir;
    const std::string target = dir.file("target.img");
    test::WriteFile(target, std::vector<uint8_t>(2880 * 512, 0xF6));  // a fresh floppy of the same size

    DriveTable table;
    table.floppies.push_back(test::SlotDrive(slot, true));
    test::ToolProgram prog(std::move(table), Backend::Device);
    CopyDialogOpen(*prog.program, prog.dialog);
    prog.dialog.targets = {target};
    // Once cylinder 10 is written, another program cuts the image to its
    // first 5 cylinders.
    constexpr uint64_t kCut = 5 * 36 * 512;
    int phase = 0;
    prog.dialog.onChange = [&](const ui::MemoryToolDialog::Event& e) {
        if (e.change != Change::Position || e.id != kProgress) return;
        if (e.value == 1) ++phase;
        if (phase == 2 && e.value == 10) std::filesystem::resize_file(target, kCut);
    };
    // The first failure: Abort, then Yes to "Stop Operation?".
    prog.port.messages.answers = {Answer::Abort, Answer::Yes};
    CopyClicked(*prog.program, prog.dialog);
    CopyWait(*prog.program);

    EXPECT_EQ(std::filesystem::file_size(target), kCut) << "the copy grew the file again";
    const auto& shown = prog.port.messages.shown;
    auto failure = std::find_if(shown.begin(), shown.end(),
                                [](const auto& s) { return s.text == "Disk failure during write operation!!"; });
    ASSERT_NE(failure, shown.end()) << ::testing::PrintToString(prog.texts());
    EXPECT_EQ(failure->detail, "Floppy Disk 1 (" + target +
                                   "): the image file is now 92,160 bytes long (it was cut short while open): "
                                   "sectors 360 to 377 lie past its end.");
    EXPECT_EQ(prog.program->tools.copy.targetsWritten, 0u);
    // The tracks before the cut are the source's.
    const std::vector<uint8_t> after = test::ReadFile(target);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), source->bytes.begin()));
}

}  // namespace
}  // namespace quarnel
