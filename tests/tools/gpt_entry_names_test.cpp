// What quarnel-cli says of GPT entries that overlap or leave the usable
// sectors (34-8158 on the fixture's disk): the tree labels them, Disk
// Information, the map and Scan Disks name them. The entries are patched
// into a disk sfdisk made (sfdisk refuses to make them).
#include <gtest/gtest.h>

#include "support/gpt_fixture.h"
#include "support/run_cli.h"

namespace quarnel {
namespace {

// Plain substring search, case and whitespace exact, so an expected text can pin a line's
// indentation, its tabs or its end by including them.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One pair of sector ranges and what each command must print for it. The texts are looked for one
// by one, so their order in the output is not checked, and an empty list would check nothing.
struct Case {
    const char* what;
    // Both ends are inclusive: 64 to 2050 is 2050 - 64 + 1 = 1987 sectors, the length the map row
    // shows.
    uint64_t first1, last1, first2, last2;
    std::vector<std::string> tree, info, map, scan;  // lines (or parts of lines) each must hold
    // The partition to scan, which decides the wording: a finding names the scanned partition
    // first and counts its sector from that partition's start. The overlap at 2048 is sector 2048
    // - 64 = 1984 when entry 1 is scanned, but 0 when entry 2 is.
    const char* scanPath;
};

// Two overlaps, then two ranges outside 34-8158. The second and third rows are the smallest steps
// over each limit: one shared sector, and a last sector of 8159. For the outside entries info
// gives length 0, while the map still gives the length as written, 8159 - 2048 + 1 = 6112.
const Case kCases[] = {
    {"entry 1 reaches into entry 2",
     64, 2050, 2048, 3071,
     {"    Microsoft basic data (overlaps GPT partition 2)", "    Linux filesystem (overlaps GPT partition 1)",
      "Quarnel: Hard Disk 1: GPT partitions 1 and 2 overlap at sectors 2048-2050, where nothing is written."},
     {"Partition scheme\tGPT; entries 1 and 2 overlap at sectors 2048-2050 (no write reaches them)",
      "entry 1, which overlaps entry 2", "entry 2, which overlaps entry 1"},
     {"64\t2050\t1987\t0\tFAT12\t0x00\tMicrosoft basic data (overlaps GPT partition 2)",
      "2048\t3071\t1024\t0\tFAT12\t0x00\tLinux filesystem (overlaps GPT partition 1)"},
     {"gpt-overlap\tsector\t1984\t-\tGPT partition 1 (sectors 64-2050) and GPT partition 2 (sectors 2048-3071) "
      "both name sectors 2048-2050: nothing is written there"},
     "hd1/#1/#1"},
    {"entries share one sector",
     64, 2048, 2048, 3071,
     {"    Linux filesystem (overlaps GPT partition 1)"},
     {"entries 1 and 2 overlap at sectors 2048-2048"},
     {"Linux filesystem (overlaps GPT partition 1)"},
     {"gpt-overlap\tsector\t0\t-\tGPT partition 2 (sectors 2048-3071) and GPT partition 1 (sectors 64-2048) "
      "both name sectors 2048-2048"},
     "hd1/#1/#2"},
    {"entry 2 one past the last usable sector",
     64, 1087, 2048, 8159,
     {"    Linux filesystem (outside the usable sectors)",
      "Quarnel: Hard Disk 1: GPT partition 2 reaches outside the usable sectors 34-8158; nothing is written to "
      "the table's own sectors."},
     {"first 2048, last 8159, length 0 sectors, type Linux filesystem (0FC63DAF-8483-4772-8E79-3D69D8477DE4), "
      "outside the disk or the usable sectors, entry 2"},
     {"2048\t8159\t6112\t0\tFAT12\t0x00\tLinux filesystem (outside the usable sectors)"},
     {"gpt-outside-usable\tsector\t0\t-\tGPT partition 2 (sectors 2048-8159) reaches outside the usable sectors "
      "34-8158 of its table"},
     "hd1/#1/#2"},
    {"entry 2 at sector 1",
     64, 1087, 1, 30,
     {"    Linux filesystem (outside the usable sectors)"},
     {"first 1, last 30, length 0 sectors"},
     {"1\t30\t30\t0\tother\t0x00\tLinux filesystem (outside the usable sectors)"},
     {"gpt-outside-usable\tsector\t0\t-\tGPT partition 2 (sectors 1-30) reaches outside the usable sectors 34-8158"},
     "hd1/#1/#2"},
};

// Patches both entries for each case, then runs tree, info, map and scan on the same image and
// searches their output for the case's texts.
TEST(GptEntryNames, TreeInfoMapAndScanNameOverlapsAndEntriesOutsideTheUsableSectors)
{
    TempDir dir;
    const std::string image = test::MakeTwoPartitionGpt(dir.path);
    if (image.empty()) GTEST_SKIP() << "sfdisk or dosfstools missing";
    const std::vector<uint8_t> pristine = test::ReadFileBytes(image);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the untouched bytes, so no patch carries over from the case
        // before.
        std::vector<uint8_t> disk = pristine;
        test::PatchGptEntry(disk, 1, c.first1, c.last1);
        test::PatchGptEntry(disk, 2, c.first2, c.last2);
        test::WriteFileBytes(image, disk);
        const test::CliResult tree = test::RunCli({"--disk", image, "tree", "hd1", "--depth", "2"});
        // Standard output and standard error are joined because the list holds both tree lines and
        // the "Quarnel:" notes; a text may come on either.
        for (const std::string& line : c.tree) EXPECT_TRUE(has(tree.out + tree.err, line)) << line << "\n" << tree.out << tree.err;
        const test::CliResult info = test::RunCli({"--disk", image, "info", "hd1"});
        for (const std::string& line : c.info) EXPECT_TRUE(has(info.out, line)) << line << "\n" << info.out;
        const test::CliResult map = test::RunCli({"--disk", image, "map", "hd1"});
        for (const std::string& line : c.map) EXPECT_TRUE(has(map.out, line)) << line << "\n" << map.out;
        const test::CliResult scan = test::RunCli({"--disk", image, "scan", c.scanPath});
        for (const std::string& line : c.scan) EXPECT_TRUE(has(scan.out, line)) << line << "\n" << scan.out << scan.err;
        // Status 1 goes with a reported finding, so a scan that fails in another way does not
        // pass.
        EXPECT_EQ(scan.status, 1);
        // Compared after all four commands, against the patched bytes rather than the pristine
        // ones.
        EXPECT_EQ(test::ReadFileBytes(image), disk) << "they only read";
    }
}

// The counterpart at the exact limits: ranges that touch without sharing a sector, and an end on
// the last usable one, must bring no label, note or finding.
TEST(GptEntryNames, SoundEntriesSideBySideAreNamedNothing)
{
    TempDir dir;
    const std::string image = test::MakeTwoPartitionGpt(dir.path);
    if (image.empty()) GTEST_SKIP() << "sfdisk or dosfstools missing";
    // Entry 2 ends at the last usable sector; entry 1 ends where entry 2 starts.
    test::PatchGptEntry(image, 1, 64, 2047);
    test::PatchGptEntry(image, 2, 2048, 8158);
    const test::CliResult tree = test::RunCli({"--disk", image, "tree", "hd1", "--depth", "2"});
    // The line break right after each name is what rules out a label in parentheses.
    EXPECT_TRUE(has(tree.out, "    Microsoft basic data\n    Linux filesystem\n")) << tree.out;
    EXPECT_EQ(tree.err, "");
    const test::CliResult info = test::RunCli({"--disk", image, "info", "hd1"});
    // Here too the line break matters: a note would follow "GPT" with a semicolon.
    EXPECT_TRUE(has(info.out, "Partition scheme\tGPT\n")) << info.out;
    EXPECT_FALSE(has(info.out, "overlap")) << info.out;
    const test::CliResult scan = test::RunCli({"--disk", image, "scan", "hd1/#1/#2"});
    // Both finding names, gpt-overlap and gpt-outside-usable, begin with this prefix. The exit
    // status is not checked here.
    EXPECT_FALSE(has(scan.out, "gpt-")) << scan.out;
}

}  // namespace
}  // namespace quarnel
