// The tool commands of quarnel-cli as a user runs them: usage errors, exit
// statuses and what they print, on the demo set.
#include <gtest/gtest.h>

#include "support/run_cli.h"
#include "tool_fixture.h"

namespace quarnel {
namespace {

using test::RunCli;

// Runs quarnel-cli against a throwaway demo set. The constructor fills a temporary directory
// through the "demo" command, and with() points later command lines at that directory. Each test
// that needs the set makes its own Demo, so what one test writes is not seen by another, while
// commands within one test share the files and see earlier changes.
struct Demo {
    Demo()
    {
        // Members are initialized before the constructor body runs, so dir already exists here
        // although it is declared last. A failed setup is recorded as a test failure but does not
        // stop the test.
        auto r = RunCli({"demo", dir.path.string()});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    std::vector<std::string> with(std::vector<std::string> args) const
    {
        // The option goes in front of the command and of any other option in args. The list is
        // taken by value, so the caller's copy stays as it was.
        args.insert(args.begin(), "--demo=" + dir.path.string());
        return args;
    }
    test::TempDir dir;
};

TEST(ToolsCli, ExitStatusesAndMessages)
{
    Demo demo;
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;  // a line standard error must hold
        // Compared with the whole of standard output, so "" demands that nothing was printed,
        // whereas err need only occur somewhere in standard error.
        const char* out;
    };
    // Malformed command lines expect 2, such as 17 hex bytes where 16 is the limit; well-formed
    // requests that fail expect 1. All cases share one demo set, and the only one expected to
    // succeed is a search, so an added case that succeeds in writing could change what later ones
    // find.
    const Case cases[] = {
        {{"search", "fd1/FAT 1"}, 2, "either --hex", ""},
        {{"search", "fd1/FAT 1", "--hex", "41", "--text", "A"}, 2, "either --hex", ""},
        {{"search", "fd1/FAT 1", "--hex", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17"}, 2, "at most 16", ""},
        {{"search", "fd1", "--hex", "41"}, 1, "Quarnel: You cannot search from this level!!  Try a child level!", ""},
        {{"search", "fd1/FAT 1", "--hex", "41", "--from", "9999"}, 1,
         "Quarnel: Sector number cannot be greater than 2879 or less than 1", ""},
        {{"search", "fd1/FAT 1", "--text", "QUARNEL"}, 0, "Quarnel: Search String Found!", "found sector=19 byte=0 row=0\n"},
        {{"search", "fd1/FAT 1", "--hex", "DE AD BE EF 01"}, 1, "Quarnel: Search String not found!", ""},
        {{"search", "fd1/nothing", "--hex", "41"}, 1, "quarnel-cli: ", ""},
        {{"undelete", "fd1/Root Directory"}, 2, "DIRPATH and ROW", ""},
        {{"undelete", "fd1/Root Directory", "x"}, 2, "ROW must be", ""},
        {{"undelete", "fd1/Root Directory", "1"}, 1,
         "Quarnel: File Cluster already occupied by another file!!  Undelete not possible!", ""},
        {{"undelete", "fd1/FAT 1", "0"}, 1, "shows no directory page", ""},
        {{"backup", "fd2", "hd1"}, 1, "run it with --backend bios", ""},
        {{"--backend", "bios", "backup", "fd9", "hd1"}, 2, "no floppy drive 'fd9'", ""},
        {{"restore", "fd2", "hd1", "--only", "pt,xyz"}, 2, "--only takes", ""},
        {{"diskcopy", "fd1"}, 2, "at least one --target", ""},
        {{"diskcopy", "hd1", "--target", "x.img"}, 2, "names no floppy drive", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto r = RunCli(demo.with(c.args));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(ToolsCli, EveryToolCommandHasHelp)
{
    for (const char* command : {"search", "undelete", "backup", "restore", "diskcopy"}) {
        auto r = RunCli({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_NE(r.out.find(std::string("Usage: quarnel-cli [DRIVE OPTIONS] [ANSWERS] ") + command), std::string::npos)
            << r.out;
    }
}

// Splits a help text's example line into its words; "..." holds spaces.
std::vector<std::string> ExampleWords(const std::string& help)
{
    std::size_t at = help.find("Example: quarnel-cli ");
    // A function that returns a value cannot use ASSERT, so a missing example is recorded here and
    // the empty list returned next stops the caller.
    EXPECT_NE(at, std::string::npos) << help;
    if (at == std::string::npos) return {};
    // 21 is the length of "Example: quarnel-cli ". If no newline follows, the count wraps to a
    // huge value and substr stops at the end of the text.
    std::string line = help.substr(at + 21, help.find('\n', at) - at - 21);
    std::vector<std::string> words;
    std::string word;
    // any marks that a word has begun, so "" yields an empty word while repeated spaces yield
    // none: a "b c"  d becomes a, b c and d.
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    // The last word has no space after it to push it.
    if (any) words.push_back(word);
    return words;
}

// The examples of the tools' help, run on the demo set in the order a user
// would try them, do what they say: the undelete's row is the deleted file.
TEST(ToolsCli, HelpExamplesRunOnTheDemoSet)
{
    Demo demo;
    for (const char* command : {"undelete", "backup", "restore"}) {
        SCOPED_TRACE(command);
        auto help = RunCli({command, "--help"});
        std::vector<std::string> args = ExampleWords(help.out);
        ASSERT_FALSE(args.empty());
        ASSERT_EQ(args[0], "--demo");
        // Replaces the bare --demo with the temporary directory; the check before it keeps another
        // word from being overwritten.
        args[0] = "--demo=" + demo.dir.path.string();
        auto r = RunCli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("not possible"), std::string::npos) << r.err;
    }
}

// The demo set's deleted file, undeleted, then its hard disk backed up onto
// the blank floppy and restored.
TEST(ToolsCli, DemoSetUndeleteBackupAndRestore)
{
    Demo demo;
    auto page = RunCli(demo.with({"page", "fd1/Root Directory", "--tsv"}));
    std::istringstream lines(page.out);
    std::string line;
    // Drops the first line so that row numbers start at 0 on the next one.
    std::getline(lines, line);
    int row = -1;
    // Counts lines up to the one starting with "#status" and keeps the first match: if the second
    // line counted holds "-Deleted", row is 1.
    for (int r = 0; std::getline(lines, line) && line.rfind("#status", 0) != 0; ++r)
        if (line.find("-Deleted") != std::string::npos && row < 0) row = r;
    ASSERT_GE(row, 0) << page.out;
    auto u = RunCli(demo.with({"undelete", "fd1/Root Directory", std::to_string(row)}));
    EXPECT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(u.err, "");

    // Without --backend bios the command is refused, and the restore below needs what this backup
    // puts on fd2.
    auto b = RunCli(demo.with({"--backend", "bios", "backup", "fd2", "hd1", "--verify"}));
    EXPECT_EQ(b.status, 0) << b.err;
    auto r = RunCli(demo.with({"--backend", "bios", "restore", "fd2", "hd1", "--only", "pt,br"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Quarnel: Restore completed successfully!"), std::string::npos);
}

}  // namespace
}  // namespace quarnel
