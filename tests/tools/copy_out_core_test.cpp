// Copy, Save and Search Files in the core: unreadable sectors, a deleted
// file whose run is cut short, a size no chain holds, Stop, choosing a hit,
// and page rows.
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "imaging/imaging.h"
#include "pages/pages.h"
#include "tool_fixture.h"
#include "tools/copy_job.h"
#include "tools/copy_out.h"
#include "tools/find_files.h"

namespace quarnel {
namespace {

using imaging::FatFormat;
using imaging::FatVolume;

// A floppy (one sector a cluster) in a slot, whose sectors can fail.
struct CopyRig {
    // The disk takes a copy of the volume's bytes here, so a test has to finish its poke, remove
    // and setFatEntry calls before it builds the rig; later changes to v reach neither the disk
    // nor the rig's own volume.
    explicit CopyRig(const FatVolume& v) : volume(v)
    {
        disk = std::make_shared<test::Disk>(v.bytes().size() / 512);
        disk->bytes = v.bytes();
        slot->inserted = disk;
        DriveTable table;
        table.floppies.push_back(test::SlotDrive(slot, true, 2, 18));
        prog = std::make_unique<test::ToolProgram>(std::move(table), Backend::Device);
    }
    Program& program() { return *prog->program; }
    // The path is the chain of texts the tree shows, from the drive down. A file with only a short
    // name is shown there padded to eight and three characters, as in "DATA    .BIN".
    ui::TreeItem item(const std::vector<std::string>& path)
    {
        return test::FindTreeItem(program(), prog->port.tree, path);
    }
    std::vector<uint8_t> read(const std::string& name) { return test::ReadFile(out.file(name)); }

    FatVolume volume;
    std::shared_ptr<test::Slot> slot = std::make_shared<test::Slot>();
    std::shared_ptr<test::Disk> disk;
    std::unique_ptr<test::ToolProgram> prog;
    test::TempDir out;
};

// Save Sectors as the front ends run it: the request made on this thread
// (false when it was refused), the job run, its failure told.
bool Save(CopyRig& rig, const DiskItem& item, uint64_t count, const std::string& path, CopyOutcome* outcome)
{
    // A refused request leaves *outcome as the caller had it, so after a false return it may still
    // hold the result of an earlier call.
    std::optional<SaveJobRequest> request = PrepareSave(rig.program(), item, count, path);
    if (!request) return false;
    JobProgress progress(nullptr, nullptr);
    CopyJobResult result = RunSaveSectors(*request, {}, progress);
    // The failure is told before the next line moves the outcome out of result, which
    // TellCopyFailure still needs whole.
    TellCopyFailure(rig.program(), result);
    *outcome = std::move(result.outcome);
    return result.ok;
}

// Gives 1, 8, 15 and so on, modulo 256. Since 7 is odd, 256 bytes in a row hold each value once
// and then the sequence repeats, so two full 512-byte sectors of it are alike, while a sector of
// zeros differs from them.
std::vector<uint8_t> Pattern(std::size_t n)
{
    std::vector<uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

// 1800 bytes take four one-sector clusters, the last holding 264 bytes. One bad sector costs only
// its own 512 bytes: the sectors after it are still read and land at their right offsets. CopyOut
// returns false all the same, since the file is not whole.
TEST(CopyOutCore, UnreadableSectorsAreZerosAndListed)
{
    FatVolume v(FatFormat::Floppy1440());
    v.file("DATA.BIN", Pattern(1800));
    CopyRig rig(v);
    // The file's second cluster (bytes 512-1023) cannot be read.
    rig.disk->failRead.insert(v.clusterSector(v.clusters("DATA.BIN")[1]));
    std::vector<CopyChoice> choices;
    ASSERT_TRUE(TreeCopyChoices(rig.program(), rig.item({"Floppy Disk 1", "Root Directory", "DATA    .BIN"}), &choices));
    ASSERT_EQ(choices.size(), 1u);
    CopyOutcome outcome;
    EXPECT_FALSE(CopyOut(rig.program(), choices, rig.out.path.string(), {}, &outcome));
    std::vector<uint8_t> expected = Pattern(1800);
    std::fill(expected.begin() + 512, expected.begin() + 1024, 0);
    EXPECT_EQ(rig.read("DATA.BIN"), expected);
    EXPECT_EQ(outcome.zeroBytes, 512u);
    ASSERT_EQ(rig.prog->texts().size(), 1u);
    EXPECT_EQ(rig.prog->texts()[0],
              "1 file, 0 folders, 1800 bytes copied to " + rig.out.path.string() +
                  ".  Not everything was copied whole:\nDATA.BIN: bytes 512-1023 unreadable, written as zeros");
}

// 1500 bytes need three clusters. Deleting frees the chain in the FAT, so the copy has only the
// start cluster and the size to go by, and takes the clusters that follow while they are free:
// here first and first + 1, which is 1024 bytes.
TEST(CopyOutCore, DeletedFileStopsAtTheFirstClusterInUse)
{
    FatVolume v(FatFormat::Floppy1440());
    v.file("GONE.BIN", Pattern(1500));
    v.remove("GONE.BIN");
    // firstCluster still answers for the removed name. The file was laid out in one run, so first
    // + 2 is its third cluster, and 0xFFF, the FAT12 end-of-chain mark, makes that cluster count
    // as in use.
    const uint32_t first = v.firstCluster("GONE.BIN");
    // The file's third cluster has been taken by another file since.
    v.setFatEntry(first + 2, 0xFFF);
    CopyRig rig(v);
    CopyChoice choice;
    // Deleting overwrites the first byte of a short name, so the entry is looked up with "_" in
    // place of the lost letter, in the folder that held it.
    ASSERT_TRUE(DeletedCopyChoice(rig.program(), *rig.prog->port.tree.itemData(rig.item({"Floppy Disk 1", "Root Directory"})),
                                  "_ONE.BIN", &choice));
    CopyOutcome outcome;
    EXPECT_FALSE(CopyOut(rig.program(), {choice}, rig.out.path.string(), {}, &outcome));
    std::vector<uint8_t> expected = Pattern(1500);
    expected.resize(1024);
    EXPECT_EQ(rig.read("_ONE.BIN"), expected);
    ASSERT_EQ(outcome.problems.size(), 1u);
    EXPECT_EQ(outcome.problems[0], "_ONE.BIN: bytes 1024-1499 lie past the free clusters after the start, the copy ends at byte 1024");
    // Nothing was written to the disk.
    for (const auto& t : rig.disk->log) EXPECT_FALSE(t.write);
}

// The chain bounds the copy, not the size field: 700 bytes fill two clusters, so 1024 bytes come
// out and the rest is reported, neither padded nor read from elsewhere.
TEST(CopyOutCore, ASizeTheChainDoesNotHoldIsNotMadeUp)
{
    FatVolume v(FatFormat::Floppy1440());
    // Offset 28 of a directory entry is the file size, four bytes with the lowest first.
    v.file("SHORT.BIN", Pattern(700));
    // The entry claims 4 GiB - 1 bytes; its chain holds two clusters.
    v.poke(v.entryOffset("SHORT.BIN") + 28, imaging::Bytes{0xFF, 0xFF, 0xFF, 0xFF});
    CopyRig rig(v);
    std::vector<CopyChoice> choices;
    ASSERT_TRUE(TreeCopyChoices(rig.program(), rig.item({"Floppy Disk 1", "Root Directory", "SHORT   .BIN"}), &choices));
    CopyOutcome outcome;
    EXPECT_FALSE(CopyOut(rig.program(), choices, rig.out.path.string(), {}, &outcome));
    std::vector<uint8_t> expected = Pattern(700);
    expected.resize(1024);  // the two clusters whole, the second's slack included
    // The 700 bytes end 188 bytes into the second cluster (700 - 512), so its remaining 324 bytes
    // are taken from the volume as they stand and go to offsets 700-1023.
    std::copy(v.bytes().begin() + v.clusterSector(v.clusters("SHORT.BIN")[1]) * 512 + 188,
              v.bytes().begin() + v.clusterSector(v.clusters("SHORT.BIN")[1]) * 512 + 512, expected.begin() + 700);
    EXPECT_EQ(rig.read("SHORT.BIN"), expected);
    EXPECT_EQ(outcome.problems, (std::vector<std::string>{
                                    "SHORT.BIN: bytes 1024-4294967294 lie past the end of the chain, the copy ends at byte 1024"}));
}

// Following B leads back to A's own entries, B among them, so a walk that does not notice a folder
// it is already in would not end.
TEST(CopyOutCore, AFolderThatContainsItselfIsCopiedOnce)
{
    FatVolume v(FatFormat::Floppy1440());
    v.mkdir("A/B");
    v.file("A/IN.TXT", "in\n");
    // B's entry points back at A's cluster.
    const uint32_t a = v.firstCluster("A");
    // Offset 26 holds the low 16 bits of the start cluster, lowest byte first, which is the whole
    // number on a FAT12 volume.
    v.poke(v.entryOffset("A/B") + 26, imaging::Bytes{static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8)});
    CopyRig rig(v);
    std::vector<CopyChoice> choices;
    ASSERT_TRUE(TreeCopyChoices(rig.program(), rig.item({"Floppy Disk 1", "Root Directory", "A       .   "}), &choices));
    CopyOutcome outcome;
    EXPECT_FALSE(CopyOut(rig.program(), choices, rig.out.path.string(), {}, &outcome));
    EXPECT_EQ(outcome.problems, (std::vector<std::string>{"A/B: a directory that contains itself, not walked again"}));
    EXPECT_EQ(rig.read("A/IN.TXT"), (std::vector<uint8_t>{'i', 'n', '\n'}));
    // B itself is still made on the host but stays empty, so IN.TXT is not copied a second time
    // below it.
    EXPECT_TRUE(std::filesystem::is_empty(rig.out.path / "A" / "B"));
}

TEST(CopyOutCore, StopEndsTheCopyAndLeavesNoPartFile)
{
    FatVolume v(FatFormat::Floppy1440());
    v.fileOfSize("BIG.BIN", 200000, 'b');
    CopyRig rig(v);
    std::vector<CopyChoice> choices;
    ASSERT_TRUE(TreeCopyChoices(rig.program(), rig.item({"Floppy Disk 1", "Root Directory"}), &choices));
    std::atomic<bool> stop{false};
    CopyControl control;
    control.stop = &stop;
    uint64_t lastTotal = 0;
    control.progress = [&](uint64_t done, uint64_t total) {
        lastTotal = total;
        // The flag is raised from inside the progress call, when the copy is already under way, so
        // the copy has to look at it again while it works through the file and not just at the
        // start.
        if (done >= 4096) stop = true;
    };
    CopyOutcome outcome;
    EXPECT_FALSE(CopyOut(rig.program(), choices, rig.out.path.string(), control, &outcome));
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(lastTotal, 200000u);
    EXPECT_FALSE(std::filesystem::exists(rig.out.path / "BIG.BIN"));
    // A file that was stopped halfway adds nothing to the totals, neither a file nor the bytes
    // already copied.
    EXPECT_EQ(rig.prog->texts(), (std::vector<std::string>{"Copy stopped: 0 files, 0 folders, 0 bytes copied to " +
                                                           rig.out.path.string() + "."}));
}

TEST(CopyOutCore, PageRowsChooseTheirEntriesDeletedOnesIncluded)
{
    FatVolume v(FatFormat::Floppy1440());
    v.file("KEEP.TXT", "keep\n");
    v.file("Old Notes.txt", "old notes\n");
    v.remove("Old Notes.txt");
    CopyRig rig(v);
    const DiskItem root = *rig.prog->port.tree.itemData(rig.item({"Floppy Disk 1", "Root Directory"}));
    // The page is filled from the selection, so this comes before any use of the list or of
    // PageCopyChoices.
    SelectionChanged(rig.program(), &root);
    ASSERT_EQ(rig.program().pages.PageMode, PageDirectory);
    ui::MemoryListPane& list = rig.prog->port.list;
    ASSERT_EQ(list.rowCount(), 2);
    list.selectRow(0);
    std::vector<CopyChoice> choices = PageCopyChoices(rig.program());
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].entry.name, "KEEP.TXT");
    list.selectRow(1);
    choices = PageCopyChoices(rig.program());
    ASSERT_EQ(choices.size(), 1u);
    // The full name survives deletion because it is kept in the long-name slots, whereas a lone
    // short name loses its first letter.
    EXPECT_EQ(choices[0].entry.name, "Old Notes.txt");
    EXPECT_TRUE(choices[0].entry.deleted);
    ASSERT_TRUE(CopyOut(rig.program(), choices, rig.out.path.string(), {}, nullptr));
    EXPECT_EQ(rig.read("Old Notes.txt"), (std::vector<uint8_t>{'o', 'l', 'd', ' ', 'n', 'o', 't', 'e', 's', '\n'}));
}

TEST(CopyOutCore, SaveWritesTheSectorsAndZerosForUnreadableOnes)
{
    FatVolume v(FatFormat::Floppy1440());
    CopyRig rig(v);
    // FAT 1 starts at sector 1, after the boot sector, so disk sector 5 is its sector 4. The
    // problem text counts from the start of the saved item, and the zeros land at bytes 2048-2559
    // of the file.
    rig.disk->failRead.insert(5);
    const DiskItem fat = *rig.prog->port.tree.itemData(rig.item({"Floppy Disk 1", "FAT 1"}));
    EXPECT_EQ(DefaultSaveCount(rig.program(), fat), 9u);
    CopyOutcome outcome;
    EXPECT_FALSE(Save(rig, fat, 9, rig.out.file("fat.bin"), &outcome));
    std::vector<uint8_t> expected(v.bytes().begin() + 512, v.bytes().begin() + 10 * 512);
    std::fill(expected.begin() + 4 * 512, expected.begin() + 5 * 512, 0);
    EXPECT_EQ(rig.read("fat.bin"), expected);
    EXPECT_EQ(outcome.problems, (std::vector<std::string>{"sector 4: unreadable, written as zeros"}));
    // The file exists now: kept without a Yes.
    rig.prog->port.messages.texts();
    // Asking for one sector makes a replacement visible: the file would shrink from 4608 to 512
    // bytes.
    EXPECT_FALSE(Save(rig, fat, 1, rig.out.file("fat.bin"), &outcome));
    EXPECT_EQ(rig.read("fat.bin").size(), 9u * 512);
}

TEST(NameFits, StarsQuestionMarksAndCase)
{
    // A star takes any run of characters, an empty one included, and a question mark exactly one;
    // letters match in either case. The pattern of many stars has a great many ways to split
    // twenty a's and no match, so a matcher that tries them all would be slow.
    struct Case {
        const char* pattern;
        const char* name;
        bool fits;
    } cases[] = {
        {"*", "", true},          {"*", "a.b", true},          {"*.txt", "README.TXT", true},
        {"*.txt", "README.TX", false}, {"?EAD*", "read me", true}, {"?", "", false},
        {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false},    {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaa", false},
        {"Long*Name", "long file name", true}, {"", "", true}, {"", "x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(NameFits(c.pattern, c.name), c.fits) << c.pattern << " / " << c.name;
}

TEST(FindFiles, HitsSelectTheirItemOrTheirFoldersPageRow)
{
    FatVolume v(FatFormat::Floppy1440());
    v.mkdir("Docs");
    v.file("Docs/Manual.txt", "manual\n");
    v.file("Docs/Gone.txt", "gone\n");
    v.remove("Docs/Gone.txt");
    CopyRig rig(v);
    FindRequest request;
    request.pattern = "*.TXT";
    request.deleted = true;
    std::vector<FoundFile> hits;
    request.found = [&](const FoundFile& f) { hits.push_back(f); };
    EXPECT_EQ(FindFiles(rig.program(), request), 2u);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].path, "Docs/Manual.txt");
    EXPECT_FALSE(hits[0].deleted);
    EXPECT_EQ(hits[1].path, "Docs/Gone.txt");
    EXPECT_TRUE(hits[1].deleted);

    ASSERT_TRUE(SelectFound(rig.program(), hits[0]));
    ui::MemoryTreePane& tree = rig.prog->port.tree;
    EXPECT_EQ(tree.text(tree.selected()), "Manual.txt");
    // A deleted file has no item of its own in the tree, so its folder Docs is selected and the
    // row on that folder's page marks the file. The row number is also the index in DirectoryRows.
    ASSERT_TRUE(SelectFound(rig.program(), hits[1]));
    EXPECT_EQ(tree.text(tree.selected()), "Docs");
    ASSERT_EQ(rig.program().pages.PageMode, PageDirectory);
    const std::vector<int> rows = rig.prog->port.list.selectedRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rig.program().pages.DirectoryRows[static_cast<std::size_t>(rows[0])].deleted());
    EXPECT_EQ(rig.program().pages.LongName(rig.program().pages.DirectoryRows[static_cast<std::size_t>(rows[0])]),
              "Gone.txt");
}

// Bytes from a damaged disk: random bytes over the FAT and the directories
// of a volume of nested folders. Every copy and search ends, stays inside
// its folder and never writes to the disk (the sanitizer runs watch the
// memory).
TEST(CopyOutCore, RandomDamageNeverCrashesHangsOrLeavesTheFolder)
{
    FatVolume clean(FatFormat::Floppy1440());
    clean.mkdir("A/B/C");
    clean.file("A/One file with a long name.txt", Pattern(3000));
    clean.file("A/B/TWO.BIN", Pattern(9000));
    clean.file("A/B/C/three.txt", "three\n");
    clean.file("GONE.TXT", Pattern(600));
    clean.remove("GONE.TXT");
    // mt19937 gives the same sequence for a given seed everywhere, so a failing round comes back
    // on the next run.
    std::mt19937 random(20261220);
    // The range runs from the first FAT through the root directory to the end of the fortieth data
    // sector. The boot sector before it is left whole, so the volume keeps its layout.
    const uint32_t fatStart = clean.fatStart(0) * 512, dataEnd = (clean.dataStart() + 40) * 512;
    for (int round = 0; round < 60; ++round) {
        FatVolume v = clean;
        for (int k = 0; k < 40; ++k) {
            const uint32_t at = fatStart + random() % (dataEnd - fatStart);
            v.poke(at, imaging::Bytes{static_cast<uint8_t>(random())});
        }
        CopyRig rig(v);
        const ui::TreeItem root = rig.item({"Floppy Disk 1", "Root Directory"});
        FindRequest request;
        request.pattern = "*";
        request.deleted = true;
        uint64_t hits = 0;
        request.found = [&](const FoundFile&) { ++hits; };
        FindFiles(rig.program(), request);
        std::vector<CopyChoice> choices;
        if (TreeCopyChoices(rig.program(), root, &choices)) {
            // dest lies one level below the rig's folder, so that something written beside it
            // shows in the listing. Whether the copy succeeds is not checked, as the damage may
            // spoil it or not.
            const std::filesystem::path dest = rig.out.path / "dest";
            std::filesystem::create_directories(dest);
            CopyOut(rig.program(), choices, dest.string(), {}, nullptr);
            for (const auto& e : std::filesystem::directory_iterator(rig.out.path)) EXPECT_EQ(e.path(), dest);
        }
        for (const auto& t : rig.disk->log) EXPECT_FALSE(t.write) << round;
    }
}

}  // namespace
}  // namespace quarnel
