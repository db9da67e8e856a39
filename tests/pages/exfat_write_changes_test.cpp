// Write Changes on the pages of an exFAT volume made by mkfs.exfat: every
// area of a healthy volume is written (the boot region is judged by the
// exFAT checks, not by a FAT boot record's reserved sectors); a boot region
// whose layout does not fit the volume is refused, naming why, and nothing
// is written.
#include <gtest/gtest.h>

#include "../tree/tree_test_util.h"
#include "imaging/imaging.h"
#include "pages/pages.h"
#include "support/exfat_card.h"
#include "support/image_drives.h"
#include "support/run_cli.h"

namespace quarnel {
namespace {

using test::ExfatCard;

constexpr uint64_t kSectors = 16384;  // an 8 MiB card, no partition table
const std::string kSixteen = "5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A";

ExfatCard Card()
{
    ExfatCard card = ExfatCard::Format(kSectors, "-L CARD");
    if (!card.empty()) card.add(card.root(), "hello.bin", 6000);
    return card;
}

void WriteImage(const std::string& path, const ExfatCard::Bytes& b)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

ExfatCard::Bytes ReadImage(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return ExfatCard::Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(ExfatWriteChanges, EveryAreaOfAHealthyVolumeIsWritten)
{
    ExfatCard card = Card();
    if (card.empty()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) missing";
    TempDir dir;
    const std::string path = dir.path + "/card.img";
    const uint64_t file = card.firstCluster(card.rootEntry(0x85));
    struct Case {
        const char* item;
        std::vector<std::string> move;  // --next, --mode
        uint64_t sector;                // the sector row 0 lies in
    } cases[] = {
        {"Root Directory/hello.bin", {}, card.clusterSector(uint32_t(file))},
        {"Root Directory", {}, card.clusterSector(card.root())},
        {"FAT 1", {}, card.fatOffset()},
        {"Allocation Bitmap", {}, card.clusterSector(card.bitmapCluster())},
        {"Up-case Table", {}, card.clusterSector(card.upcaseCluster())},
        {"Boot Region", {"--next", "2"}, 2},
        {"FAT 1", {"--mode", "raw", "--next", "1"}, uint64_t(card.fatOffset()) + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        WriteImage(path, card.b);
        std::vector<std::string> args{"--disk", path, "--yes", "edit", std::string("hd1/exFAT Disk/") + c.item};
        args.insert(args.end(), c.move.begin(), c.move.end());
        for (const char* a : {"--row", "0", "--bytes"}) args.push_back(a);
        args.push_back(kSixteen);
        args.push_back("--write");
        test::CliResult r = test::RunCli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Changes written successfully!"), std::string::npos) << r.err;
        const ExfatCard::Bytes after = ReadImage(path);
        ASSERT_EQ(after.size(), card.b.size());
        EXPECT_TRUE(std::all_of(after.begin() + long(c.sector * 512), after.begin() + long(c.sector * 512 + 16),
                                [](uint8_t x) { return x == 0x5A; }));
        EXPECT_TRUE(std::equal(after.begin() + long(c.sector * 512 + 16), after.end(),
                               card.b.begin() + long(c.sector * 512 + 16)));
    }
    // The volume written back unchanged is still one fsck.exfat accepts.
    WriteImage(path, card.b);
    test::CliResult same = test::RunCli({"--disk", path, "--yes", "edit", "hd1/exFAT Disk/Root Directory", "--row",
                                         "0", "--bytes", "- - - - - - - - - - - - - - - -", "--write"});
    EXPECT_EQ(same.status, 0) << same.err;
    if (ToolsPresent({"fsck.exfat"})) {
        EXPECT_EQ(RunCommand("fsck.exfat -n '" + path + "'").status, 0);
    }
}

// A boot region the tree still shows (its numbers bounded) whose layout
// claims more than the disk holds.
TEST(ExfatWriteChanges, ABootRegionPastTheVolumeIsRefusedAndNothingWritten)
{
    ExfatCard good = Card();
    if (good.empty()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) missing";
    TempDir dir;
    const std::string path = dir.path + "/card.img";
    struct Case {
        const char* name;
        uint64_t offset;
        int width;
        uint64_t value;
        std::string reason;
    } cases[] = {
        {"volume length past the disk", 72, 8, kSectors + 1, "Its volume length ends past the partition's last sector!"},
        {"cluster heap past the volume length", 92, 4, good.count() * 2, "Its cluster heap ends past its volume length!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExfatCard card = good;
        card.bootField(c.offset, c.width, c.value);
        WriteImage(path, card.b);
        test::CliResult r = test::RunCli({"--disk", path, "--yes", "edit", "hd1/exFAT Disk/Root Directory/hello.bin",
                                          "--row", "0", "--bytes", kSixteen, "--write"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Quarnel: Boot Region of the exFAT volume at sector 0 of Hard Disk 1 is damaged: " +
                             c.reason + "  Nothing written.\n"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(ReadImage(path) == card.b);
    }
}

// A boot region damaged after the tree was read (the FAT moved over the
// boot regions in both): the checks the tree makes refuse it at the write.
TEST(ExfatWriteChanges, ABootRegionDamagedSinceTheTreeWasReadIsRefused)
{
    ExfatCard card = Card();
    if (card.empty()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) missing";
    auto image = imaging::SectorImage::fromBytes(card.b);
    DriveTable table;
    table.disks.push_back(testkit::ImageDrive(image, false));
    ui::MemoryPort port;
    Program program(port.port(), table);
    InitialiseDiskAccess(program.disk);
    ui::TreeItem hd = port.tree.children(ui::kNoTreeItem).at(0);
    ExpandTreeItem(program, hd);
    ui::TreeItem volume = ChildNamed(port.tree, hd, "exFAT Disk");
    ExpandTreeItem(program, volume);
    ui::TreeItem root = ChildNamed(port.tree, volume, "Root Directory");
    ExpandTreeItem(program, root);
    const DiskItem file = *port.tree.itemData(ChildNamed(port.tree, root, "hello.bin"));
    program.checks.setChecked(kCmdSectorClusterDumping, true);
    SelectionChanged(program, &file);
    ASSERT_EQ(program.pages.PageMode, PageCluster);
    EditRowCommand(program, 0, [](std::array<uint8_t, 16>& bytes) {
        bytes.fill(0x5A);
        return true;
    });

    ExfatCard damaged = card;
    damaged.bootField(80, 4, 1);  // FatOffset 1: inside the boot regions
    for (uint64_t s = 0; s < 24; ++s) image->write(s, damaged.b.data() + s * 512, 512);
    const ExfatCard::Bytes before = image->bytes();
    port.messages.answers.assign(1, ui::Answer::Yes);
    WriteChanges(program);
    ASSERT_FALSE(port.messages.texts().empty());
    EXPECT_EQ(port.messages.texts().back(),
              "Boot Region of the exFAT volume at sector 0 of Hard Disk 1 is damaged: The exFAT boot sector places "
              "its FAT or cluster heap outside the volume!  Nothing written.");
    EXPECT_TRUE(image->bytes() == before);
    CloseDiskAccess(program.disk);
}

}  // namespace
}  // namespace quarnel
