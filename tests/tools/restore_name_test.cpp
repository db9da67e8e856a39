// Restore Name: a deleted entry whose clusters Undelete chained gets its
// first character back, from its long name when the slots' checksum
// confirms it (the long name comes back too), else from the user; checked
// against mtools on images mkfs.fat made, and on fixtures for the prompt,
// the refusals and the bytes written.
#include <gtest/gtest.h>

#include <sstream>

#include "imaging/imaging.h"
#include "pages/pages.h"
#include "support/image_drives.h"
#include "support/run_cli.h"
#include "tool_fixture.h"
#include "tools/restore_name.h"
#include "tools/undelete.h"
#include "ui/text_prompt.h"

namespace quarnel {
namespace {

using imaging::EntryOptions;
using imaging::FatFormat;
using imaging::FatVolume;
using imaging::SectorImage;
using test::RunCli;
using test::ShellQuote;

// A program over one floppy image with the root directory's page shown.
struct Rig {
    // The image is shared between the drive table and the Rig, so image->bytes() shows what the
    // tools wrote. A fatal assertion in show ends only show, not the constructor or the test that
    // called it.
    Rig(const FatVolume& volume, Backend backend = Backend::Device) : image(SectorImage::fromBytes(volume.bytes()))
    {
        DriveTable table;
        table.floppies.push_back(testkit::ImageDrive(image, true));
        prog = std::make_unique<test::ToolProgram>(std::move(table), backend);
        show({"Floppy Disk 1", "Root Directory"});
    }
    Program& program() { return *prog->program; }
    void show(const std::vector<std::string>& path)
    {
        // The item is copied into a member before its address is handed over, so the pointer given
        // to SelectionChanged stays good as long as the Rig does.
        shown = *prog->port.tree.itemData(test::FindTreeItem(program(), prog->port.tree, path));
        SelectionChanged(program(), &shown);
        ASSERT_EQ(program().pages.PageMode, PageDirectory);
    }
    // The row whose stored 11-byte name is name11.
    int row(const std::string& name11)
    {
        const auto& rows = program().pages.DirectoryRows;
        // A row's name is laid out as eight padded characters, a dot at index 8 and the extension
        // from index 9, as in "NOTES   .TXT". Leaving out index 8 gives the 11 bytes of the
        // directory entry, "NOTES   TXT".
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (std::string(rows[i].name, 8) + std::string(rows[i].name + 9, 3) == name11) return static_cast<int>(i);
        // This failure is not fatal: the test is marked as failed but runs on with -1 as its row.
        ADD_FAILURE() << "no row " << name11;
        return -1;
    }
    bool undelete(int r)
    {
        // Both tools work on the list's selection, so the row is selected before the call.
        prog->port.list.selectRow(r);
        return Undelete(program());
    }
    // Restore Name on row r with the answers given to the question.
    bool restore(int r, std::deque<ui::Answer> answers)
    {
        // Messages left by an earlier Undelete are dropped here, so texts() afterwards holds what
        // this one call showed.
        prog->port.messages.shown.clear();
        // These answer the message box that asks for confirmation. The character typed for the
        // name comes from prompt.answers, which a test fills itself before calling restore.
        prog->port.messages.answers = std::move(answers);
        prog->port.list.selectRow(r);
        return RestoreName(program(), prompt);
    }
    std::vector<std::string> texts() { return prog->texts(); }

    std::shared_ptr<SectorImage> image;
    std::unique_ptr<test::ToolProgram> prog;
    ui::ScriptedTextPrompt prompt;
    DiskItem shown;
};

// The 11-byte name as the directory holds it after a delete: FAT marks a deleted entry by
// overwriting its first byte with 0xE5, so NOTES.TXT becomes 0xE5 followed by "OTES   TXT". The
// volume still finds the file by its old path after remove().
std::string Deleted(const FatVolume& v, const std::string& path)
{
    std::string n = v.shortName(path);
    n[0] = '\xE5';
    return n;
}

// The byte offsets where two images differ.
std::vector<uint64_t> Changed(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    std::vector<uint64_t> out;
    // Offsets are compared up to the shorter length, so a difference in size alone is not
    // reported.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) out.push_back(i);
    return out;
}

// The entry has no long-name slots here, so nothing on the disk tells the lost first character and
// the user has to be asked.
TEST(RestoreName, WithoutALongNameTheUsersCharacterIsWrittenIntoTheEntryAlone)
{
    FatVolume v(FatFormat::Floppy1440());
    v.file("KEEP.TXT", "kept").fileOfSize("NOTES.TXT", 1500).remove("NOTES.TXT");
    Rig rig(v);
    const int r = rig.row(Deleted(v, "NOTES.TXT"));
    ASSERT_TRUE(rig.undelete(r));
    // Taken after Undelete, which has already chained the clusters, so that the differences found
    // below are those of Restore Name alone.
    const auto before = rig.image->bytes();
    // Lower case on purpose: the question and the byte on the disk must both show N.
    rig.prompt.answers = {std::string("n")};
    EXPECT_TRUE(rig.restore(r, {ui::Answer::Yes}));
    EXPECT_EQ(rig.prompt.asked, std::deque<std::string>{"First character of the name of the deleted file ?OTES.TXT:"});
    EXPECT_EQ(rig.prompt.offered, std::deque<std::string>{"_"});
    EXPECT_EQ(rig.texts(),
              std::vector<std::string>{"Give the deleted file ?OTES.TXT its name NOTES.TXT back on Floppy Disk 1?"});
    // One byte changed, the entry's first, upper-cased.
    const auto after = rig.image->bytes();
    // The whole image is compared, so a stray write to a FAT or to a neighbouring entry would fail
    // the test as well.
    EXPECT_EQ(Changed(before, after), std::vector<uint64_t>{v.entryOffset("NOTES.TXT")});
    EXPECT_EQ(after[v.entryOffset("NOTES.TXT")], 'N');
    // The page shows the name as written.
    EXPECT_EQ(std::string(rig.program().pages.DirectoryRows[r].name), "NOTES   .TXT");
}

// The long name has 27 characters, and at 13 a slot it needs three slots. A root sector holds 16
// entries of 32 bytes: the slots take entries 14, 15 and 16 and the short entry takes 17, so the
// restore has to write to two sectors.
TEST(RestoreName, ALongNameGivesTheCharacterAndComesBackAcrossASectorBoundary)
{
    FatVolume v(FatFormat::Floppy1440());
    // 14 entries, then three slots (two in the first root sector, one in
    // the second) and the short entry.
    for (int i = 0; i < 14; ++i) v.file("F" + std::to_string(i) + ".TXT", "x");
    v.fileOfSize("A rather long file name.txt", 3000).remove("A rather long file name.txt");
    const std::string path = "A rather long file name.txt";
    const uint64_t entry = v.entryOffset(path);
    // Checks the layout the test depends on: 17 * 32 is 544, which is 32 bytes into the second
    // root sector. If the fixture placed the entries otherwise, the sector boundary would go
    // untested.
    ASSERT_EQ(entry, uint64_t(v.rootStart()) * 512 + 17 * 32);
    Rig rig(v);
    const int r = rig.row(Deleted(v, path));
    ASSERT_TRUE(rig.undelete(r));
    const auto before = rig.image->bytes();
    // No answer is queued for the prompt, because the character must come from the long name: its
    // A makes the short name fit the checksum in the slots.
    EXPECT_TRUE(rig.restore(r, {ui::Answer::Yes}));
    EXPECT_TRUE(rig.prompt.asked.empty());
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Give the deleted file ?RATHE~1.TXT its name ARATHE~1.TXT back, "
                                                    "with its long name \"A rather long file name.txt\", on Floppy "
                                                    "Disk 1?"});
    const auto after = rig.image->bytes();
    // The slots' sequence bytes (3 | last, 2, 1) and the entry's first byte.
    EXPECT_EQ(Changed(before, after), (std::vector<uint64_t>{entry - 96, entry - 64, entry - 32, entry}));
    // Slots are stored last part first, so the one farthest from the entry has number 3 with the
    // 0x40 flag of the last part, giving 0x43. The delete had put 0xE5 over these sequence bytes,
    // and the numbers must be rebuilt from the slots' positions.
    EXPECT_EQ(after[entry - 96], 0x43);
    EXPECT_EQ(after[entry - 64], 0x02);
    EXPECT_EQ(after[entry - 32], 0x01);
    EXPECT_EQ(after[entry], 'A');
}

// The slots' checksum was made over "XYZ     TXT", while the long name suggests A, and "AYZ
// TXT" does not fit it. With the other ten bytes known, exactly one first byte gives a certain
// checksum, and here that is X, which the prompt offers as its default.
TEST(RestoreName, SlotsWhoseChecksumTheLongNameDoesNotMatchAreLeftAndTheirCharacterOffered)
{
    FatVolume v(FatFormat::Floppy1440());
    EntryOptions o;
    o.shortName = "XYZ.TXT";  // a long name that does not begin as its short name
    o.longName = EntryOptions::LongName::Always;
    v.fileOfSize("abc.txt", 100, 'a', o).remove("abc.txt");
    Rig rig(v);
    const int r = rig.row(Deleted(v, "abc.txt"));
    ASSERT_TRUE(rig.undelete(r));
    const auto before = rig.image->bytes();
    rig.prompt.answers = {std::string("X")};
    EXPECT_TRUE(rig.restore(r, {ui::Answer::Yes}));
    EXPECT_EQ(rig.prompt.offered, std::deque<std::string>{"X"});
    // One changed byte means that the three-letter name came back in its short form alone: the
    // long name's slots keep their deleted mark.
    EXPECT_EQ(Changed(before, rig.image->bytes()), std::vector<uint64_t>{v.entryOffset("abc.txt")});
}

// Each case stops the restore at a different stage: before anything is asked, at the prompt, at
// the check of the typed character, and at the final question. The image must stay the same byte
// for byte in all of them.
TEST(RestoreName, RefusalsAndDeclinesWriteNothing)
{
    struct Case {
        const char* name;
        bool undeleteFirst;
        // Without a value no answer is queued, and the prompt then counts as cancelled.
        std::optional<std::string> typed;
        ui::Answer answer;
        std::vector<std::string> texts;  // after the question, when asked
    };
    // The texts also fix the order of the checks: for "?" the list holds the refusal but no
    // question, so the character is checked before the user is asked to confirm. A cancelled
    // prompt ends without a message.
    const Case cases[] = {
        {"clusters not chained", false, std::string("N"), ui::Answer::Yes,
         {"The clusters of ?OTES.TXT are not chained: Undelete it first!"}},
        {"prompt cancelled", true, std::nullopt, ui::Answer::Yes, {}},
        {"a character no short name begins with", true, std::string("?"), ui::Answer::Yes,
         {"\"?\" cannot begin a short name!  Name not restored."}},
        {"the question answered No", true, std::string("N"), ui::Answer::No,
         {"Give the deleted file ?OTES.TXT its name NOTES.TXT back on Floppy Disk 1?"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FatVolume v(FatFormat::Floppy1440());
        v.file("KEEP.TXT", "kept").fileOfSize("NOTES.TXT", 1500).remove("NOTES.TXT");
        Rig rig(v);
        const int r = rig.row(Deleted(v, "NOTES.TXT"));
        // The braces keep the macro's own if and else apart from this if.
        if (k.undeleteFirst) { ASSERT_TRUE(rig.undelete(r)); }
        const auto before = rig.image->bytes();
        if (k.typed) rig.prompt.answers = {k.typed};
        EXPECT_FALSE(rig.restore(r, {k.answer}));
        EXPECT_EQ(rig.texts(), k.texts);
        EXPECT_EQ(rig.image->bytes(), before);
    }
    // A live entry, and two rows.
    FatVolume v(FatFormat::Floppy1440());
    v.file("KEEP.TXT", "kept");
    Rig rig(v);
    const auto before = rig.image->bytes();
    EXPECT_FALSE(rig.restore(rig.row(v.shortName("KEEP.TXT")), {ui::Answer::Yes}));
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"KEEP.TXT is not deleted: its name is whole."});
    // The selection is set directly because Rig::restore selects a single row. The messages are
    // cleared by hand for the same reason, or the previous refusal would still be listed.
    rig.prog->port.list.selected = {0, 1};
    rig.prog->port.messages.shown.clear();
    EXPECT_FALSE(RestoreName(rig.program(), rig.prompt));
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Only one file's name can be restored!"});
    EXPECT_EQ(rig.image->bytes(), before);
}

// Restoring must not leave two entries with one name in a directory, and both kinds of name count.
// In the second case the short names differ, REPORT.TXT and REPORT~2.TXT, so only the comparison
// of long names can find the clash.
TEST(RestoreName, ANameALiveEntryHasIsRefused)
{
    struct Case {
        const char* name;
        std::string liveName;   // the live file made after the delete
        std::string liveShort;  // its short name ("" derived)
        std::string text;
    };
    const Case cases[] = {
        {"the same short name", "REPORT.TXT", "", "A file named REPORT.TXT already exists in this directory!  Name not restored."},
        {"the same long name, another short one", "report.txt", "REPORT~2.TXT",
         "A file named report.txt already exists in this directory!  Name not restored."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FatVolume v(FatFormat::Floppy1440());
        EntryOptions gone;
        gone.shortName = "REPORT.TXT";
        gone.longName = EntryOptions::LongName::Always;
        v.fileOfSize("report.txt", 700, 'r', gone).remove("report.txt");
        // Taken before the live file is added, while the removed file is the volume's only one.
        const std::string deleted = Deleted(v, "report.txt");
        EntryOptions live;
        live.shortName = k.liveShort;
        // Keeps the live file away from the two clusters the deleted 700-byte file had. Otherwise
        // Undelete could fail, or the refusal could be about clusters and not about the name.
        live.firstCluster = 100;
        v.file(k.liveName, "live", live);
        Rig rig(v);
        const int r = rig.row(deleted);
        ASSERT_TRUE(rig.undelete(r));
        const auto before = rig.image->bytes();
        EXPECT_FALSE(rig.restore(r, {ui::Answer::Yes}));
        EXPECT_EQ(rig.texts(), std::vector<std::string>{k.text});
        EXPECT_EQ(rig.image->bytes(), before);
    }
}

// Undelete is not run here: the FAT is set by hand so that the deleted file's cluster looks
// chained, which gets past the check for unchained clusters and reaches the one for a cluster that
// has another owner.
TEST(RestoreName, ClustersInAnotherFilesChainAreRefused)
{
    FatVolume v(FatFormat::Floppy1440());
    v.fileOfSize("GONE.DAT", 512).remove("GONE.DAT");
    const uint32_t s = v.firstCluster("GONE.DAT");
    // Another file's chain runs into the deleted file's first cluster.
    EntryOptions at;
    at.firstCluster = s + 10;
    v.fileOfSize("LIVE.DAT", 512, 'l', at);
    // LIVE.DAT's chain now runs from s + 10 to s and ends there, 0xFFF being an end-of-chain mark
    // in FAT12. Cluster s is thus both the first cluster of the deleted entry and the second of a
    // live file.
    v.setFatEntry(s + 10, s).setFatEntry(s, 0xFFF);
    Rig rig(v);
    const auto before = rig.image->bytes();
    rig.prompt.answers = {std::string("G")};
    EXPECT_FALSE(rig.restore(rig.row(Deleted(v, "GONE.DAT")), {ui::Answer::Yes}));
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Cluster " + std::to_string(s) +
                                                    " of ?ONE.DAT belongs to another file!  Name not restored."});
    EXPECT_EQ(rig.image->bytes(), before);
}

// --- against mtools ---------------------------------------------------------

int Sh(const std::string& cmd)
{
    // std::system returns a wait status, which has to be unpacked to get the exit code; a command
    // ended by a signal gives -1. For a pipeline the code is that of its last command.
    int raw = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The row of the directory page (`page --tsv`) whose MS-DOS name ends so.
int PageRow(const std::vector<std::string>& drives, const std::string& dir, const std::string& nameTail)
{
    std::vector<std::string> args = drives;
    args.insert(args.end(), {"page", dir, "--tsv"});
    auto page = RunCli(args);
    std::istringstream lines(page.out);
    std::string line;
    std::getline(lines, line);
    // The header line has been read already, so rows count from 0 as the undelete command expects
    // them. The "#status" line ends the rows, and the name is the text before the first tab.
    for (int r = 0; std::getline(lines, line) && line.rfind("#status", 0) != 0; ++r)
        if (line.substr(0, line.find('\t')).find(nameTail) != std::string::npos) return r;
    ADD_FAILURE() << "no row " << nameTail << " in " << page.out << page.err;
    return -1;
}

// mtools serves as the independent judge: it makes and deletes the file, the command line
// undeletes it and restores its name, and then mdir, mtype and fsck.fat must find the volume as it
// was before the delete.
TEST(RestoreNameCrossCheck, MdirShowsTheNameItShowedBeforeMdelAndMtypeReadsTheFile)
{
    if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy") || !test::HaveTool("mdel") ||
        !test::HaveTool("mdir") || !test::HaveTool("mtype") || !test::HaveTool("fsck.fat") || !test::HaveTool("sfdisk"))
        GTEST_SKIP() << "dosfstools, mtools or sfdisk missing";
    struct Volume {
        const char* name;
        int fatBits;  // 12: a floppy; 16 and 32: a partition at sector 2048
        const char* dir;  // "" the root, else a sub-directory
    };
    const Volume volumes[] = {{"FAT12 floppy, root", 12, ""},
                              {"FAT16 partition, sub-directory", 16, "Old Papers"},
                              {"FAT32 partition, root", 32, ""}};
    for (const Volume& v : volumes) {
        SCOPED_TRACE(v.name);
        test::TempDir dir;
        const bool floppy = v.fatBits == 12;
        std::string image = dir.file("disk.img"), m = image;
        std::vector<std::string> drives{"--floppy", image};
        std::string treeDir = "fd1/Root Directory";
        if (floppy) {
            ASSERT_EQ(Sh("mkfs.fat -C " + ShellQuote(image) + " 1440"), 0);
        } else {
            ASSERT_EQ(Sh("truncate -s 120M " + ShellQuote(image)), 0);
            ASSERT_EQ(Sh("printf 'label: dos\\nstart=2048, size=200000, type=" + std::string(v.fatBits == 32 ? "c" : "6") +
                         "\\n' | sfdisk -q " + ShellQuote(image)),
                      0);
            // mkfs.fat counts its size in blocks of 1024 bytes, so 100000 blocks fill the
            // partition's 200000 sectors exactly. The offset and the hidden sectors both repeat
            // the partition's start at 2048.
            ASSERT_EQ(Sh("mkfs.fat -F " + std::to_string(v.fatBits) + " --offset 2048 -g 255/63 -h 2048 " +
                         ShellQuote(image) + " 100000"),
                      0);
            // mtools takes the byte offset of a volume inside an image after "@@", here 2048 * 512
            // = 1048576.
            m = image + "@@" + std::to_string(2048 * 512);
            drives = {"--disk", image, "--geometry", "hd1=255/63"};
            treeDir = "hd1/#1/Root Directory";
        }
        const std::string mi, img = " -i " + ShellQuote(m);
        std::string contents;
        // The letters repeat every 26 bytes, which does not divide 512, so neighbouring sectors
        // differ and two of them swapped in the chain would show up in mtype's output.
        for (int i = 0; i < 9000; ++i) contents += static_cast<char>('a' + (i * 11) % 26);
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete before mcopy reads it.
        std::ofstream(dir.file("src.bin"), std::ios::binary) << contents;
        std::string target = "::";
        if (*v.dir) {
            ASSERT_EQ(Sh(mi + "mmd" + img + " " + ShellQuote(std::string("::") + v.dir)), 0);
            target += std::string(v.dir) + "/";
            treeDir += "/" + std::string(v.dir);
        }
        // Thirteen short names first, so the long name's slots straddle a
        // sector boundary in the root of the floppy.
        for (int i = 0; i < 13; ++i)
            ASSERT_EQ(Sh(mi + "mcopy" + img + " " + ShellQuote(dir.file("src.bin")) + " " +
                         ShellQuote(target + "F" + std::to_string(i) + ".TXT")),
                      0);
        const std::string longName = "Quarterly Report 2026.txt";
        ASSERT_EQ(Sh(mi + "mcopy" + img + " " + ShellQuote(dir.file("src.bin")) + " " + ShellQuote(target + longName)), 0);
        const std::string listing = "mdir" + img + " " + ShellQuote(target);
        const std::string before = test::ShellOutput(listing);
        ASSERT_NE(before.find(longName), std::string::npos) << before;
        ASSERT_EQ(Sh(mi + "mdel" + img + " " + ShellQuote(target + longName)), 0);
        ASSERT_EQ(test::ShellOutput(listing).find(longName), std::string::npos);

        // The first character is left out of the search, since the deleted entry no longer has it.
        const int row = PageRow(drives, treeDir, "UARTE~1.TXT");
        ASSERT_GE(row, 0);
        auto args = [&](std::vector<std::string> tail, bool yes) {
            std::vector<std::string> a = yes ? std::vector<std::string>{"--yes"} : std::vector<std::string>{};
            a.insert(a.end(), drives.begin(), drives.end());
            a.insert(a.end(), tail.begin(), tail.end());
            return a;
        };
        // Chaining the clusters needs no --yes, unlike giving the name back below.
        auto u = RunCli(args({"undelete", treeDir, std::to_string(row)}, false));
        ASSERT_EQ(u.status, 0) << u.err;
        // Unanswered off a terminal: nothing written.
        auto no = RunCli(args({"undelete", treeDir, std::to_string(row), "--restore-name"}, false));
        EXPECT_EQ(no.status, 1);
        EXPECT_NE(no.err.find("with its long name \"" + longName + "\""), std::string::npos) << no.err;
        EXPECT_EQ(test::ShellOutput(listing).find(longName), std::string::npos);
        auto r = RunCli(args({"undelete", treeDir, std::to_string(row), "--restore-name"}, true));
        ASSERT_EQ(r.status, 0) << r.err;
        // The complete listing is compared, so the size, the date and both names must be as they
        // were, not just the long name.
        EXPECT_EQ(test::ShellOutput(listing), before);
        EXPECT_EQ(test::ShellOutput("mtype" + img + " " + ShellQuote(target + longName)), contents);
        std::string volume = image;
        if (!floppy) {
            volume = dir.file("volume.img");
            // fsck.fat expects a file that begins with the volume itself, so the partition is
            // copied out first. A floppy image already is one.
            ASSERT_EQ(Sh("dd if=" + ShellQuote(image) + " of=" + ShellQuote(volume) + " bs=512 skip=2048 count=200000"), 0);
        }
        // With -n nothing is repaired, and an exit code of 0 means that no errors were found.
        EXPECT_EQ(Sh("fsck.fat -n " + ShellQuote(volume)), 0) << test::ShellOutput("fsck.fat -n " + ShellQuote(volume));
    }
}

}  // namespace
}  // namespace quarnel
