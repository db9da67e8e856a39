// A drive option that takes a value and is followed by nothing, by another
// option or by a command's name lacks its value: a usage error naming the
// option, never a drive at a path spelled like the command.
#include <gtest/gtest.h>

#include "disk/drive_table.h"
#include "support/run_cli.h"

namespace quarnel {
namespace {

// Checks the rule for missing values twice: first on ParseDriveOptions, with a command list of the
// test's own and the whole message compared, then on the command-line program, with its exit
// status and both output streams. The parser needs the list of command names to tell a forgotten
// value from a path, so the same word can be refused or accepted depending on that list. A value
// joined with '=' skips this judgement, but must not be empty.
TEST(DriveOptions, AnOptionFollowedByACommandOrAnOptionLacksItsValue)
{
    const std::vector<std::string> commands{"drives", "tree", "page"};
    // Only --floppy and --disk add the hint about a file of that name, as their values are paths.
    // In "--disk= drives" the empty value is refused as it stands; the next word is not taken in
    // its place.
    struct Case {
        std::vector<std::string> args;
        const char* refusal;  // the whole message
    } cases[] = {
        {{"--floppy"}, "--floppy wants a value"},
        {{"--floppy", "drives"}, "--floppy wants a value, not the command 'drives' (--floppy=./drives names a file of that name)"},
        {{"--disk", "tree", "hd1"}, "--disk wants a value, not the command 'tree' (--disk=./tree names a file of that name)"},
        {{"--disk", "--floppy", "f.img", "drives"}, "--disk wants a value, not the option '--floppy'"},
        {{"--floppy", "--read-only", "drives"}, "--floppy wants a value, not the option '--read-only'"},
        {{"--floppy", "--help"}, "--floppy wants a value, not the option '--help'"},
        {{"--floppy="}, "--floppy wants a value"},
        {{"--disk=", "drives"}, "--disk wants a value"},
        {{"--backend", "drives"}, "--backend wants a value, not the command 'drives'"},
        {{"--backend", "--disk", "a"}, "--backend wants a value, not the option '--disk'"},
        {{"--disk", "a", "--geometry", "page"}, "--geometry wants a value, not the command 'page'"},
        {{"--disk", "a", "--geometry", "--read-only"}, "--geometry wants a value, not the option '--read-only'"},
        {{"--disk", "a", "--bad-sectors", "drives"}, "--bad-sectors wants a value, not the command 'drives'"},
        {{"--disk", "a", "--bad-sectors"}, "--bad-sectors wants a value"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const Result<DriveOptions> o = ParseDriveOptions(c.args, commands);
        ASSERT_FALSE(o);
        EXPECT_EQ(o.failure().message, c.refusal);
    }
    // The value given with '=' is taken as it is, a command's name too; so
    // is a value that merely looks like no command.
    Result<DriveOptions> parsed =
        ParseDriveOptions({"--floppy=drives", "--disk", "./tree", "--disk", "-x.img", "drives"}, commands);
    // "./tree" differs from the command "tree", and "-x.img" starts with a dash without being
    // refused as an option, so both become disk paths. The last "drives" follows a complete option
    // and is left in rest as the command.
    ASSERT_TRUE(parsed) << parsed.failure().message;
    const DriveOptions& o = *parsed;
    ASSERT_EQ(o.table.floppies.size(), 1u);
    EXPECT_EQ(o.table.floppies[0].path, "drives");
    ASSERT_EQ(o.table.disks.size(), 2u);
    EXPECT_EQ(o.table.disks[0].path, "./tree");
    EXPECT_EQ(o.table.disks[1].path, "-x.img");
    EXPECT_EQ(o.rest, std::vector<std::string>{"drives"});
}

// The program brings its own command names here, "info" among them, which the list in the test
// above lacks. In the last case the option comes after the command and is refused all the same.
TEST(DriveOptions, TheCliRefusesAMissingValueAsAUsageErrorNamingTheOption)
{
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--floppy", "drives"}, "quarnel-cli: --floppy wants a value, not the command 'drives'"},
        {{"--disk", "info", "hd1"}, "quarnel-cli: --disk wants a value, not the command 'info'"},
        {{"--floppy", "--disk", "x.img", "drives"}, "quarnel-cli: --floppy wants a value, not the option '--disk'"},
        {{"--demo", "--bad-sectors", "tree"}, "quarnel-cli: --bad-sectors wants a value, not the command 'tree'"},
        {{"--demo", "--geometry", "drives"}, "quarnel-cli: --geometry wants a value, not the command 'drives'"},
        {{"--backend", "drives"}, "quarnel-cli: --backend wants a value, not the command 'drives'"},
        {{"drives", "--floppy"}, "quarnel-cli: --floppy wants a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        test::CliResult run = test::RunCli(c.args);
        EXPECT_EQ(run.status, 2) << run.err;
        // Searching backwards from position 0 can match only at the very start, so nothing may be
        // printed ahead of the message. Text after it is allowed, such as the hint that follows
        // for --floppy and --disk.
        EXPECT_EQ(run.err.rfind(c.says, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
}  // namespace quarnel
