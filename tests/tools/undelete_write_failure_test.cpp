// FAT Undelete on a floppy whose writes fail at one FAT copy's sectors
// (reads still pass): one message says which copy was written and which
// was not, and the copies on the disk are as it says.
#include <gtest/gtest.h>

#include <set>

#include "imaging/imaging.h"
#include "pages/pages.h"
#include "tools/undelete.h"
#include "tool_fixture.h"
#include "tree/fat.h"

namespace quarnel {
namespace {

using imaging::FatFormat;
using imaging::FatVolume;

// Each case runs the same undelete on a fresh copy of one floppy image, with a different set of
// sectors refusing writes. It then checks the result twice: the exact message text, and the file's
// entry in each FAT copy as read back from the disk's bytes.
TEST(UndeleteWriteFailure, TheMessageNamesTheCopyWrittenAndTheOneNot)
{
    FatVolume v(FatFormat::Floppy1440());
    v.file("GONE.TXT", "bye");
    v.remove("GONE.TXT");
    // Asked for after the removal; this is the cluster whose FAT entry is read back at the end of
    // each case.
    const uint32_t s = v.firstCluster("GONE.TXT");
    const uint32_t perFat = v.sectorsPerFat();
    const uint64_t fat1 = v.format().reservedSectors, fat2 = fat1 + perFat;
    // The expected texts below spell out "9 sectors", so another geometry must stop the test here.
    ASSERT_EQ(perFat, 9u);
    auto all = [&](uint64_t from) {
        std::set<uint64_t> out;
        for (uint64_t k = 0; k < perFat; ++k) out.insert(from + k);
        return out;
    };
    // Sector numbers in failWrite count from the start of the disk. The two flags say whether the
    // file's entry must read as end of chain in that copy, which can hold even when the message
    // reports a failure: a bad sector at fat1 + 5 leaves the chain's own sector written.
    struct Case {
        const char* name;
        std::set<uint64_t> failWrite;
        std::string text;
        bool fat1Chained, fat2Chained;
    } cases[] = {
        {"the sector of FAT 2 that holds the chain", {fat2},
         "FAT 1 was written; FAT 2 cannot be written successfully!  Of its 9 sectors written, sector " +
             std::to_string(fat2) + " of Floppy Disk 1 could not be written; the others were.",
         true, false},
        {"every sector of FAT 2", all(fat2),
         "FAT 1 was written; FAT 2 cannot be written successfully!", true, false},
        {"a sector of FAT 1 past the chain", {fat1 + 5},
         "FAT 1 cannot be written successfully!  Of its 9 sectors written, sector " + std::to_string(fat1 + 5) +
             " of Floppy Disk 1 could not be written; the others were.  FAT 2 was written.",
         true, true},
        {"the chain's sector of both", {fat1, fat2},
         "FAT 1 cannot be written successfully!  Of its 9 sectors written, sector " + std::to_string(fat1) +
             " of Floppy Disk 1 could not be written; the others were.  FAT 2 cannot be written successfully!  Of "
             "its 9 sectors written, sector " + std::to_string(fat2) + " of Floppy Disk 1 could not be written; the "
             "others were.",
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new disk per case keeps one case's writes and failing sectors out of the next.
        auto slot = std::make_shared<test::Slot>();
        slot->inserted = std::make_shared<test::Disk>(v.bytes().size() / 512);
        slot->inserted->bytes = v.bytes();
        slot->inserted->failWrite = c.failWrite;
        DriveTable table;
        table.floppies.push_back(test::SlotDrive(slot, true));
        test::ToolProgram tp(std::move(table), Backend::Device);
        Program& program = *tp.program;
        ui::TreeItem root = test::FindTreeItem(program, tp.port.tree, {"Floppy Disk 1", "Root Directory"});
        DiskItem shown = *tp.port.tree.itemData(root);
        // Fills the directory rows searched below, so it has to come before the search.
        SelectionChanged(program, &shown);
        ASSERT_EQ(program.pages.PageMode, PageDirectory);
        int row = -1;
        for (std::size_t i = 0; i < program.pages.DirectoryRows.size(); ++i)
            if (static_cast<uint8_t>(program.pages.DirectoryRows[i].name[0]) == 0xE5) row = int(i);
        ASSERT_GE(row, 0);
        tp.port.list.selectRow(row);
        // Drops anything shown while the directory was opened, since the comparison below expects
        // exactly one message.
        tp.port.messages.shown.clear();
        // One failed sector is enough for false, even where both copies got the chain.
        EXPECT_FALSE(Undelete(program));
        EXPECT_EQ(tp.texts(), std::vector<std::string>{c.text});
        // The chain lies in each copy's first sector: there as the message says.
        auto entry = [&](uint64_t fatStart) {
            std::vector<uint8_t> f(slot->inserted->bytes.begin() + long(fatStart * 512),
                                   slot->inserted->bytes.begin() + long((fatStart + perFat) * 512));
            return static_cast<uint32_t>(GetFatEntry(s, kFat12, FatBytes(f.data(), f.size())));
        };
        // "bye" fits in one cluster, so a restored chain is a single end-of-chain entry, which
        // GetFatEntry gives as -1.
        EXPECT_EQ(entry(fat1) == uint32_t(-1), c.fat1Chained);
        EXPECT_EQ(entry(fat2) == uint32_t(-1), c.fat2Chained);
    }
}

}  // namespace
}  // namespace quarnel
