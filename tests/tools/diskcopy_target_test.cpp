// The floppy copy onto a target the user names: a target larger than the
// floppy, or one that holds a partition table or a file system that is not
// a floppy of the source's own format, is named in a question before
// anything is written, and unanswered (No) keeps every byte; a path that is
// no image file or block device is refused and left as it is. Through
// quarnel-cli on image files, as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "imaging/imaging.h"
#include "support/run_cli.h"
#include "tool_fixture.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;

int Sh(const std::string& cmd)
{
    int raw = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

constexpr std::size_t kFloppyBytes = 2880 * 512;

struct DiskCopyTarget : ::testing::Test {
    void SetUp() override
    {
        FatVolume fd(FatFormat::Floppy1440());
        fd.file("SOURCE.TXT", "the source floppy\r\n");
        source = fd.bytes();
        test::WriteFile(sourcePath, source);
    }
    test::CliResult copy(const std::string& target, bool yes = false)
    {
        std::vector<std::string> a{"--floppy", sourcePath, "diskcopy", "fd1", "--target", target};
        if (yes) a.insert(a.begin(), "--yes");
        return test::RunCli(a);
    }
    // The line of the question in what quarnel-cli printed, "" when none.
    static std::string question(const std::string& err)
    {
        const std::size_t at = err.find("Go on? -> ");
        if (at == std::string::npos) return "";
        const std::size_t begin = err.rfind("Quarnel: ", at);
        return err.substr(begin, err.find('\n', at) - begin);
    }
    test::TempDir dir;
    const std::string sourcePath = dir.file("source.img");
    std::vector<uint8_t> source;
};

// A 74 MB hard-disk image (a table and a FAT16 partition), a 2.88 M floppy,
// and 1.44 M images of another format or another file system.
TEST_F(DiskCopyTarget, ATargetThatHoldsSomethingElseIsNamedAndNoKeepsEveryByte)
{
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        const char* asked;  // a part of the question
    };
    const Case cases[] = {
        {"a hard-disk image",
         [] {
             DiskBuilder disk(9 * DiskBuilder::kCylinder255x63);  // 74 MB
             FatVolume c(FatFormat::Fat16(100000));
             c.file("KEEP.TXT", "hard disk data");
             disk.primary(0x06, 63, 100000, c);
             return disk.bytes();
         },
         "holds an MBR partition table with 1 partition and is 70.6 MiB (144,585 sectors), larger than the 1.4 MiB "
         "floppy"},
        {"a larger floppy",
         [] {
             FatFormat f = FatFormat::Floppy1440();  // 2.88 M: 2 heads of 36 sectors
             f.totalSectors = 5760;
             f.sectorsPerTrack = 36;
             f.sectorsPerCluster = 2;
             f.rootEntries = 240;
             return FatVolume(f).bytes();
         },
         "holds a FAT12 file system of 5,760 sectors and is 2.8 MiB (5,760 sectors), larger than the 1.4 MiB floppy"},
        {"a 720 K file system in a 1.44 M image",
         [] {
             std::vector<uint8_t> b = FatVolume(FatFormat::Floppy720()).bytes();
             b.resize(kFloppyBytes, 0);
             return b;
         },
         "holds a FAT12 file system of 1,440 sectors and is 1.4 MiB (2,880 sectors).  Writing the copy over it"},
        {"a file system of the floppy's geometry but fewer sectors",
         [] {
             FatFormat f = FatFormat::Floppy1440();  // 2 heads of 18 sectors, as the source
             f.totalSectors = 2400;
             std::vector<uint8_t> b = FatVolume(f).bytes();
             b.resize(kFloppyBytes, 0);
             return b;
         },
         "holds a FAT12 file system of 2,400 sectors and is 1.4 MiB (2,880 sectors).  Writing the copy over it"},
        {"an NTFS boot sector",
         [] {
             std::vector<uint8_t> b(kFloppyBytes, 0);
             const std::string oem = "\xEB\x52\x90NTFS    ";
             std::copy(oem.begin(), oem.end(), b.begin());
             b[510] = 0x55, b[511] = 0xAA;
             return b;
         },
         "holds an NTFS file system and is 1.4 MiB"},
        {"a blank image larger than the floppy", [] { return std::vector<uint8_t>(kFloppyBytes + 512, 0); },
         "Floppy Disk 1 (" /* named by the drive and path */},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string target = dir.file("target.img");
        const std::vector<uint8_t> before = k.make();
        test::WriteFile(target, before);
        auto r = copy(target);
        EXPECT_EQ(r.status, 1);
        const std::string q = question(r.err);
        EXPECT_NE(q.find(k.asked), std::string::npos) << r.err;
        EXPECT_NE(q.find("Floppy Disk 1 (" + target + ")"), std::string::npos) << q;
        EXPECT_TRUE(q.ends_with("Writing the copy over it destroys what it holds.  Go on? -> No")) << q;
        EXPECT_TRUE(test::ReadFile(target) == before) << "written without a Yes";

        // Yes writes the copy over its start; the rest stays.
        r = copy(target, true);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> after = test::ReadFile(target);
        ASSERT_EQ(after.size(), before.size());
        EXPECT_TRUE(std::equal(source.begin(), source.end(), after.begin()));
        EXPECT_TRUE(std::equal(before.begin() + kFloppyBytes, before.end(), after.begin() + kFloppyBytes));
    }
}

// Real tools' images: a GUID partition table and ext2, both of the floppy's
// size, so that only what they hold is asked about.
TEST_F(DiskCopyTarget, GptAndExtImagesMadeByTheirToolsAreAskedAbout)
{
    for (const char* tool : {"sfdisk", "mke2fs"})
        if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    using test::ShellQuote;
    const std::string gpt = dir.file("gpt.img"), ext = dir.file("ext.img");
    ASSERT_EQ(Sh("truncate -s 1440K " + ShellQuote(gpt) + " && printf 'label: gpt\\nstart=40, size=2000\\n' | sfdisk -q " +
                 ShellQuote(gpt)),
              0);
    ASSERT_EQ(Sh("truncate -s 1440K " + ShellQuote(ext) + " && mke2fs -q -F -t ext2 " + ShellQuote(ext)), 0);
    const struct {
        std::string path;
        const char* asked;
    } cases[] = {{gpt, "holds a GUID partition table with 1 partition and is 1.4 MiB"},
                 {ext, "holds an ext2/3/4 file system and is 1.4 MiB"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        const std::vector<uint8_t> before = test::ReadFile(k.path);
        auto r = copy(k.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(question(r.err).find(k.asked), std::string::npos) << r.err;
        EXPECT_TRUE(test::ReadFile(k.path) == before);
    }
}

// The usual use: another floppy of the source's format (files and all), or
// a new image, takes the copy without a question.
TEST_F(DiskCopyTarget, AFloppyOfTheSameFormatOrANewImageIsWrittenWithoutAQuestion)
{
    FatVolume other(FatFormat::Floppy1440());
    other.file("OLD.TXT", "an old floppy");
    const std::string same = dir.file("same.img"), made = dir.file("new.img");
    test::WriteFile(same, other.bytes());
    for (const std::string& target : {same, made}) {
        SCOPED_TRACE(target);
        auto r = copy(target);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(question(r.err), "");
        EXPECT_TRUE(test::ReadFile(target) == source);
    }
}

// A path that is no image file or block device is refused, whatever it is,
// and left as it is: a link is not followed (not even to make a file where
// it points), a FIFO is not opened.
TEST_F(DiskCopyTarget, APathThatIsNoImageOrBlockDeviceIsRefusedAndLeftAlone)
{
    const std::string image = dir.file("real.img"), link = dir.file("link.img"), dangling = dir.file("dangling.img"),
                      fifo = dir.file("fifo"), folder = dir.file("folder");
    const std::vector<uint8_t> bytes(kFloppyBytes, 0xF6);
    test::WriteFile(image, bytes);
    ASSERT_EQ(::symlink(image.c_str(), link.c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("nowhere.img").c_str(), dangling.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directory(folder);
    const struct {
        std::string path;
        std::string told;
    } cases[] = {
        {link, "Target " + link + " is a symbolic link!  Name the image or device it points to.  Nothing written to it!"},
        {dangling,
         "Target " + dangling + " is a symbolic link!  Name the image or device it points to.  Nothing written to it!"},
        {fifo, "Target " + fifo + " is a FIFO, not a disk image or block device!  Nothing written to it!"},
        {folder, "Target " + folder + " is a folder, not a disk image or block device!  Nothing written to it!"},
        {"/dev/null", "Target /dev/null is a character device, not a disk image or block device!  Nothing written to it!"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        auto r = copy(k.path, /*yes=*/true);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Quarnel: " + k.told + "\n"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(test::ReadFile(image) == bytes);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(dir.file("nowhere.img")));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace quarnel
