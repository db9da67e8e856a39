// Restore Name whose long name spans two root sectors, on a floppy whose
// writes fail at one of them: the message names the sector written before
// the failing one and the one left after it, and the disk is as it says.
#include <gtest/gtest.h>

#include <set>

#include "imaging/imaging.h"
#include "pages/pages.h"
#include "tool_fixture.h"
#include "tools/restore_name.h"
#include "tools/undelete.h"
#include "ui/text_prompt.h"

namespace quarnel {
namespace {

using imaging::FatFormat;
using imaging::FatVolume;

TEST(RestoreNameWriteFailure, TheMessageNamesTheSectorsWrittenAndNot)
{
    FatVolume v(FatFormat::Floppy1440());
    // 14 entries, then three slots (two in the first root sector, one in
    // the second) and the short entry, in the second.
    for (int i = 0; i < 14; ++i) v.file("F" + std::to_string(i) + ".TXT", "x");
    const std::string path = "A rather long file name.txt";
    v.fileOfSize(path, 3000).remove(path);
    const uint64_t entry = v.entryOffset(path);
    const uint64_t first = v.rootStart(), second = first + 1;
    ASSERT_EQ(entry / 512, second);
    struct Case {
        const char* name;
        uint64_t bad;
        std::string text;
        bool firstWritten;
    } cases[] = {
        {"the entry's sector", second,
         "Directory sector " + std::to_string(first) + " was written; directory sector " + std::to_string(second) +
             " cannot be written successfully!",
         true},
        {"the first slots' sector", first,
         "Directory sector " + std::to_string(first) + " cannot be written successfully!  Directory sector " +
             std::to_string(second) + " was not written.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto slot = std::make_shared<test::Slot>();
        slot->inserted = std::make_shared<test::Disk>(v.bytes().size() / 512);
        slot->inserted->bytes = v.bytes();
        DriveTable table;
        table.floppies.push_back(test::SlotDrive(slot, true));
        test::ToolProgram tp(std::move(table), Backend::Device);
        Program& program = *tp.program;
        DiskItem shown = *tp.port.tree.itemData(test::FindTreeItem(program, tp.port.tree, {"Floppy Disk 1", "Root Directory"}));
        SelectionChanged(program, &shown);
        ASSERT_EQ(program.pages.PageMode, PageDirectory);
        int row = -1;
        for (std::size_t i = 0; i < program.pages.DirectoryRows.size(); ++i)
            if (static_cast<uint8_t>(program.pages.DirectoryRows[i].name[0]) == 0xE5) row = int(i);
        ASSERT_GE(row, 0);
        tp.port.list.selectRow(row);
        ASSERT_TRUE(Undelete(program));
        slot->inserted->failWrite = {c.bad};
        const std::vector<uint8_t> before = slot->inserted->bytes;
        tp.port.messages.shown.clear();
        tp.port.messages.answers = {ui::Answer::Yes};
        ui::ScriptedTextPrompt prompt;
        EXPECT_FALSE(RestoreName(program, prompt));
        ASSERT_EQ(tp.texts().size(), 2u);  // the question, then the failure
        EXPECT_EQ(tp.texts()[1], c.text);
        const std::vector<uint8_t>& after = slot->inserted->bytes;
        EXPECT_EQ(after[entry - 96] != before[entry - 96], c.firstWritten);  // a slot in the first sector
        EXPECT_EQ(after[entry], before[entry]);                               // the entry itself
    }
}

}  // namespace
}  // namespace quarnel
