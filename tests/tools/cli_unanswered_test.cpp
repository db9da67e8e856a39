// quarnel-cli with no one to answer its questions (standard input is no
// terminal, no answer flag given): a floppy copy that meets a failed track
// ends there and writes nothing more.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "imaging/imaging.h"
#include "support/run_cli.h"
#include "tool_fixture.h"

namespace quarnel {
namespace {

using test::RunCli;

constexpr const char* kWriteAbort = "Quarnel: Disk failure during write operation!! -> Abort";
constexpr const char* kReadAbort = "Quarnel: Disk failure during read operation!! -> Abort";
constexpr const char* kStopYes = "Quarnel: Stop Operation? -> Yes";
constexpr const char* kStopNo = "Quarnel: Stop Operation? -> No";
constexpr std::size_t kFloppyBytes = 1474560;  // 80 cylinders, 2 heads, 18 sectors

// How many lines of `text` are `line`.
int CountLines(const std::string& text, const std::string& line)
{
    int n = 0;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) n += l == line;
    return n;
}

struct CopyFixture {
    CopyFixture()
    {
        imaging::FatVolume v(imaging::FatFormat::Floppy1440());
        v.fileOfSize("DATA.BIN", 200 * 512, 'd');
        const std::optional<Failure> written = imaging::WriteFileAtomically(source, v.bytes());
        EXPECT_FALSE(written) << written->message;
        test::WriteFile(target, std::vector<uint8_t>(kFloppyBytes, 0));
    }
    bool exists(const std::string& path) const
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }
    test::TempDir dir;
    std::string source = dir.file("source.img"), target = dir.file("target.img"), second = dir.file("second.img");
};

// A target that takes no write is refused before its first track, once, in
// a message that names the drive and why; no track fails and the target is
// unchanged. The copy goes on to the next --target, which is written where
// it can be (0444 on the first only), refused the same way under --read-only
// (and never made).
TEST(ToolsCliUnanswered, DiskcopyOntoAWriteProtectedTargetIsRefusedBeforeItsFirstTrack)
{
    struct Case {
        const char* name;
        bool readOnlyFlag;  // --read-only, else the image grants no write access
        const char* reason;
    } cases[] = {{"image mode 0444", false, "the image file's mode (0444) lets no one write it"},
                 {"--read-only", true, "--read-only was given"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyFixture f;
        std::vector<std::string> args;
        if (c.readOnlyFlag) args.push_back("--read-only");
        else ASSERT_EQ(::chmod(f.target.c_str(), 0444), 0);
        for (const char* a : {"--floppy", f.source.c_str(), "diskcopy", "fd1", "--target", f.target.c_str(),
                              "--target", f.second.c_str()})
            args.emplace_back(a);
        auto r = RunCli(args);
        EXPECT_EQ(CountLines(r.err, "Quarnel: Nothing was written: Floppy Disk 1 (" + f.target +
                                        ") is read-only because " + c.reason + "."),
                  1)
            << r.err;
        EXPECT_EQ(CountLines(r.err, kWriteAbort), 0) << r.err;
        EXPECT_TRUE(test::ReadFile(f.target) == std::vector<uint8_t>(kFloppyBytes, 0));
        if (c.readOnlyFlag) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_FALSE(f.exists(f.second));
        } else {
            EXPECT_TRUE(test::ReadFile(f.second) == test::ReadFile(f.source)) << r.err;
        }
    }
}

// --no is an answer: the copy goes on after each failure, as asked, over
// every one of the 160 tracks. The target opens for writing but lies on a
// file system of one page, so every track's write fails: a user and mount
// namespace gives the test that file system without root.
TEST(ToolsCliUnanswered, AnExplicitNoGoesOnAfterEachFailure)
{
    CopyFixture f;
    const std::string full = f.dir.file("full");
    ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
    const std::string target = full + "/target.img", err = f.dir.file("err");
    std::string cmd = "unshare -rm sh -c " +
                      test::ShellQuote("mount -t tmpfs -o size=4k none " + test::ShellQuote(full) +
                                       " || exit 99; truncate -s " + std::to_string(kFloppyBytes) + " " +
                                       test::ShellQuote(target) + " && " +
                                       test::ShellQuote(std::string(QUARNEL_BIN_DIR) + "/quarnel-cli") +
                                       " --no --floppy " + test::ShellQuote(f.source) + " diskcopy fd1 --target " +
                                       test::ShellQuote(target)) +
                      " </dev/null >/dev/null 2>" + test::ShellQuote(err);
    int raw = std::system(cmd.c_str());
    int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::string text;
    for (uint8_t b : test::ReadFile(err)) text.push_back(static_cast<char>(b));
    if (status == 99 || text.find("unshare:") != std::string::npos)
        GTEST_SKIP() << "no user and mount namespace here to make a full file system in: " << text;
    EXPECT_EQ(status, 1) << text;
    EXPECT_EQ(CountLines(text, kWriteAbort), 160) << text;
    EXPECT_EQ(CountLines(text, kStopNo), 160);
}

// A track of the source that does not read ends the copy before anything
// is written: the damaged copy would otherwise go onto the target.
TEST(ToolsCliUnanswered, DiskcopyWithAnUnreadableSourceTrackWritesNothing)
{
    CopyFixture f;
    std::string fresh = f.dir.file("fresh.img");
    auto r = RunCli({"--floppy", f.source, "--bad-sectors", "fd1=100", "diskcopy", "fd1", "--target", fresh});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(CountLines(r.err, kReadAbort), 1) << r.err;
    EXPECT_EQ(CountLines(r.err, kStopYes), 1) << r.err;
    EXPECT_EQ(r.err.find("Insert the target disk"), std::string::npos) << r.err;
    EXPECT_FALSE(f.exists(fresh));
}

// The help says what each question gets when no one answers it.
TEST(ToolsCliUnanswered, HelpListsTheUnansweredAnswers)
{
    auto help = RunCli({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* line : {
             "  \"Are you sure to write to disk?\"     No: nothing is written\n",
             "  Abort/Retry/Ignore (a failed track)  Abort: the track is given up\n",
             "  \"Stop Operation?\"                    Yes: the floppy copy ends at the failed\n",
             "  \"Copy over!  Write to another disk?\" diskcopy answers Yes while a --target\n",
         })
        EXPECT_NE(help.out.find(line), std::string::npos) << line;
    auto diskcopy = RunCli({"diskcopy", "--help"});
    EXPECT_NE(diskcopy.out.find("Unanswered, a failure is Abort and \"Stop\nOperation?\" Yes"), std::string::npos)
        << diskcopy.out;
}

}  // namespace
}  // namespace quarnel
