// quarnel-cli demo and tree as a user runs them: the demo set on disk, the
// whole demo tree on both back-ends, PATH resolution and its errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "../support/run_cli.h"
#include "format/bytes.h"
#include "imaging/imaging.h"
#include "tree/fat.h"
#include "tree_test_util.h"

using namespace quarnel;
using namespace quarnel::imaging;
namespace fs = std::filesystem;

namespace {

// Two blanks of indent stand for one level, the deepest entries being at level 5. Short names keep
// their 8.3 padding, so the trailing blanks of "DRIVE_E .   " are part of the expected text and
// must survive an editor that strips them.
const char* const kDemoTree = R"(Floppy Disk 1
  FAT 1
  FAT 2
  Root Directory
    README  .TXT
    Long File Name Example.txt
    A file name long enough to fill three slots.txt
    SECTORS .BIN
    Docs
      Manual chapter one.txt
      NOTES   .TXT
      Pictures
        Holiday picture.bmp
Floppy Disk 2
  FAT 1
  FAT 2
  Root Directory
Hard Disk 1
  16-Bit FAT Disk
    FAT 1
    FAT 2
    Root Directory
      README  .TXT
      CONFIG  .SYS
      AUTOEXEC.BAT
      Program Files
        Quarnel
          Quarnel usage.txt
          DATA    .BIN
  Extended DOS Partition
    16-Bit FAT Disk
      FAT 1
      FAT 2
      Root Directory
        Projects
          Quarterly report.txt
          Data set.csv
        TODO    .TXT
    Extended DOS Partition
      32-Bit FAT Disk
        FAT 1
        FAT 2
        Root Directory
          DRIVE_E .   
          Big File.bin
          Photos 2001.txt
          LAST    .TXT
  Whole Disk
)";

// One demo set serves the whole suite, since googletest builds a new fixture object for each test
// but runs the suite setup once. A test that writes to an image changes it for those that run
// after it, so only bytes the others do not depend on may be touched.
class DemoSet : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        auto r = test::RunCli({"demo", dir->path + "/demo"});
        ASSERT_EQ(r.status, 0) << r.err;
        demo = dir->path + "/demo";
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static inline TempDir* dir = nullptr;
    static inline std::string demo;
};

}  // namespace

TEST_F(DemoSet, WholeTreeOnBothBackEnds)
{
    for (const char* backend : {"device", "bios"}) {
        SCOPED_TRACE(backend);
        auto r = test::RunCli({"--backend", backend, "--demo=" + demo, "tree", "--depth", "5"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, kDemoTree);
    }
}

TEST_F(DemoSet, ImagesAreCleanForFsckAndKeepTheirChanges)
{
    EXPECT_EQ(fs::file_size(demo + "/fd1.img"), 1474560u);
    EXPECT_EQ(fs::file_size(demo + "/fd2.img"), 1474560u);
    // 9 cylinders of 255 heads and 63 sectors, 144585 sectors in all.
    EXPECT_EQ(fs::file_size(demo + "/hd1.img"), 9ull * 255 * 63 * 512);
    if (ToolsPresent({"fsck.fat", "sfdisk"})) {
        for (const char* f : {"fd1.img", "fd2.img"}) {
            auto r = RunCommand("fsck.fat -n " + demo + "/" + f, true);
            EXPECT_EQ(r.status, 0) << r.output;
            // fsck.fat prints its version and a summary, so a third line is a complaint, even with
            // status 0.
            EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 2) << r.output;
        }
        auto dump = RunCommand("sfdisk -d " + demo + "/hd1.img");
        // The first partition starts one track in and ends where cylinder 2 begins: 63 + 32067 =
        // 32130 = 2 * 255 * 63.
        EXPECT_NE(dump.output.find("start=          63, size=       32067, type=6, bootable"), std::string::npos)
            << dump.output;
        EXPECT_NE(dump.output.find("start=       64323, size=       80262, type=c"), std::string::npos);
    }
    // A changed image is kept by a later run.
    {
        // Opening for both reading and writing keeps the contents; out alone would truncate the
        // image. The inner block closes the stream, so the bytes are written out before demo runs
        // again.
        std::fstream f(demo + "/fd2.img", std::ios::in | std::ios::out | std::ios::binary);
        // Offset 3 is the boot sector's OEM name, 8 bytes that do not affect the FAT layout.
        f.seekp(3);
        f.write("CHANGED!", 8);
    }
    auto again = test::RunCli({"demo", demo});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("fd2.img\tkept"), std::string::npos) << again.out;
    std::ifstream f(demo + "/fd2.img", std::ios::binary);
    std::string head(16, '\0');
    f.read(head.data(), 16);
    EXPECT_EQ(head.substr(3, 8), "CHANGED!");
    // Nothing but the images is left in the folder (no temporary files).
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(demo)) files += e.is_regular_file();
    EXPECT_EQ(files, 3u);
}

TEST_F(DemoSet, DeletedFloppyFileCanBeUndeleted)
{
    std::ifstream f(demo + "/fd1.img", std::ios::binary);
    Bytes image((std::istreambuf_iterator<char>(f)), {});
    ASSERT_EQ(image.size(), 1474560u);
    // The root directory follows 1 reserved sector and two FATs of 9 sectors: 1 + 2 * 9 = 19.
    const uint8_t* root = &image[19 * 512];
    const uint8_t* entry = nullptr;
    // Deleting overwrites the first byte of the name with 0xE5, so the search goes by the other 10
    // characters.
    for (int k = 0; k < 224; ++k)
        if (root[32 * k] == 0xE5 && std::string(root + 32 * k + 1, root + 32 * k + 11) == "OSTFILETXT")
            entry = root + 32 * k;
    ASSERT_NE(entry, nullptr);
    format::Bytes fields(entry, 32);
    uint32_t start = format::Le16(fields, 26), size = format::Le32(fields, 28);
    ASSERT_GT(size, 512u * 2);
    std::span<const uint8_t> fat(&image[512], 9 * 512);
    // Each cluster the file took, its size rounded up to 512-byte sectors, must be free (0) in the
    // FAT. The directory entry keeps just the first cluster, so recovery has to assume a
    // contiguous run.
    for (uint32_t c = start; c < start + (size + 511) / 512; ++c) EXPECT_EQ(GetFatEntry(c, kFat12, fat), 0) << c;
    // Cluster 2 is the first of the data area, at sector 19 + 14 = 33, with one sector per
    // cluster, so cluster 5 would lie at sector 36.
    std::string data(reinterpret_cast<const char*>(&image[(33 + start - 2) * 512]), size);
    EXPECT_EQ(data.substr(0, 37), "Line 1 of the file that was deleted.\r");
    EXPECT_EQ(data.substr(size - 39), "Line 30 of the file that was deleted.\r\n");
}

// Numbers count from 1 among a node's children: below hd1, #2/#2/#1 goes through both extended
// partitions to the 32-bit disk, whose root has LAST.TXT as its fourth entry. Names match without
// regard to case or 8.3 padding, and outer slashes are ignored.
TEST_F(DemoSet, PathsByLabelNumberShortNameAndCase)
{
    struct Case {
        std::string path;
        std::string firstLine;
    } cases[] = {
        {"fd1", "Floppy Disk 1"},
        {"Hard Disk 1", "Hard Disk 1"},
        {"hd1/#2/#2/#1/Root Directory/#4", "LAST    .TXT"},
        {"fd1/Root Directory/README.TXT", "README  .TXT"},
        {"fd1/root directory/docs/notes.txt", "NOTES   .TXT"},
        {"fd1/Root Directory/Docs/Pictures/Holiday picture.bmp", "Holiday picture.bmp"},
        {"/hd1/Extended DOS Partition/16-Bit FAT Disk/", "16-Bit FAT Disk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = test::RunCli({"--demo=" + demo, "tree", c.path, "--depth", "0"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.firstLine + "\n");
    }
    auto records = test::RunCli({"--demo=" + demo, "tree", "hd1/#2/#2/32-Bit FAT Disk/Root Directory", "--depth", "0",
                                 "--records"});
    // relativeSector is where the FATs end, 32 + 2 * 627 = 1286, and baseLba is cylinder 4, head
    // 1, sector 1: (4 * 255 + 1) * 63 = 64323.
    EXPECT_EQ(records.out,
              "Root Directory\tdrive=0x80 cylinder=4 head=1 sector=1 sectorCount=0 kind=6 fatType=9 reservedSectors=32 "
              "fatSectors=627 relativeSector=1286 heads=255 startCluster=2 sectorsPerTrack=63 sectorsPerCluster=1 "
              "attributes=0x10 totalSectors=80262 baseLba=64323 int13Ext=0\n");
}

// A path that cannot be resolved gives status 1, a malformed option status 2.
TEST_F(DemoSet, PathErrorsListTheChildren)
{
    auto none = test::RunCli({"--demo=" + demo, "tree", "fd1/Root Directory/Docs/nosuch.txt"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "quarnel-cli: no 'nosuch.txt' in 'fd1/Root Directory/Docs'; its children are:\n"
                        "  #1  Manual chapter one.txt\n  #2  NOTES   .TXT\n  #3  Pictures\n");
    auto number = test::RunCli({"--demo=" + demo, "tree", "fd2/#4"});
    EXPECT_EQ(number.status, 1);
    EXPECT_NE(number.err.find("'fd2' has 3 children, no #4:\n  #1  FAT 1\n  #2  FAT 2\n  #3  Root Directory\n"),
              std::string::npos)
        << number.err;
    auto drive = test::RunCli({"--demo=" + demo, "tree", "hd7"});
    EXPECT_EQ(drive.status, 1);
    EXPECT_NE(drive.err.find("no drive 'hd7'; the drives are:\n  #1  Floppy Disk 1\n"), std::string::npos);
    auto leaf = test::RunCli({"--demo=" + demo, "tree", "fd1/FAT 1/anything"});
    EXPECT_EQ(leaf.status, 1);
    EXPECT_NE(leaf.err.find("'fd1/FAT 1' has no children"), std::string::npos);
    auto usage = test::RunCli({"--demo=" + demo, "tree", "--depth", "deep"});
    EXPECT_EQ(usage.status, 2);
}

// Two partitions of type 0x06 get the same label, which makes the name ambiguous; the first also
// has a boot record that cannot be used.
TEST(CliTree, AmbiguousNamesAndMessagesOfDamagedDisks)
{
    TempDir dir;
    DiskBuilder disk(4 * DiskBuilder::kCylinder255x63);
    FatFormat f = FatFormat::Fat16(disk.cylinders(2) - 63);
    FatVolume broken(f);
    broken.setBootField(FatVolume::BootField::SectorsPerCluster, 0);
    disk.primary(0x06, 63, f.totalSectors, broken).primary(0x06, disk.cylinders(2), disk.cylinders(2));
    std::string path = dir.path + "/disk.img";
    const std::optional<Failure> written = disk.image()->writeFile(path);
    ASSERT_FALSE(written) << written->message;

    auto ambiguous = test::RunCli({"--disk", path, "tree", "hd1/16-Bit FAT Disk"});
    EXPECT_EQ(ambiguous.status, 1);
    EXPECT_EQ(ambiguous.err, "quarnel-cli: '16-Bit FAT Disk' matches 2 children of 'hd1'; name one by its number:\n"
                             "  #1  16-Bit FAT Disk\n  #2  16-Bit FAT Disk\n  #3  Whole Disk\n");
    // The number gets past the ambiguity. The damaged volume still prints its label, while the
    // reason goes to stderr and the status is 1.
    auto damaged = test::RunCli({"--disk", path, "tree", "hd1/#1"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.out, "16-Bit FAT Disk\n");
    EXPECT_EQ(damaged.err, "Quarnel: Boot Record holds no FAT volume: 0 bytes per sector or 0 sectors per cluster!\n");
}
