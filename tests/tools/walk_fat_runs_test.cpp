// Find and Copy on a FAT32 volume whose FAT is many runs long read only
// the runs of the FAT that hold the chains they walk, never the whole FAT;
// what they find and copy is what mdir and mcopy give. The volume is made
// by mkfs.fat and filled by mtools, large files between the folders so that
// the folders' chains lie in runs far apart; the runs each chain lies in
// come from mshowfat, the FAT's place from minfo. A device over the image
// file logs every read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disk/device.h"
#include "support/logging_device.h"
#include "support/run_cli.h"
#include "tool_fixture.h"
#include "tools/copy_out.h"
#include "tools/find_files.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using test::ShellQuote;
using test::Sh;
using test::ShOut;
using test::Transfer;

constexpr uint32_t kRunSectors = 128;        // the FAT is read in runs of 64 KiB
constexpr uint32_t kEntriesPerRun = 128 * 128;  // 4-byte entries in a run

// A 600 MiB volume of one sector a cluster (a FAT of 9452 sectors, 74
// runs), as a disk without a partition table: A near the FAT's start,
// B after 100 MiB of FILL1.BIN, C and C/D after FILL2.BIN.
struct BigVolume {
    BigVolume()
    {
        if (!test::HaveTool("mkfs.fat") || !test::HaveTool("mcopy") || !test::HaveTool("mshowfat") ||
            !test::HaveTool("mdir") || !test::HaveTool("minfo"))
            return;
        image = dir.file("big.img");
        const std::string i = " -i " + ShellQuote(image) + " ";
        const std::string small = dir.file("small.txt"), fill = dir.file("fill.bin"), text = dir.file("text.txt");
        std::ofstream(small) << "small\n";
        {
            std::ofstream t(text);
            for (int k = 0; k < 300; ++k) t << "line " << k << " of a file of several clusters\n";
        }
        ok = Sh("mkfs.fat -C -F 32 -s 1 " + ShellQuote(image) + " " + std::to_string(600 * 1024)) == 0 &&
             Sh("truncate -s " + std::to_string(100 << 20) + " " + ShellQuote(fill)) == 0 &&
             Sh("mmd" + i + "::/A") == 0 && Sh("mcopy" + i + ShellQuote(small) + " ::/A/A1.TXT") == 0 &&
             Sh("mcopy" + i + ShellQuote(fill) + " ::/FILL1.BIN") == 0 && Sh("mmd" + i + "::/B") == 0 &&
             Sh("mcopy" + i + ShellQuote(text) + " ::/B/B1.TXT") == 0 &&
             Sh("mcopy" + i + ShellQuote(small) + " ::/B/B2.TXT") == 0 &&
             Sh("mcopy" + i + ShellQuote(fill) + " ::/FILL2.BIN") == 0 && Sh("mmd" + i + "::/C") == 0 &&
             Sh("mmd" + i + "::/C/D") == 0 && Sh("mcopy" + i + ShellQuote(text) + " ::/C/D/D1.TXT") == 0;
        fs::remove(fill);
        const std::string info = ShOut("minfo" + i + "::");
        std::smatch m;
        if (std::regex_search(info, m, std::regex("reserved \\(boot\\) sectors: (\\d+)"))) reserved = std::stoul(m[1]);
        if (std::regex_search(info, m, std::regex("Big fatlen=(\\d+)"))) fatSectors = std::stoul(m[1]);
        ok = ok && reserved > 0 && fatSectors > 0;
    }

    // The FAT runs that hold the entries of the clusters of `paths`, as
    // mshowfat gives them ("<3>", "<5-307204> <307300>").
    std::set<uint64_t> runsOf(const std::vector<std::string>& paths) const
    {
        std::set<uint64_t> runs;
        for (const std::string& p : paths) {
            const std::string out = ShOut("mshowfat -i " + ShellQuote(image) + " " + ShellQuote("::/" + p));
            const std::regex span("<(\\d+)(?:-(\\d+))?>");
            bool any = false;
            for (auto it = std::sregex_iterator(out.begin(), out.end(), span); it != std::sregex_iterator(); ++it) {
                const uint64_t first = std::stoull((*it)[1]);
                const uint64_t last = (*it)[2].matched ? std::stoull((*it)[2]) : first;
                for (uint64_t r = first / kEntriesPerRun; r <= last / kEntriesPerRun; ++r) runs.insert(r);
                any = true;
            }
            EXPECT_TRUE(any) << p << ": " << out;
        }
        return runs;
    }

    // The runs of FAT 1 the logged reads touched.
    std::set<uint64_t> runsRead() const
    {
        std::set<uint64_t> runs;
        for (const test::Transfer& r : *log) {
            const uint64_t end = r.lba + r.count;
            if (end <= reserved || r.lba >= reserved + fatSectors) continue;
            const uint64_t first = std::max<uint64_t>(r.lba, reserved) - reserved;
            const uint64_t last = std::min<uint64_t>(end, reserved + fatSectors) - 1 - reserved;
            for (uint64_t k = first / kRunSectors; k <= last / kRunSectors; ++k) runs.insert(k);
        }
        return runs;
    }
    uint64_t totalRuns() const { return (fatSectors + kRunSectors - 1) / kRunSectors; }

    std::unique_ptr<test::ToolProgram> open()
    {
        DriveTable table;
        table.disks.push_back(test::LoggedImageDrive(image, log));
        return std::make_unique<test::ToolProgram>(std::move(table), Backend::Device);
    }

    test::TempDir dir;
    std::string image;
    bool ok = false;
    uint64_t reserved = 0;
    uint64_t fatSectors = 0;
    std::shared_ptr<std::vector<test::Transfer>> log = std::make_shared<std::vector<test::Transfer>>();
};

BigVolume& Volume()
{
    static BigVolume v;
    return v;
}

// The files and folders below dir: relative path ("/" after a folder's)
// and, for files, the bytes.
std::set<std::string> Listing(const fs::path& dir)
{
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string line = fs::relative(e.path(), dir).string();
        if (e.is_directory()) {
            line += "/";
        } else {
            std::ifstream f(e.path(), std::ios::binary);
            line += " " + std::string(std::istreambuf_iterator<char>(f), {});
        }
        out.insert(line);
    }
    return out;
}

TEST(WalkFatRuns, FindReadsTheRunsOfTheFoldersChainsAndFindsWhatMdirLists)
{
    BigVolume& v = Volume();
    if (!v.ok) GTEST_SKIP() << "mkfs.fat and mtools are needed";
    ASSERT_GT(v.totalRuns(), 16u);
    v.log->clear();
    std::unique_ptr<test::ToolProgram> prog = v.open();

    FindRequest request;
    request.pattern = "*";
    std::set<std::string> found;
    request.found = [&](const FoundFile& hit) { found.insert(hit.path + (hit.directory ? "/" : "")); };
    FindFiles(*prog->program, request);
    EXPECT_TRUE(prog->texts().empty()) << ::testing::PrintToString(prog->texts());

    // mdir -/ -b: every file and folder below the root, "::/A/A1.TXT", a
    // folder's path ending in "/".
    std::set<std::string> listed;
    std::istringstream mdir(ShOut("mdir -/ -b -i " + ShellQuote(v.image) + " ::/"));
    for (std::string line; std::getline(mdir, line);)
        if (line.rfind("::/", 0) == 0) listed.insert(line.substr(3));
    EXPECT_EQ(found, listed);

    // The root (cluster 2) and the folders: what a search walks. The files'
    // chains, FILL1.BIN's and FILL2.BIN's across most of the FAT, are not.
    const std::set<uint64_t> walked = v.runsOf({"A", "B", "C", "C/D"});
    // A near the FAT's start, B and C/D each past 100 MiB of clusters.
    EXPECT_EQ(walked.size(), 3u) << ::testing::PrintToString(walked);
    std::set<uint64_t> expected = walked;
    expected.insert(0);
    EXPECT_EQ(v.runsRead(), expected) << "of " << v.totalRuns() << " runs";
}

TEST(WalkFatRuns, CopyReadsTheRunsOfTheCopiedChainsAndCopiesWhatMcopyDoes)
{
    BigVolume& v = Volume();
    if (!v.ok) GTEST_SKIP() << "mkfs.fat and mtools are needed";
    v.log->clear();
    std::unique_ptr<test::ToolProgram> prog = v.open();
    Program& program = *prog->program;

    // B and C, chosen in the tree; the files beside them are not copied.
    std::vector<CopyChoice> choices;
    for (const char* name : {"B       .   ", "C       .   "}) {
        const ui::TreeItem item = test::FindTreeItem(program, prog->port.tree, {"Hard Disk 1", "#1", "Root Directory", name});
        ASSERT_NE(item, ui::kNoTreeItem);
        std::vector<CopyChoice> one;
        ASSERT_TRUE(TreeCopyChoices(program, item, &one)) << ::testing::PrintToString(prog->texts());
        choices.insert(choices.end(), one.begin(), one.end());
    }
    test::TempDir out, peer;
    CopyOutcome outcome;
    EXPECT_TRUE(CopyOut(program, choices, out.path.string(), {}, &outcome)) << ::testing::PrintToString(prog->texts());
    ASSERT_EQ(Sh("mcopy -s -n -i " + ShellQuote(v.image) + " ::/B ::/C " + ShellQuote(peer.path.string())), 0);
    EXPECT_EQ(Listing(out.path), Listing(peer.path));
    EXPECT_EQ(Listing(out.path).size(), 6u);  // B/, B/B1.TXT, B/B2.TXT, C/, C/D/, C/D/D1.TXT

    std::set<uint64_t> expected = v.runsOf({"B", "B/B1.TXT", "B/B2.TXT", "C", "C/D", "C/D/D1.TXT"});
    expected.insert(0);  // the root's chain, which the tree lists B and C from
    EXPECT_EQ(v.runsRead(), expected) << "of " << v.totalRuns() << " runs";
}

}  // namespace
}  // namespace quarnel
