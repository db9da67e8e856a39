// The list pane quarnel-cli prints its pages from: it holds no text of a
// data row, yet prints every row as the list pane in memory does.
#include <sstream>

#include "page_rig.h"
#include "pages/page_text.h"

namespace quarnel::pagetest {
namespace {

using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;

std::string Printed(const PageCore& program, const PrintListPane& pane, const Rig& rig, bool tsv)
{
    PageTextOptions options;
    options.tsv = tsv;
    std::ostringstream out;
    WritePageText(out, program, pane, rig.status.message(), rig.status.info(), options);
    return out.str();
}

// A 16-bit FAT of 256 sectors: 4096 rows of 16 entries.
struct Fat16Disk {
    Fat16Disk() { volume.file("A.TXT", "a"); }
    static FatFormat Format()
    {
        FatFormat f = FatFormat::Fat16(60000, 1);
        f.sectorsPerFat = 256;
        return f;
    }
    // A disk of 80000 sectors with the volume as its one partition.
    DriveTable table() const
    {
        DiskBuilder disk(80000);
        disk.primary(0x06, 63, format.totalSectors, volume);
        DriveTable t;
        t.disks.push_back(testkit::ImageDrive(disk.image(), false, "hd.img"));
        return t;
    }
    FatFormat format = Format();
    FatVolume volume{format};
};

TEST(PagesPrintPane, FatPageHoldsNoRowTextAndPrintsEveryRow)
{
    Fat16Disk fixture;
    Rig rig(fixture.table());
    PrintListPane pane;
    rig.p().port.list = &pane;
    VolumeItems items(fixture.volume, BootItem(0x80, 63));
    rig.select(items.fats[0]);

    ASSERT_EQ(pane.rowCount(), 4096);
    EXPECT_EQ(pane.heldTexts(), 0u);
    EXPECT_EQ(pane.rowCells(0), nullptr);
    EXPECT_EQ(pane.rowData(4095), 4095u * 32);  // the row's byte offset

    std::vector<std::string> lines = Lines(Printed(rig.p(), pane, rig, true));
    ASSERT_EQ(lines.size(), 4096u + 2);
    EXPECT_EQ(lines[0],
              "FAT Entry\t0000\t0001\t0002\t0003\t0004\t0005\t0006\t0007\t0008\t0009\t000A\t000B\t000C\t000D\t000E\t000F");
    // The media entry, the reserved entry, A.TXT's one cluster, then free.
    EXPECT_EQ(lines[1], "00000000\tFFF8\tFFFF\tFFFF\t0000\t0000\t0000\t0000\t0000\t0000\t0000\t0000\t0000\t0000\t0000"
                        "\t0000\t0000");
    EXPECT_EQ(lines[4096].substr(0, 9), "0000FFF0\t");
    EXPECT_EQ(lines.back(), "#status\t\tCurrent Sector Number: " + std::to_string(fixture.format.reservedSectors));
    // Printing made the texts and kept none of them.
    EXPECT_EQ(pane.heldTexts(), 0u);
}

// Rows with their own texts are the only texts the pane holds, and it gives
// them back in their place among the data rows.
TEST(PagesPrintPane, HoldsTheCellsOfTextRowsOnly)
{
    PrintListPane pane;
    pane.addColumn("A", 10);
    pane.addColumn("B", 10);
    pane.addTextRow({"one", "1"});
    pane.addDataRows({7, 9, 11});
    pane.addTextRow({"five"});
    pane.addDataRows({3});
    ASSERT_EQ(pane.rowCount(), 6);
    EXPECT_EQ(pane.heldTexts(), 3u);
    ASSERT_NE(pane.rowCells(0), nullptr);
    EXPECT_EQ(*pane.rowCells(0), (std::vector<std::string>{"one", "1"}));
    EXPECT_EQ(pane.rowCells(1), nullptr);
    EXPECT_EQ(pane.rowData(3), 11u);
    ASSERT_NE(pane.rowCells(4), nullptr);
    EXPECT_EQ(*pane.rowCells(4), (std::vector<std::string>{"five"}));
    EXPECT_EQ(pane.rowData(5), 3u);
    EXPECT_EQ(pane.rowCells(6), nullptr);
    EXPECT_EQ(pane.rowData(6), 0u);
    pane.selectRow(2);
    EXPECT_EQ(pane.selectedRows(), std::vector<int>{2});
    pane.clear();
    EXPECT_EQ(pane.rowCount(), 0);
    EXPECT_EQ(pane.heldTexts(), 0u);
    EXPECT_TRUE(pane.columns().empty());
    EXPECT_TRUE(pane.selectedRows().empty());
}

// Every kind of page, printed plain and tab-separated from both panes, gives
// the same bytes: the boot record's own texts, a FAT's data rows, the root
// directory, and a dump whose Next refreshes the rows it already has.
TEST(PagesPrintPane, PrintsWhatTheMemoryPanePrints)
{
    Fat16Disk fixture;
    fixture.volume.file("B.TXT", std::string(3000, 'b'));
    VolumeItems items(fixture.volume, BootItem(0x80, 63));
    struct Case {
        const char* name;
        const DiskItem* item;
        DisplayMode mode;
        uint32_t next;
    } cases[] = {
        {"boot record", &items.boot, DisplayMode::Own, 0},
        {"FAT 1", &items.fats[0], DisplayMode::Own, 0},
        {"root directory", &items.root, DisplayMode::Own, 0},
        {"FAT 1 dumped, Next twice", &items.fats[0], DisplayMode::Sector, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PagePlace place;
        place.mode = c.mode;
        place.next = c.next;

        Rig memory(fixture.table());
        const Result<PageOpened> inMemory = OpenPageAt(memory.p(), *c.item, place);
        ASSERT_TRUE(inMemory) << inMemory.failure().message;
        Rig printing(fixture.table());
        PrintListPane pane;
        printing.p().port.list = &pane;
        const Result<PageOpened> printed = OpenPageAt(printing.p(), *c.item, place);
        ASSERT_TRUE(printed) << printed.failure().message;

        ASSERT_GT(memory.rows(), 0);
        EXPECT_EQ(pane.rowCount(), memory.rows());
        for (bool tsv : {false, true}) {
            PageTextOptions options;
            options.tsv = tsv;
            std::ostringstream expected;
            WritePageText(expected, memory.p(), memory.list, memory.status.message(), memory.status.info(), options);
            EXPECT_EQ(Printed(printing.p(), pane, printing, tsv), expected.str()) << (tsv ? "tsv" : "plain");
        }
    }
}

}  // namespace
}  // namespace quarnel::pagetest
