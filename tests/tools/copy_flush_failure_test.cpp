// Copy and Save when the flush of the file they wrote fails (fsync made to
// fail by strace's fault injection): the failure is a failed write, said
// with its reason, and neither the file nor its temporary is left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "imaging/imaging.h"
#include "support/run_cli.h"
#include "tool_fixture.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using imaging::FatFormat;
using imaging::FatVolume;
using test::ShellQuote;

// Drives the real command-line program under strace so that one injected fsync error hits first a
// copy, then a save, of the same floppy image. Each run yields its exit status and error text, and
// the test then lists the folder written to, which must be empty. Both runs share one scratch file
// for stderr, so each is read back before the next run overwrites it.
struct CliRun {
    int status = -1;
    std::string err;
};

// quarnel-cli under strace, the first fsync it makes failing with EIO.
CliRun FirstFsyncFails(const std::string& args, const fs::path& scratch)
{
    const fs::path err = scratch / "stderr.txt";
    // strace's own trace goes to /dev/null, leaving only the program's messages in the captured
    // stderr, and strace passes on the program's exit status.
    const std::string cmd = "strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:error=EIO:when=1 " +
                            ShellQuote(std::string(QUARNEL_BIN_DIR) + "/quarnel-cli") + " " + args +
                            " </dev/null >/dev/null 2>" + ShellQuote(err.string());
    CliRun r;
    const int raw = std::system(cmd.c_str());
    // system() returns a wait status, not an exit code; -1 marks a run that did not exit normally
    // and can't match the expected 1.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(err);
    r.err.assign(std::istreambuf_iterator<char>(in), {});
    return r;
}

std::set<std::string> Names(const fs::path& dir)
{
    std::set<std::string> out;
    // The iterator skips only "." and "..", so a leftover temporary with a leading dot is listed
    // too.
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

TEST(CopyFlushFailure, AFileWhoseFlushFailsIsNotLeftAsIfWhole)
{
    if (!test::HaveTool("strace")) GTEST_SKIP() << "strace is not installed";
    // A trial run on a harmless command: it fails where tracing is forbidden or strace does not
    // know the inject option.
    if (std::system("strace -qq -o /dev/null -e trace=fsync -e inject=fsync:error=EIO true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace cannot inject faults here";
    test::TempDir dir;
    FatVolume v(FatFormat::Floppy1440());
    v.file("A.TXT", "contents of a\n");
    const std::string image = dir.file("flush.img");
    {
        // The inner scope closes the stream, so the image is complete on disk before the program
        // opens it.
        std::ofstream f(image, std::ios::binary);
        f.write(reinterpret_cast<const char*>(v.bytes().data()), static_cast<std::streamsize>(v.bytes().size()));
    }

    const fs::path dest = dir.path / "dest";
    fs::create_directories(dest);
    CliRun copy = FirstFsyncFails("--floppy " + ShellQuote(image) + " copy " + ShellQuote("fd1/Root Directory") + " " +
                                   ShellQuote(dest.string()),
                               dir.path);
    EXPECT_EQ(copy.status, 1) << copy.err;
    EXPECT_NE(copy.err.find("Cannot write the file A.TXT: Input/output error"), std::string::npos) << copy.err;
    EXPECT_EQ(Names(dest), std::set<std::string>{}) << copy.err;

    // A folder of its own, since dir.path already holds the image and stderr.txt.
    const fs::path saved = dir.path / "out" / "floppy.img";
    fs::create_directories(saved.parent_path());
    CliRun save = FirstFsyncFails("--floppy " + ShellQuote(image) + " save fd1 " + ShellQuote(saved.string()) +
                                   " --count 4",
                               dir.path);
    EXPECT_EQ(save.status, 1) << save.err;
    EXPECT_NE(save.err.find("Cannot write the file " + saved.string() + ": Input/output error"), std::string::npos)
        << save.err;
    EXPECT_EQ(Names(saved.parent_path()), std::set<std::string>{}) << save.err;
}

}  // namespace
}  // namespace quarnel
