// The backup's question before it writes over a floppy that holds files:
// asked for a floppy whose FAT shows files, not for a blank floppy nor for
// one an earlier backup wrote; a No writes nothing. On fixtures, then
// through quarnel-cli on images mkfs.fat and mcopy made, against sha256sum.
#include <gtest/gtest.h>

#include "imaging/imaging.h"
#include "support/run_cli.h"
#include "tool_fixture.h"
#include "tools/backup.h"

namespace quarnel {
namespace {

using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;

const std::string kQuestion = "Floppy Disk 1 holds files. Backing up to it destroys them. Go on?";

// A hard disk with one FAT16 partition and a floppy in slot 1, on the BIOS
// back-end.
struct Rig {
    explicit Rig(std::vector<uint8_t> floppyBytes)
    {
        DiskBuilder builder(5 * DiskBuilder::kCylinder255x63);
        FatVolume c(FatFormat::Fat16(20000));
        c.file("A.TXT", "alpha");
        builder.primary(0x06, 63, 20000, c);
        floppy->bytes = std::move(floppyBytes);
        disk->bytes = builder.bytes();
        floppySlot->inserted = floppy;
        diskSlot->inserted = disk;
        DriveTable table;
        table.floppies.push_back(test::SlotDrive(floppySlot, true));
        table.disks.push_back(test::SlotDrive(diskSlot, false, 255, 63));
        prog = std::make_unique<test::ToolProgram>(std::move(table), Backend::Bios);
    }
    // One backup run with the answers given to its questions.
    bool backup(std::deque<ui::Answer> answers = {})
    {
        prog->port.messages.shown.clear();
        prog->port.messages.answers = std::move(answers);
        ui::MemoryToolDialog dialog;
        BackupDialogOpen(*prog->program, dialog);
        floppy->log.clear();
        return BackupClicked(*prog->program, dialog);
    }
    std::vector<std::string> texts() { return prog->texts(); }
    bool floppyWritten() const
    {
        for (const auto& t : floppy->log)
            if (t.write) return true;
        return false;
    }
    std::shared_ptr<test::Slot> floppySlot = std::make_shared<test::Slot>(), diskSlot = std::make_shared<test::Slot>();
    std::shared_ptr<test::Disk> floppy = std::make_shared<test::Disk>(0), disk = std::make_shared<test::Disk>(0);
    std::unique_ptr<test::ToolProgram> prog;
};

TEST(BackupQuestion, AFloppyWithFilesIsAskedForAndNoWritesNothing)
{
    FatVolume f(FatFormat::Floppy1440());
    f.file("HELLO.TXT", "hello");
    Rig rig(f.bytes());
    const auto before = rig.floppy->bytes;
    EXPECT_FALSE(rig.backup({ui::Answer::No}));
    EXPECT_EQ(rig.texts(), std::vector<std::string>{kQuestion});
    EXPECT_FALSE(rig.floppyWritten());
    EXPECT_EQ(rig.floppy->bytes, before);
    // Yes: the backup runs as always.
    EXPECT_TRUE(rig.backup({ui::Answer::Yes}));
    EXPECT_EQ(rig.texts(), (std::vector<std::string>{kQuestion, "Backup completed successfully!"}));
    EXPECT_NE(rig.floppy->bytes, before);
}

TEST(BackupQuestion, NoQuestionForABlankFloppyOrOneAnEarlierBackupWrote)
{
    struct Case {
        const char* name;
        std::function<void(FatVolume&)> make;
    };
    const Case cases[] = {
        {"blank", [](FatVolume&) {}},
        // Clusters marked bad hold no file.
        {"blank with bad clusters", [](FatVolume& f) { f.setFatEntry(2, 0xFF7).setFatEntry(40, 0xFF7); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FatVolume f(FatFormat::Floppy1440());
        k.make(f);
        Rig rig(f.bytes());
        EXPECT_TRUE(rig.backup());
        EXPECT_EQ(rig.texts(), std::vector<std::string>{"Backup completed successfully!"});
        // The floppy now holds a backup: the next one goes ahead too.
        EXPECT_TRUE(rig.backup());
        EXPECT_EQ(rig.texts(), std::vector<std::string>{"Backup completed successfully!"});
        EXPECT_TRUE(rig.floppyWritten());
    }
    // A floppy that held files and was backed up onto once (Yes): its
    // cluster 2 holds the backup's partition table, and it is not asked
    // about again.
    FatVolume f(FatFormat::Floppy1440());
    f.file("HELLO.TXT", "hello");
    Rig rig(f.bytes());
    ASSERT_TRUE(rig.backup({ui::Answer::Yes}));
    EXPECT_TRUE(rig.backup());
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Backup completed successfully!"});
}

TEST(BackupQuestion, AFileWhoseFirstSectorIsNoPartitionTableStillAsks)
{
    // A file of 55AA-signed sectors with empty slots: not a backup's record.
    FatVolume f(FatFormat::Floppy1440());
    std::string sector(512, '\0');
    sector[510] = '\x55';
    sector[511] = '\xAA';
    f.file("BOOT.BIN", sector);
    Rig rig(f.bytes());
    const auto before = rig.floppy->bytes;
    EXPECT_FALSE(rig.backup());  // unanswered: No
    EXPECT_EQ(rig.texts(), std::vector<std::string>{kQuestion});
    EXPECT_EQ(rig.floppy->bytes, before);
}

int Sh(const std::string& cmd)
{
    int raw = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(BackupQuestionCli, UnansweredOffATerminalTheFloppyKeepsItsSha256)
{
    for (const char* tool : {"mkfs.fat", "mcopy", "mtype", "sfdisk", "sha256sum"})
        if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    using test::ShellQuote;
    test::TempDir dir;
    const std::string hd = dir.file("hd.img"), files = dir.file("files.img"), blank = dir.file("blank.img");
    ASSERT_EQ(Sh("truncate -s 32M " + ShellQuote(hd)), 0);
    ASSERT_EQ(Sh("printf 'label: dos\\nstart=63, size=40000, type=6\\n' | sfdisk -q " + ShellQuote(hd)), 0);
    ASSERT_EQ(Sh("mkfs.fat -F 16 --offset 63 -g 255/63 -h 63 " + ShellQuote(hd) + " 20000"), 0);
    ASSERT_EQ(Sh("mkfs.fat -C " + ShellQuote(files) + " 1440"), 0);
    ASSERT_EQ(Sh("mkfs.fat -C " + ShellQuote(blank) + " 1440"), 0);
    std::ofstream(dir.file("hello.txt")) << "hello, floppy\n";
    ASSERT_EQ(Sh("mcopy -i " + ShellQuote(files) + " " + ShellQuote(dir.file("hello.txt")) + " ::HELLO.TXT"), 0);
    auto sha = [&](const std::string& f) { return test::ShellOutput("sha256sum < " + ShellQuote(f)); };
    auto backup = [&](const std::string& floppy, bool yes) {
        std::vector<std::string> a{"--backend", "bios", "--floppy", floppy, "--disk", hd, "backup", "fd1", "hd1"};
        if (yes) a.insert(a.begin(), "--yes");
        return test::RunCli(a);
    };
    const std::string question = "Quarnel: " + kQuestion;

    const std::string before = sha(files);
    auto r = backup(files, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, question + " -> No\n");
    EXPECT_EQ(sha(files), before);
    EXPECT_EQ(test::ShellOutput("mtype -i " + ShellQuote(files) + " ::HELLO.TXT"), "hello, floppy\n");

    r = backup(files, true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, question + " -> Yes\nQuarnel: Backup completed successfully!\n");
    EXPECT_NE(sha(files), before);
    // Now a backup floppy: no question.
    r = backup(files, false);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Quarnel: Backup completed successfully!\n");

    r = backup(blank, false);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Quarnel: Backup completed successfully!\n");
}

}  // namespace
}  // namespace quarnel
