// quarnel-cli drives and the start-up checks every command shares.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/run_cli.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;

// Gives a test one folder with two image files and removes it again on destruction. The process id
// in the name keeps test processes that run at the same time apart, but two Images alive in one
// process would share the folder, and the first one destroyed would delete the other's files.
struct Images {
    Images()
    {
        dir = fs::temp_directory_path() / ("quarnel-drives-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        floppy = (dir / "f.img").string();
        disk = (dir / "a.img").string();
        std::ofstream(floppy).close();
        // 1474560 bytes are 2880 sectors of 512, or 1.406 MiB, which the listing rounds to 1.4
        // MiB. The stream above has to create the file first, because resize_file works only on an
        // existing one.
        fs::resize_file(floppy, 1474560);
        std::ofstream(disk).close();
        // 8 MiB divided by 512 gives the 16384 sectors expected in the listing.
        fs::resize_file(disk, 8 * 1024 * 1024);
    }
    ~Images() { fs::remove_all(dir); }
    fs::path dir;
    std::string floppy, disk;
};

TEST(CliDrives, ListsFloppyThenHardDiskWithTheirDetails)
{
    Images im;
    for (const char* backend : {"device", "bios"}) {
        auto r = test::RunCli({"--floppy", im.floppy, "--disk", im.disk, "--backend", backend, "drives"});
        EXPECT_EQ(r.status, 0) << r.err;
        // The whole output is compared, so the order of the drives, the order of the fields and
        // the tabs between them are all fixed here. The back-end column repeats the word given to
        // --backend.
        std::string want = "Floppy Disk 1\tfd1\t" + im.floppy + "\t2880 sectors (1.4 MiB)\t" + backend +
                           "\tread-write\n" + "Hard Disk 1\thd1\t" + im.disk + "\t16384 sectors (8.0 MiB)\t" +
                           backend + "\tread-write\n";
        EXPECT_EQ(r.out, want);
    }
    auto ro = test::RunCli({"--read-only", "--floppy", im.floppy, "drives"});
    EXPECT_NE(ro.out.find("\tread-only: --read-only was given\n"), std::string::npos) << ro.out;
}

TEST(CliDrives, ADriveThatCannotBeOpenedStopsTheStart)
{
    Images im;
    // The hard disk is good and comes first on the command line, yet nothing may reach standard
    // output: one bad drive stops the command before it lists anything.
    auto r = test::RunCli({"--disk", im.disk, "--floppy", (im.dir / "none.img").string(), "drives"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quarnel-cli: cannot open fd1 '" + (im.dir / "none.img").string() +
                         "': No such file or directory\n");
    EXPECT_TRUE(r.out.empty());
}

TEST(CliDrives, UsageErrorsAndHelp)
{
    EXPECT_EQ(test::RunCli({"--backend", "nt", "drives"}).status, 2);
    EXPECT_EQ(test::RunCli({"frobnicate"}).status, 2);
    auto help = test::RunCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("drives"), std::string::npos);
    EXPECT_NE(help.out.find("--bad-sectors"), std::string::npos);
    auto drivesHelp = test::RunCli({"drives", "--help"});
    EXPECT_EQ(drivesHelp.status, 0);
    EXPECT_NE(drivesHelp.out.find("Usage: quarnel-cli [DRIVE OPTIONS] [ANSWERS] drives"), std::string::npos);
}

// --geometry names a hard disk given, the demo set's one counted after the
// disks given by path; anything else is a usage error that names it.
TEST(CliDrives, GeometryOfAFloppyOrOfADiskNotGivenIsAUsageError)
{
    Images im;
    const std::string demo = "--demo=" + (im.dir / "demo").string();
    // Without another disk the demo set's disk is hd1, so hd2 is refused. With one --disk given,
    // that disk is hd1 and the demo disk becomes hd2, so the same option is accepted.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--floppy", im.floppy, "--geometry", "fd1=2/9", "drives"}, 2,
         "quarnel-cli: --geometry fd1=2/9: a geometry applies only to a hard disk (hd1, hd2, ...)\n"},
        {{demo, "--geometry", "hd2=16/63", "drives"}, 2,
         "quarnel-cli: --geometry hd2=16/63: there is no hard disk hd2 (the only hard disk given is hd1)\n"},
        {{"--disk", im.disk, demo, "--geometry", "hd2=16/63", "drives"}, 0, ""},
        {{demo, "--geometry", "hd1=16/63", "drives"}, 0, ""},
    };
    for (const Case& c : cases) {
        auto r = test::RunCli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[c.args.size() - 3] << " " << r.err;
        // This also holds for the accepted cases, which must leave standard error empty.
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(CliDrives, AMissingBiosLibraryIsAFailureMessage)
{
    // A copy of the program in a folder without the library.
    Images im;
    fs::copy_file(std::string(QUARNEL_BIN_DIR) + "/quarnel-cli", im.dir / "quarnel-cli");
    std::string cmd = test::ShellQuote((im.dir / "quarnel-cli").string()) + " --backend bios --disk " +
                      test::ShellQuote(im.disk) + " drives >/dev/null 2>" +
                      test::ShellQuote((im.dir / "err").string());
    // std::system returns a wait status, not the exit code, hence WEXITSTATUS below. The expected
    // code is 1, while usage errors and drives that cannot be opened give 2.
    int raw = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    std::ifstream f(im.dir / "err");
    std::string err((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(err, "Quarnel: Dodo32.DLL not found\n");
}

}  // namespace
}  // namespace quarnel
