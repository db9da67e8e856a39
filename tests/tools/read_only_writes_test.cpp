// Every write path on a drive that takes no writes: refused before its
// question and before any transfer, once, in a message that names the drive
// and why; the images stay as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/run_cli.h"
#include "tool_fixture.h"

namespace quarnel {
namespace {

using test::RunCli;

// The row of the demo floppy's deleted file on its root directory page.
int DeletedRow(const std::string& demo)
{
    // The result is the row number handed to the undelete command, or -1 when no line contains
    // "-Deleted"; the caller asserts that it is not negative before using it.
    auto page = RunCli({"--demo=" + demo, "page", "fd1/Root Directory", "--tsv"});
    std::istringstream lines(page.out);
    std::string line;
    // The first line is dropped as it is no row, so the line after it counts as row 0; the
    // "#status" line ends the rows.
    std::getline(lines, line);
    for (int r = 0; std::getline(lines, line) && line.rfind("#status", 0) != 0; ++r)
        if (line.find("-Deleted") != std::string::npos) return r;
    return -1;
}

TEST(ReadOnlyWrites, EveryWritePathIsRefusedBeforeItsQuestion)
{
    test::TempDir dir;
    const std::string demo = dir.file("demo");
    ASSERT_EQ(RunCli({"demo", demo}).status, 0);
    const int row = DeletedRow(demo);
    ASSERT_GE(row, 0);
    const std::string target = dir.file("target.img");
    // 1474560 bytes are 2880 sectors of 512, the size of a 1.44 MB floppy. The zeros mean that a
    // non-zero byte copied here from fd1 would change the hash below.
    test::WriteFile(target, std::vector<uint8_t>(1474560, 0));
    const std::string fd1 = demo + "/fd1.img", fd2 = demo + "/fd2.img", hd1 = demo + "/hd1.img";
    const std::string sixteen = "5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A";
    const std::string flag = "--read-only was given", mode = "the image file's mode (0444) lets no one write it";
    struct Case {
        const char* name;
        std::string image444;  // made 0444 for the run; else --read-only is given
        std::vector<std::string> args;
        std::string drive, reason;
    } cases[] = {
        {"write changes", "", {"--yes", "edit", "hd1", "--row", "0", "--bytes", sixteen, "--write"}, "Hard Disk 1 (" + hd1 + ")", flag},
        {"write changes 0444", hd1, {"--yes", "edit", "hd1", "--row", "0", "--bytes", sixteen, "--write"}, "Hard Disk 1 (" + hd1 + ")", mode},
        {"undelete", "", {"--yes", "undelete", "fd1/Root Directory", std::to_string(row)}, "Floppy Disk 1 (" + fd1 + ")", flag},
        {"undelete 0444", fd1, {"--yes", "undelete", "fd1/Root Directory", std::to_string(row)}, "Floppy Disk 1 (" + fd1 + ")", mode},
        {"backup's floppy", "", {"--yes", "--backend", "bios", "backup", "fd2", "hd1"}, "Floppy Disk 2 (" + fd2 + ")", flag},
        {"backup's floppy 0444", fd2, {"--yes", "--backend", "bios", "backup", "fd2", "hd1"}, "Floppy Disk 2 (" + fd2 + ")", mode},
        {"restore", "", {"--yes", "--backend", "bios", "restore", "fd2", "hd1"}, "Hard Disk 1 (" + hd1 + ")", flag},
        {"restore 0444", hd1, {"--yes", "--backend", "bios", "restore", "fd2", "hd1"}, "Hard Disk 1 (" + hd1 + ")", mode},
        {"floppy copy's target", "", {"--no", "diskcopy", "fd1", "--target", target}, "Floppy Disk 1 (" + target + ")", flag},
        {"floppy copy's target 0444", target, {"--no", "diskcopy", "fd1", "--target", target}, "Floppy Disk 1 (" + target + ")", mode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--demo=" + demo};
        // A case sets up one cause: with image444 empty the flag is given, otherwise that image
        // loses its write bits. The reason expected in the message follows from this choice.
        if (c.image444.empty()) args.push_back("--read-only");
        else ASSERT_EQ(::chmod(c.image444.c_str(), 0444), 0);
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The hash is taken per case over the four images joined, so a write to a drive other than
        // the refused one shows too. It covers contents, not modes.
        const std::string before = test::ShellOutput("cat " + fd1 + " " + fd2 + " " + hd1 + " " + target + " | sha256sum");
        auto r = RunCli(args);
        // The mode is put back before the checks, so the next case starts with a writable image
        // and meets its own cause alone.
        if (!c.image444.empty()) ::chmod(c.image444.c_str(), 0644);
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string refusal = "Quarnel: Nothing was written: " + c.drive + " is read-only because " + c.reason + ".\n";
        const std::size_t at = r.err.find(refusal);
        EXPECT_NE(at, std::string::npos) << r.err;
        // The search starts one past the first hit to catch a repeat. Without a first hit, npos +
        // 1 wraps to 0 and this check adds no second failure.
        EXPECT_EQ(r.err.find(refusal, at + 1), std::string::npos) << "told once: " << r.err;
        // The arguments already answer the question through --yes or --no, so the exit status
        // would not show whether it was asked; its text has to be looked for.
        EXPECT_EQ(r.err.find("Are you sure"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Disk failure"), std::string::npos) << r.err;
        EXPECT_EQ(test::ShellOutput("cat " + fd1 + " " + fd2 + " " + hd1 + " " + target + " | sha256sum"), before);
    }
}

}  // namespace
}  // namespace quarnel
