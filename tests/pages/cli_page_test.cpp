// quarnel-cli page and edit, run as a user runs them: the cells they print
// are the cell texts the list pane shows.
#include <sstream>

#include "page_rig.h"
#include "pages/page_text.h"
#include "support/run_cli.h"

namespace quarnel::pagetest {
namespace {

using imaging::FatFormat;
using imaging::FatVolume;
using test::RunCli;

// DATA.BIN holds 0, 1, ... 255 over and over for 1536 bytes, so a byte's value gives its offset
// modulo 256: the one at offset 32 is 0x20. The edit test relies on this. The file fills three
// sectors, which leaves room for two Next steps.
FatVolume CliFloppy()
{
    FatVolume v(FatFormat::Floppy1440());
    imaging::Bytes data(3 * 512);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    v.file("README.TXT", "hello\r\n").file("DATA.BIN", data).file("DOCS/A long file name.txt", "text");
    return v;
}

// The tab goes before each cell but the first, so an empty cell still keeps its place: {"a", "",
// "b"} gives two tabs in a row.
std::string Joined(const std::vector<std::string>& cells)
{
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) out += (i ? "\t" : "") + cells[i];
    return out;
}

// Members are built in the order they are declared, so dir exists before path is taken from it,
// and volume is filled before the constructor's body writes it out. The check in the constructor
// is an EXPECT because ASSERT returns a value expression, which a constructor does not allow.
struct CliImage {
    CliImage() : path(dir.file("fd.img"))
    {
        const std::optional<Failure> written = imaging::WriteFileAtomically(path, volume.bytes());
        EXPECT_FALSE(written) << written->message;
    }
    FatVolume volume = CliFloppy();
    TempDir dir;
    std::string path;
};

// Every printed line against the list the core filled for the same page.
void ExpectSameAsList(const std::string& out, Rig& rig)
{
    std::vector<std::string> lines = Lines(out);
    // One header line, one line per row and one status line. The ASSERT also guards the indexing
    // below; it leaves only this helper, so the caller goes on to its next case.
    ASSERT_EQ(lines.size(), std::size_t(rig.rows()) + 2) << out;
    EXPECT_EQ(lines[0], Joined(ShownHeaders(rig.list)));
    for (int r = 0; r < rig.rows(); ++r)
        EXPECT_EQ(lines[std::size_t(r) + 1], Joined(ShownRow(rig.p(), rig.list, r))) << "row " << r;
    EXPECT_EQ(lines.back(), "#status\t" + rig.status.message() + "\t" + rig.status.info());
}

// Each case runs the command line on the image file, then opens the same file in a Rig and brings
// it to the same page by core calls. The expected text is thus computed, not spelled out here. The
// paths "fd1/FAT 1" and "fd1/#1" must both lead to item 1.
TEST(PagesCli, PagePrintsTheCellTextsTheListShows)
{
    CliImage image;
    struct Case {
        std::vector<std::string> args;
        int item;  // 0 boot record, 1 FAT 1, 2 root directory, 3 DATA.BIN
        DisplayMode mode;
        // Number of NextPage calls that match the case's --next, which is given once as two
        // arguments and once with an equals sign.
        int next;
    } cases[] = {
        {{"fd1", "--tsv"}, 0, DisplayMode::Own, 0},
        {{"fd1/FAT 1", "--tsv"}, 1, DisplayMode::Own, 0},
        {{"fd1/Root Directory", "--tsv"}, 2, DisplayMode::Own, 0},
        {{"fd1/Root Directory/DATA.BIN", "--tsv", "--next", "2"}, 3, DisplayMode::Own, 2},
        {{"fd1/#1", "--tsv", "--mode", "sector", "--next=3"}, 1, DisplayMode::Sector, 3},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--floppy", image.path, "page"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        test::CliResult result = RunCli(args);
        EXPECT_EQ(result.status, 0) << result.err;
        DriveTable t;
        t.floppies.push_back(FileDrive(image.path, true));
        Rig rig(std::move(t));
        VolumeItems items(image.volume, BootItem(0));
        DiskItem item = c.item == 0 ? items.boot : c.item == 1 ? items.fats[0] : c.item == 2 ? items.root
                                                                            : items.entry(image.volume, "DATA.BIN");
        // The mode is set first and the steps come last, since steps count from the page that the
        // selection opens.
        SetDisplayMode(rig.p(), c.mode);
        rig.select(item);
        for (int i = 0; i < c.next; ++i) NextPage(rig.p());
        ExpectSameAsList(result.out, rig);
    }
}

TEST(PagesCli, PlainPageIsAlignedAndEndsWithBothStatusPanes)
{
    CliImage image;
    test::CliResult result = RunCli({"--floppy", image.path, "page", "fd1/Root Directory"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> lines = Lines(result.out);
    // Keeps lines[1] and the index size() - 2 in range.
    ASSERT_GE(lines.size(), 5u);
    // rfind with position 0 can match only at the start of the line, so this is a prefix test that
    // ignores what follows.
    EXPECT_EQ(lines[0].rfind("MS-DOS Name   Long File Name", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("README  .TXT  ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[lines.size() - 2], "Status (first pane): ");
    // The root directory begins after the boot sector and two FATs of nine sectors: 1 + 2 * 9 =
    // 19.
    EXPECT_EQ(lines.back(), "Status (second pane): Current Sector Number: 19");
}

// Plain text drops only the padding it added: a cell's own spaces stay,
// in the last column too (a space byte in the character column of a dump).
TEST(PagesCli, PlainTextKeepsTheSpacesOfTheLastCell)
{
    // Column 0 is eight wide (the row above), then two spaces part it from
    // column 1: column 1 starts ten characters in.
    const std::string pad(9, ' ');
    // An empty last cell takes the padding before it away too, so {"A", ""} prints just "A", while
    // the two spaces that belong to "Longer  " stay.
    struct Case {
        std::vector<std::string> cells;
        std::string line;
    } cases[] = {
        {{"A", "B  "}, "A" + pad + "B  "},
        {{"A", " "}, "A" + pad + " "},
        {{"A", ""}, "A"},
        {{"", ""}, ""},
        {{"Longer  ", ""}, "Longer  "},
        {{"A", "B", ""}, "A" + pad + "B"},
    };
    for (const Case& c : cases) {
        // No drive is needed: the list is filled by hand and handed straight to WritePageText.
        DriveTable none;
        Rig rig(std::move(none));
        rig.list.addColumn("Name", 100);
        rig.list.addColumn("Value", 50);
        // The third column exists only for the case with three cells.
        if (c.cells.size() > 2) rig.list.addColumn("", 15);
        rig.list.addTextRow({"Longer  ", "x"});
        rig.list.addTextRow(c.cells);
        std::ostringstream out;
        WritePageText(out, rig.p(), rig.list, "", "", PageTextOptions());
        std::vector<std::string> lines = Lines(out.str());
        ASSERT_GE(lines.size(), 3u) << out.str();
        // lines[0] is the header and lines[1] the "Longer  " row that sets the column width, so
        // the row under test is lines[2].
        EXPECT_EQ(lines[2], c.line) << "[" << lines[2] << "]";
    }
}

// Status 2 stands for arguments that are malformed or missing, status 1 for a well-formed request
// that could not be carried out. The limits are tried at their edge: sectors run from 0 to 2879,
// so 2880 is the first refused; a nine-sector FAT allows eight steps; a 512-byte sector has rows 0
// to 31, so row 32 does not exist.
TEST(PagesCli, ExitStatusTellsFailuresAndUsageErrors)
{
    CliImage image;
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;  // part of standard error
    } cases[] = {
        {{"page", "fd1", "--mode", "raw", "--goto", "2880"}, 1,
         "Quarnel: You cannot goto a sector from this level.  Choose a child item and try"},
        {{"page", "fd1/FAT 1", "--mode", "raw", "--goto", "2880"}, 1,
         "Quarnel: Going to sector cannot exceed the maximum of 2879 Sectors"},
        {{"page", "fd1/FAT 1", "--mode", "sector", "--next", "9"}, 1, "not available after 8 of 9 steps"},
        {{"page", "fd1/FAT 1", "--goto", "12x"}, 2, "--goto wants a sector number"},
        {{"page", "fd1", "--mode", "hex"}, 2, "--mode wants own, sector or raw"},
        {{"page"}, 2, "page wants one PATH"},
        {{"page", "fd1/NOSUCH"}, 1, "quarnel-cli:"},
        {{"edit", "fd1", "--row", "0"}, 2, "edit wants --row R and --bytes"},
        {{"edit", "fd1", "--row", "0", "--bytes", "00 11"}, 2, "--bytes wants 16 values, got 2"},
        {{"edit", "fd1", "--row", "0", "--bytes", "0 1 2 3 4 5 6 7 8 9 a b c d e fff"}, 2, "'fff' is not a byte"},
        {{"edit", "fd1", "--row", "32", "--bytes", "- - - - - - - - - - - - - - - -"}, 1, "has no row 32"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--floppy", image.path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        test::CliResult result = RunCli(args);
        EXPECT_EQ(result.status, c.status) << c.args[0] << " " << result.err;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
}

TEST(PagesCli, EditWritesOnlyWhenAnsweredYes)
{
    CliImage image;
    // Byte offset of DATA.BIN's first sector in the image file; row 2 of its dump begins 32 bytes
    // further on.
    uint64_t at = uint64_t(image.volume.clusterSector(image.volume.firstCluster("DATA.BIN"))) * 512;
    // Sixteen values for bytes 32 to 47 of the sector. A dash keeps the byte as it is, so only the
    // first and the last change, and the single digit 5 is read as 0x05.
    std::vector<std::string> edit{"--floppy", image.path, "edit", "fd1/Root Directory/DATA.BIN",
                                  "--row", "2", "--bytes", "ab - - - - - - - - - - - - - - 5"};

    test::CliResult shown = RunCli(edit);
    EXPECT_EQ(shown.status, 0) << shown.err;
    std::vector<std::string> lines = Lines(shown.out);
    ASSERT_EQ(lines.size(), 4u) << shown.out;
    // The row's offset, 2 * 16 = 0x20, then the new byte and the untouched 0x21 after it.
    EXPECT_EQ(lines[1].substr(0, 16), "00000020  AB  21");
    EXPECT_NE(lines[1].find("2E  05"), std::string::npos) << lines[1];
    EXPECT_EQ(ReadFile(image.path)[at + 32], 0x20);  // without --write nothing reaches the image

    std::vector<std::string> write = edit;
    write.push_back("--write");
    test::CliResult refused = RunCli(write);  // standard input is no terminal: No
    EXPECT_EQ(refused.status, 1) << refused.err;  // --write that wrote nothing is a failure
    EXPECT_NE(refused.err.find("Are you sure to write to disk? -> No"), std::string::npos);
    EXPECT_NE(refused.err.find("quarnel-cli: edit: nothing was written to the disk"), std::string::npos)
        << refused.err;
    // The whole file is compared, so a stray write anywhere in the image would show.
    EXPECT_EQ(ReadFile(image.path), image.volume.bytes());

    // Goes in front of --floppy, with the options that precede the command word.
    write.insert(write.begin(), "--yes");
    test::CliResult written = RunCli(write);
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_NE(written.err.find("Quarnel: Changes written successfully!"), std::string::npos);
    imaging::Bytes after = ReadFile(image.path);
    // Expected is the original image with just the two typed bytes replaced, so the FATs, the
    // directory and the rest of the sector must come through the write unchanged.
    imaging::Bytes expected = image.volume.bytes();
    expected[at + 32] = 0xAB;
    expected[at + 47] = 0x05;
    EXPECT_EQ(after, expected);
}

}  // namespace
}  // namespace quarnel::pagetest
