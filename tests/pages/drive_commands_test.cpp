// Drives opened and closed while the program runs: Open Disk Image... by
// size or by the user's choice, Close Drive, the question about unwritten
// edits first, and the account a drive's tooltip shows.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "page_rig.h"
#include "pages/drive_commands.h"

namespace quarnel::pagetest {
namespace {

namespace fs = std::filesystem;

// A file of `bytes` zero bytes (a hole) in the test's own folder.
std::string MakeFile(const fs::path& dir, const std::string& name, uint64_t bytes, bool writable = true)
{
    fs::path path = dir / name;
    { std::ofstream(path, std::ios::binary); }
    // The stream above is closed at the end of its own block, so the file exists and is not held
    // open here; resize_file needs an existing file and extends it with zeros.
    fs::resize_file(path, bytes);
    // Write permission goes last, because an ordinary user cannot resize a file already set to
    // 0444.
    if (!writable) ::chmod(path.c_str(), 0444);
    return path.string();
}

struct DriveRig : Rig {
    explicit DriveRig(DriveTable t, Backend backend = Backend::Device) : Rig(std::move(t), backend) {}
    // The root items' labels, in order.
    std::vector<std::string> roots() const
    {
        std::vector<std::string> out;
        for (ui::TreeItem item : tree.children(ui::kNoTreeItem)) out.push_back(tree.text(item));
        return out;
    }
    // at() throws when the tree has n roots or fewer, so an absent drive ends the test instead of
    // yielding a stray item.
    ui::TreeItem root(std::size_t n) const { return tree.children(ui::kNoTreeItem).at(n); }
};

class DriveCommands : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        // For a parameterised test name() has the form "Test/Param", so the path gains one more
        // level; create_directories below makes the parent as well. The process number keeps
        // parallel runs apart.
        dir = fs::temp_directory_path() /
              ("quarnel-drive-commands-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overload does not throw on a filesystem error, so a failed clean-up
        // leaves the result of the test alone.
        fs::remove_all(dir, ec);
    }
    // Writes first.img into dir, so it may be called only once SetUp has run. 4 MiB is 8192
    // sectors of 512 bytes and no floppy size, which makes the drive easy to tell from the images
    // added later.
    DriveTable OneDisk()
    {
        DriveTable t;
        DriveConfig c;
        c.path = MakeFile(dir, "first.img", 4 * 1024 * 1024);
        t.disks.push_back(c);
        return t;
    }
    fs::path dir;
};

TEST(FloppyImageSize, StandardFormatsOnly)
{
    // The match is exact: around 1474560 the table tries one byte more (1474561), one sector less
    // (1474048) and one sector more (1475072), and all three are refused.
    struct Case {
        uint64_t bytes;
        bool floppy;
    } cases[] = {
        {163840, true},  {368640, true},  {737280, true},   {1228800, true}, {1474560, true},
        {1720320, true}, {2949120, true}, {1474561, false}, {1474048, false}, {1475072, false},
        {0, false},      {512, false},    {4194304, false},
    };
    for (const Case& c : cases) EXPECT_EQ(FloppyImageSize(c.bytes), c.floppy) << c.bytes;
}

TEST_P(DriveCommands, OpensByItsSizeAfterTheDrivesOfItsKind)
{
    DriveRig rig(OneDisk(), GetParam());
    ASSERT_EQ(rig.roots(), (std::vector<std::string>{"Hard Disk 1"}));

    std::string floppy = MakeFile(dir, "a.img", 1474560);
    // Floppies stand before hard disks in the tree, so this later image becomes root 0 and pushes
    // Hard Disk 1 to root 1.
    ASSERT_TRUE(OpenDiskImage(rig.p(), floppy, ImageKind::BySize));
    EXPECT_EQ(rig.roots(), (std::vector<std::string>{"Floppy Disk 1", "Hard Disk 1"}));
    // The new drive is the one selected, and its page is built from it.
    EXPECT_EQ(rig.tree.selected(), rig.root(0));
    EXPECT_EQ(rig.pages().PageItem.drive, 0);
    EXPECT_EQ(DriveSectors(rig.p().disk, 0), 2880u);

    std::string disk = MakeFile(dir, "b.img", 8 * 1024 * 1024);
    ASSERT_TRUE(OpenDiskImage(rig.p(), disk, ImageKind::BySize));
    EXPECT_EQ(rig.roots(), (std::vector<std::string>{"Floppy Disk 1", "Hard Disk 1", "Hard Disk 2"}));
    EXPECT_EQ(rig.tree.selected(), rig.root(2));
    // Hard disks are numbered from 0x80 and floppies from 0, so 0x81 is the second hard disk; 8
    // MiB / 512 = 16384 sectors.
    EXPECT_EQ(DriveSectors(rig.p().disk, 0x81), 16384u);
    EXPECT_TRUE(rig.texts().empty());
}

TEST_P(DriveCommands, TheUsersChoiceOverridesTheSize)
{
    DriveRig rig(OneDisk(), GetParam());
    std::string floppySized = MakeFile(dir, "a.img", 1474560);
    // BySize would make a floppy of these 1474560 bytes. Finding the 2880 sectors under 0x81
    // proves that the file went into the hard disk table.
    ASSERT_TRUE(OpenDiskImage(rig.p(), floppySized, ImageKind::HardDisk));
    EXPECT_EQ(rig.roots(), (std::vector<std::string>{"Hard Disk 1", "Hard Disk 2"}));
    EXPECT_EQ(DriveSectors(rig.p().disk, 0x81), 2880u);
}

TEST_P(DriveCommands, AFileThatCannotBeOpenedChangesNothing)
{
    DriveRig rig(OneDisk(), GetParam());
    std::string missing = (dir / "none.img").string();
    EXPECT_FALSE(OpenDiskImage(rig.p(), missing, ImageKind::BySize));
    EXPECT_EQ(rig.texts(), (std::vector<std::string>{"Cannot open " + missing + ": No such file or directory"}));
    EXPECT_EQ(rig.roots(), (std::vector<std::string>{"Hard Disk 1"}));
    // The table is checked as well as the tree, since a drive added before the failed open would
    // shift the numbers of later ones.
    EXPECT_EQ(rig.p().disk.drives.disks.size(), 1u);
}

TEST_P(DriveCommands, CloseDriveRenumbersTheDrivesAfterIt)
{
    DriveRig rig(OneDisk(), GetParam());
    std::string second = MakeFile(dir, "second.img", 2 * 1024 * 1024);
    ASSERT_TRUE(OpenDiskImage(rig.p(), second, ImageKind::HardDisk));
    // Opening an image selects it, so the first drive has to be selected again before it can be
    // the one closed.
    rig.tree.select(rig.root(0));
    ASSERT_TRUE(CloseSelectedDrive(rig.p()));
    EXPECT_EQ(rig.roots(), (std::vector<std::string>{"Hard Disk 1"}));
    ASSERT_EQ(rig.p().disk.drives.disks.size(), 1u);
    EXPECT_EQ(rig.p().disk.drives.disks[0].path, second);
    // Hard Disk 1 is now the 2 MiB image.
    EXPECT_EQ(DriveSectors(rig.p().disk, 0x80), 4096u);
    // The selection moves to the drive that is left, which is why the next Close Drive works
    // without another select.
    EXPECT_EQ(rig.tree.selected(), rig.root(0));

    // The last drive closed: an empty tree, an empty list, nothing to step to.
    ASSERT_TRUE(CloseSelectedDrive(rig.p()));
    EXPECT_TRUE(rig.roots().empty());
    EXPECT_EQ(rig.rows(), 0);
    EXPECT_FALSE(rig.pages().NextAllowed);
    EXPECT_FALSE(rig.pages().PreviousAllowed);
    // With nothing selected, Close Drive has nothing to close.
    EXPECT_FALSE(CloseSelectedDrive(rig.p()));
    EXPECT_TRUE(rig.texts().empty());
}

TEST_P(DriveCommands, AnItemInsideADriveIsNoDriveToClose)
{
    imaging::FatVolume volume(imaging::FatFormat::Fat16(40000, 8));
    imaging::DiskBuilder builder(50000);
    builder.primary(0x06, 63, 40000, volume);
    DriveTable t;
    t.disks.push_back(testkit::ImageDrive(builder.image(), false, "hd.img"));
    DriveRig rig(std::move(t), GetParam());
    // The items below a drive are read from its expanded node, so this has to succeed before
    // children() is asked for them.
    ASSERT_TRUE(ExpandTreeItem(rig.p(), rig.root(0)));
    std::vector<ui::TreeItem> inside = rig.tree.children(rig.root(0));
    ASSERT_FALSE(inside.empty());
    // Close Drive goes by the selected item, and one below a root must not be taken for its drive.
    rig.tree.select(inside.front());
    EXPECT_FALSE(CloseSelectedDrive(rig.p()));
    EXPECT_EQ(rig.roots().size(), 1u);
}

TEST_P(DriveCommands, UnwrittenEditsAreAskedAboutFirst)
{
    DriveRig rig(OneDisk(), GetParam());
    // Raw Sector Dumping gives the drive a hex page, whose rows can be edited; the other modes
    // show a hard disk differently or not by single raw sectors.
    rig.modes(false, true);
    rig.tree.select(rig.root(0));
    // The callback stands in for the edit dialog: it changes the 16 bytes of row 0 and returns
    // true to accept them. The image is all zeros, so 0x55 is a real change.
    EditRowCommand(rig.p(), 0, [](std::array<uint8_t, 16>& bytes) {
        bytes[0] = 0x55;
        return true;
    });
    ASSERT_TRUE(PageHasChanges(rig.p()));
    std::string other = MakeFile(dir, "other.img", 2 * 1024 * 1024);

    // Cancel: nothing opened, nothing closed, the edit kept.
    rig.messages.answers = {ui::Answer::Cancel};
    EXPECT_FALSE(OpenDiskImage(rig.p(), other, ImageKind::HardDisk));
    rig.messages.answers = {ui::Answer::Cancel};
    EXPECT_FALSE(CloseSelectedDrive(rig.p()));
    EXPECT_EQ(rig.roots(), (std::vector<std::string>{"Hard Disk 1"}));
    EXPECT_TRUE(PageHasChanges(rig.p()));
    // One question for each of the two refused commands, neither of which touched the drives or
    // the edit.
    ASSERT_EQ(rig.messages.shown.size(), 2u);
    EXPECT_EQ(rig.messages.shown[0].buttons, ui::Buttons::WriteDiscardCancel);

    // Discard (No): the image opens.
    rig.messages.answers = {ui::Answer::No};
    EXPECT_TRUE(OpenDiskImage(rig.p(), other, ImageKind::HardDisk));
    EXPECT_EQ(rig.roots(), (std::vector<std::string>{"Hard Disk 1", "Hard Disk 2"}));
    EXPECT_FALSE(PageHasChanges(rig.p()));
}

TEST_P(DriveCommands, SummaryNamesPathSizeSectorSizeAndWhyReadOnly)
{
    DriveTable t = OneDisk();
    DriveRig rig(std::move(t), GetParam());
    std::string locked = MakeFile(dir, "locked.img", 1474560, false);
    ASSERT_TRUE(OpenDiskImage(rig.p(), locked, ImageKind::BySize));
    EXPECT_EQ(DriveSummary(rig.p().disk, 0x80),
              "Hard Disk 1: " + (dir / "first.img").string() + ", 8192 sectors (4.0 MiB), 512-byte sectors, read-write");
    std::string summary = DriveSummary(rig.p().disk, 0);
    // rfind with position 0 is a prefix test. The reason that follows "read-only: " is left out of
    // the comparison, and the summary is printed if the prefix differs. 1474560 bytes are 1.406
    // MiB, shown as 1.4.
    EXPECT_EQ(summary.rfind("Floppy Disk 1: " + locked + ", 2880 sectors (1.4 MiB), 512-byte sectors, read-only: ", 0),
              0u)
        << summary;
}

TEST_P(DriveCommands, ReadOnlyRunOpensImagesReadOnly)
{
    DriveTable t = OneDisk();
    t.readOnly = true;
    // The run-wide flag and the flag of the drive are separate fields. x.img itself is writable,
    // so its device can only be read-only because of the run-wide one.
    t.disks[0].readOnly = true;
    DriveRig rig(std::move(t), GetParam());
    std::string image = MakeFile(dir, "x.img", 1474560);
    ASSERT_TRUE(OpenDiskImage(rig.p(), image, ImageKind::Floppy));
    BlockDevice* device = rig.p().disk.deviceOf(0);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->readOnly());
}

INSTANTIATE_TEST_SUITE_P(Backends, DriveCommands, ::testing::Values(Backend::Device, Backend::Bios), BackendName);

}  // namespace
}  // namespace quarnel::pagetest
