// Find Next, the backward search and the case-insensitive text search, on an
// image file read by the search's reader threads: a pattern put five times
// across the cuts between chunks and between the readers' runs is found
// hit by hit, in either direction, at the offsets grep -obUaF gives (grep
// -obUaiF for Ignore case); quarnel-cli search --all prints every hit.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "imaging/imaging.h"
#include "pages/pages.h"
#include "support/run_cli.h"
#include "tools/find_pattern.h"
#include "tools/search_dialog.h"
#include "tool_fixture.h"

namespace quarnel {
namespace {

using namespace search_ids;
using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;

constexpr uint64_t kBase = 63;         // the partition's first sector
constexpr uint64_t kVolume = 40000;    // its sectors
constexpr uint64_t kImageSectors = kBase + kVolume + 100;

using Hits = std::vector<std::pair<uint64_t, uint32_t>>;  // sector of the volume, byte

// The hits grep finds in the image file, as sectors of the volume; nullopt
// when grep cannot be run.
std::optional<Hits> GrepHits(const std::string& file, const std::string& text, bool ignoreCase)
{
    std::string cmd = std::string("grep -obUa") + (ignoreCase ? "i" : "") + "F " + test::ShellQuote(text) + " " +
                      test::ShellQuote(file);
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    Hits hits;
    unsigned long long offset = 0;
    char line[256];
    while (std::fgets(line, sizeof line, p))
        if (std::sscanf(line, "%llu:", &offset) == 1) hits.emplace_back(offset / 512 - kBase, unsigned(offset % 512));
    if (::pclose(p) == -1 || hits.empty()) return std::nullopt;
    return hits;
}

struct NextRig {
    explicit NextRig(const std::string& path) : file(path)
    {
        DiskBuilder disk(kImageSectors, 16, 63);
        FatFormat f = FatFormat::Fat16(static_cast<uint32_t>(kVolume));
        f.heads = 16;
        f.sectorsPerTrack = 63;
        f.hiddenSectors = kBase;
        disk.primary(0x06, kBase, static_cast<uint32_t>(kVolume), FatVolume(f));
        test::WriteFile(path, disk.bytes());
        DriveTable t;
        DriveConfig c;
        c.path = path;
        t.disks.push_back(c);
        prog = std::make_unique<test::ToolProgram>(std::move(t), Backend::Device);
        program().checks.setChecked(kCmdRawSectorDumping, true);
        item = *prog->port.tree.itemData(test::FindTreeItem(program(), prog->port.tree, {"Hard Disk 1", "#1", "FAT 1"}));
        SelectionChanged(program(), &item);
        SearchDialogOpen(program(), prog->dialog);
        SearchStringClicked(program(), prog->dialog);
    }
    Program& program() { return *prog->program; }
    void put(uint64_t sector, std::size_t byte, const std::string& text)
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>((kBase + sector) * 512 + byte));
        f.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // Search, then Find Next until nothing more is found: the hits in turn.
    Hits walk(const std::string& text, uint64_t from, bool backward, bool ignoreCase)
    {
        ui::MemoryToolDialog& d = prog->dialog;
        d.setText(kStringBox, text);
        d.setText(kStartBox, std::to_string(from));
        d.setChecked(kBackward, backward);
        d.setChecked(kIgnoreCase, ignoreCase);
        Hits hits;
        prog->port.messages.shown.clear();
        SearchClicked(program(), d);
        for (int i = 0; i < 20; ++i) {
            SearchWait(program());
            const SearchState& s = program().tools.search;
            if (prog->texts() != std::vector<std::string>{"Search String Found!"}) break;
            hits.emplace_back(s.foundSector, s.foundByte);
            // The page shows the hit's sector, its row selected.
            EXPECT_EQ(program().pages.PageIndex, s.foundSector - item.relativeSector);
            prog->port.messages.shown.clear();
            SearchFindNextClicked(program(), d);
        }
        EXPECT_EQ(prog->texts(), std::vector<std::string>{"Search String not found!"});
        return hits;
    }

    std::string file;
    std::unique_ptr<test::ToolProgram> prog;
    DiskItem item;
};

// Chunks from sector 1 start at 1 + 99 j and read the sector after their
// last; the readers' runs are cut after chunks 1, 3, 7, 15, ...
void PutNeedles(NextRig& rig)
{
    rig.put(40, 10, "NeedleX");     // inside the first chunk
    rig.put(99, 509, "NeedleX");    // across sectors 99 and 100: chunks 0 and 1
    rig.put(150, 100, "nEEDLEx");   // another case: only Ignore case finds it
    rig.put(693, 510, "NeedleX");   // across the cut after 7 chunks
    rig.put(6237, 507, "NeedleX");  // across the cut after 63 chunks
    rig.put(9000, 0, "needlex");    // another case
    rig.put(30001, 505, "NeedleX"); // far on, in a run of 32 chunks
}

TEST(SearchNext, FindNextAndBackwardGiveTheHitsGrepGives)
{
    test::TempDir dir;
    NextRig rig(dir.file("disk.img"));
    ASSERT_EQ(rig.item.relativeSector, 1u);
    PutNeedles(rig);
    std::optional<Hits> exact = GrepHits(rig.file, "NeedleX", false);
    std::optional<Hits> folded = GrepHits(rig.file, "NeedleX", true);
    if (!exact || !folded) GTEST_SKIP() << "grep cannot be run here";
    ASSERT_EQ(exact->size(), 5u);
    ASSERT_EQ(folded->size(), 7u);
    EXPECT_EQ(exact->at(1), (std::pair<uint64_t, uint32_t>(99, 509)));

    struct Case {
        const char* name;
        bool backward, ignoreCase;
    } cases[] = {{"forward", false, false}, {"backward", true, false},
                 {"forward, ignore case", false, true}, {"backward, ignore case", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hits want = c.ignoreCase ? *folded : *exact;
        if (c.backward) std::reverse(want.begin(), want.end());
        EXPECT_EQ(rig.walk("NeedleX", c.backward ? kVolume - 1 : 1, c.backward, c.ignoreCase), want);
    }
}

TEST(SearchNext, FindNextStartsOneByteOnAndBackwardIncludesTheStartingSector)
{
    test::TempDir dir;
    NextRig rig(dir.file("disk.img"));
    // Overlapping occurrences: "aaa" in "aaaa" at 500 and 501, then one
    // that begins in the last byte of sector 7.
    rig.put(7, 500, "aaaa");
    rig.put(7, 511, "aaa");
    EXPECT_EQ(rig.walk("aaa", 7, false, false), (Hits{{7, 500}, {7, 501}, {7, 511}}));
    // Backward from sector 7 takes in the occurrences that begin in it.
    EXPECT_EQ(rig.walk("AAA", 7, true, true), (Hits{{7, 511}, {7, 501}, {7, 500}}));
    // Backward from sector 6 finds none of them.
    EXPECT_EQ(rig.walk("aaa", 6, true, false), Hits{});
}

TEST(SearchNext, CliAllPrintsEveryHitOnALineAndNextAfterGoesOn)
{
    test::TempDir dir;
    NextRig rig(dir.file("disk.img"));
    PutNeedles(rig);
    std::optional<Hits> folded = GrepHits(rig.file, "NeedleX", true);
    if (!folded) GTEST_SKIP() << "grep cannot be run here";
    rig.prog.reset();  // the image is the command's alone
    std::string lines, backwardLines;
    for (const auto& [sector, byte] : *folded)
        lines += "found sector=" + std::to_string(sector) + " byte=" + std::to_string(byte) +
                 " row=" + std::to_string(byte / 16) + "\n";
    for (auto h = folded->rbegin(); h != folded->rend(); ++h)
        backwardLines += "found sector=" + std::to_string(h->first) + " byte=" + std::to_string(h->second) +
                         " row=" + std::to_string(h->second / 16) + "\n";
    const std::string path = "hd1/#1/FAT 1";
    auto all = test::RunCli({"--disk", rig.file, "search", path, "--text", "needlex", "--ignore-case", "--all"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, lines);
    auto back = test::RunCli({"--disk", rig.file, "search", path, "--text", "NEEDLEX", "--ignore-case", "--all",
                              "--backward", "--from", std::to_string(kVolume - 1)});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, backwardLines);
    // Case-sensitive, on from the hit across sectors 99 and 100.
    auto next = test::RunCli({"--disk", rig.file, "search", path, "--text", "NeedleX", "--next-after", "99:509"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out, "found sector=693 byte=510 row=31\n");
    auto before = test::RunCli(
        {"--disk", rig.file, "search", path, "--text", "NeedleX", "--next-after", "99:509", "--backward"});
    EXPECT_EQ(before.out, "found sector=40 byte=10 row=0\n");
    auto none = test::RunCli({"--disk", rig.file, "search", path, "--text", "NeedleX", "--next-after", "30001:505"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    struct Bad {
        std::vector<std::string> args;
    } bad[] = {{{"--hex", "41", "--ignore-case"}}, {{"--text", "a", "--next-after", "5"}},
               {{"--text", "a", "--next-after", "5:512"}}, {{"--text", "a", "--next-after", "5:1", "--from", "3"}}};
    for (const Bad& b : bad) {
        std::vector<std::string> args{"--disk", rig.file, "search", path};
        args.insert(args.end(), b.args.begin(), b.args.end());
        EXPECT_EQ(test::RunCli(args).status, 2) << b.args.back();
    }
}

// The search's memory does not grow with the sectors it goes through: the
// progress moves once a chunk, millions of times on a large disk, and none
// of those steps may stay behind. A 6 GiB image without a partition table
// (a sparse file: its holes read as zeros) searched whole against its last
// 512 MiB.
TEST(SearchNext, CliMemoryStaysFlatOverALongSearch)
{
    test::TempDir dir;
    const std::string file = dir.file("large.img");
    constexpr uint64_t kSectors = uint64_t(6) << 21;  // 6 GiB
    {
        std::ofstream(file).close();
        std::filesystem::resize_file(file, kSectors * kSectorSize);
    }
    auto search = [&](uint64_t from) {
        return test::RunCliForPeak({"--read-only", "--disk", file, "search", "hd1/Whole Disk", "--hex", "A7",
                                    "--from", std::to_string(from)});
    };
    const test::CliPeak shortRun = search(kSectors - (uint64_t(1) << 20));
    const test::CliPeak longRun = search(0);
    ASSERT_EQ(shortRun.status, 1);  // nothing found, and no failure
    ASSERT_EQ(longRun.status, 1);
    // 5.5 GiB more is 59,000 chunks more; kept, their progress steps took
    // 17 MB (3 MB a GiB, 3 GB over a 1 TB disk).
    EXPECT_LT(longRun.peakKb - shortRun.peakKb, 8 * 1024)
        << "peak " << shortRun.peakKb << " kB over 512 MiB, " << longRun.peakKb << " kB over 6 GiB";
}

// Only ASCII letters match in the other case: '@' is not '`', '[' is not
// '{', 0xC4 is not 0xE4; hits in the vector part and in the tail.
TEST(SearchNext, IgnoreCaseFoldsOnlyAsciiLetters)
{
    struct Case {
        std::string data, pattern;
        std::ptrdiff_t at;
    } cases[] = {
        {"xxHeLLo", "hello", 2},
        {"`@", "@", 1},
        {"{[", "[", 1},
        {"`a", "@A", -1},
        {"zZ", "Z", 0},
        {"\xE4\xC4", "\xC4", 1},
        {std::string(35, '.') + "ABCdef", "abcDEF", 35},
        {std::string(17, 'q') + "Q1", "q1", 17},
        {std::string(40, 'a'), "ab", -1},
    };
    for (const Case& c : cases) {
        std::string buffer = c.data + std::string(100, '\0');
        EXPECT_EQ(FindPatternIgnoreCase(reinterpret_cast<const uint8_t*>(buffer.data()), c.data.size(),
                                        reinterpret_cast<const uint8_t*>(c.pattern.data()), c.pattern.size()),
                  c.at)
            << c.data;
    }
}

// The hits handed on as the search comes to them: the first is out while
// the progress has shown only the chunks before it, long before the end.
TEST(SearchNext, EveryHitIsHandedOnAsTheSearchReachesIt)
{
    test::TempDir dir;
    NextRig rig(dir.file("disk.img"));
    PutNeedles(rig);
    std::vector<std::size_t> progressAtHit;
    Hits hits;
    SearchState& s = rig.program().tools.search;
    s.everyHit = [&](uint64_t sector, uint32_t byte) {
        hits.emplace_back(sector, byte);
        progressAtHit.push_back(rig.prog->dialog.texts(kProgressText).size());
        return hits.size() < 4;  // the fourth ends the search
    };
    rig.prog->dialog.setText(kStringBox, "NeedleX");
    rig.prog->dialog.setText(kStartBox, "1");
    SearchClicked(rig.program(), rig.prog->dialog);
    SearchWait(rig.program());
    EXPECT_EQ(hits, (Hits{{40, 10}, {99, 509}, {693, 510}, {6237, 507}}));
    ASSERT_EQ(progressAtHit.size(), 4u);
    EXPECT_EQ(progressAtHit[0], 0u);  // in the first chunk, before any progress
    EXPECT_EQ(progressAtHit[1], 0u);
    EXPECT_EQ(progressAtHit[2], 6u);  // in chunk 6 (sectors 595 to 693)
    EXPECT_EQ(s.hitCount, 4u);
    // Nothing is shown on the page, and nothing said of a hit.
    EXPECT_FALSE(s.found);
    EXPECT_EQ(rig.prog->texts(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quarnel
