// FAT Undelete on volumes whose FAT is many runs long: it reads the FAT a
// run at a time, never whole, so its memory does not grow with the volume;
// it writes each copy whole from the copy read, a run at a time, as a
// smaller volume's undelete always did; and what it leaves is a volume
// fsck.fat -n accepts, the file mcopy reads back as it was. The volumes are
// made by mkfs.fat and mtools (mdel deletes the file); a device over the
// image file logs every transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "disk/device.h"
#include "support/logging_device.h"
#include "pages/pages.h"
#include "support/run_cli.h"
#include "tool_fixture.h"
#include "tools/undelete.h"

namespace quarnel {
namespace {

using test::ShellQuote;
using test::Sh;
using test::ShOut;
using test::Transfer;

constexpr uint32_t kRunSectors = 128;  // the FAT is read in runs of 64 KiB

uint32_t Le32(const std::vector<uint8_t>& b, std::size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::vector<uint8_t> Slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// 300000 bytes that differ from cluster to cluster.
std::string Content()
{
    std::string s(300000, '\0');
    uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// The row of the deleted file on `page DIRPATH`, counted from 0.
int DeletedRow(const std::string& image, const std::string& dir)
{
    std::istringstream page(ShOut(ShellQuote(std::string(QUARNEL_BIN_DIR) + "/quarnel-cli") + " --read-only --disk " +
                                  ShellQuote(image) + " page " + ShellQuote(dir)));
    std::string line;
    std::getline(page, line);  // the column titles
    for (int row = 0; std::getline(page, line) && line.rfind("Status", 0) != 0; ++row)
        if (line.find("Deleted") != std::string::npos) return row;
    return -1;
}

// A 600 MiB volume of one sector a cluster (a FAT of 9452 sectors, 74
// runs a copy), as a disk without a partition table: 100 MiB of FILL.BIN,
// then GONE.BIN, deleted by mdel, its chain in the FAT's thirteenth run.
TEST(UndeleteFatRuns, ReadsTheFatARunAtATimeAndLeavesWhatFsckAndMcopyAccept)
{
    for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mdel", "mdir", "minfo", "truncate"})
        if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    test::TempDir dir;
    const std::string image = dir.file("big.img"), i = " -i " + ShellQuote(image) + " ";
    const std::string gone = dir.file("gone.bin"), fill = dir.file("fill.bin");
    std::ofstream(gone, std::ios::binary) << Content();
    for (const std::string& cmd : {"mkfs.fat -C -F 32 -s 1 " + ShellQuote(image) + " " + std::to_string(600 * 1024),
                                   "truncate -s 100M " + ShellQuote(fill), "mcopy" + i + ShellQuote(fill) + " ::/FILL.BIN",
                                   "mcopy" + i + ShellQuote(gone) + " ::/GONE.BIN", "mdel" + i + "::/GONE.BIN"})
        ASSERT_EQ(Sh(cmd), 0) << cmd;
    std::filesystem::remove(fill);
    const std::string info = ShOut("minfo" + i + "::");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex("reserved \\(boot\\) sectors: (\\d+)")));
    const uint64_t reserved = std::stoul(m[1]);
    ASSERT_TRUE(std::regex_search(info, m, std::regex("Big fatlen=(\\d+)")));
    const uint64_t fatSectors = std::stoul(m[1]);
    ASSERT_GT(fatSectors, 16u * kRunSectors);

    auto log = std::make_shared<std::vector<Transfer>>();
    {
        DriveTable table;
        table.disks.push_back(test::LoggedImageDrive(image, log, false));
        test::ToolProgram tp(std::move(table), Backend::Device);
        Program& program = *tp.program;
        const ui::TreeItem root = test::FindTreeItem(program, tp.port.tree, {"Hard Disk 1", "#1", "Root Directory"});
        ASSERT_NE(root, ui::kNoTreeItem);
        DiskItem shown = *tp.port.tree.itemData(root);
        SelectionChanged(program, &shown);
        ASSERT_EQ(program.pages.PageMode, PageDirectory);
        int row = -1;
        for (std::size_t k = 0; k < program.pages.DirectoryRows.size(); ++k)
            if (static_cast<uint8_t>(program.pages.DirectoryRows[k].name[0]) == 0xE5) row = int(k);
        ASSERT_GE(row, 0);
        tp.port.list.selectRow(row);
        log->clear();
        EXPECT_TRUE(Undelete(program));
        EXPECT_TRUE(tp.texts().empty()) << ::testing::PrintToString(tp.texts());
    }

    // What each sector of the two copies saw, and the writes beside them.
    const uint64_t fatBegin = reserved, fatEnd = reserved + 2 * fatSectors;
    std::map<uint64_t, int> reads, writes;
    std::vector<uint64_t> writtenElsewhere;
    for (const Transfer& t : *log) {
        const uint64_t end = t.lba + t.count;
        if (end <= fatBegin || t.lba >= fatEnd) {
            if (t.write)
                for (uint64_t s = t.lba; s < end; ++s) writtenElsewhere.push_back(s);
            continue;
        }
        // Within one run of one copy: the FAT is never taken whole.
        const uint64_t copyAt = t.lba < reserved + fatSectors ? reserved : reserved + fatSectors;
        EXPECT_GE(t.lba, copyAt);
        EXPECT_LE(end, copyAt + fatSectors);
        EXPECT_EQ((t.lba - copyAt) / kRunSectors, (end - 1 - copyAt) / kRunSectors)
            << (t.write ? "write" : "read") << " of " << t.count << " sectors at " << t.lba;
        for (uint64_t s = t.lba; s < end; ++s) ++(t.write ? writes : reads)[s];
    }
    // FAT 1, the copy read, read once (it fits the cache); FAT 2 not at all.
    EXPECT_EQ(reads.size(), fatSectors);
    EXPECT_TRUE(std::all_of(reads.begin(), reads.end(), [&](const auto& r) { return r.first < reserved + fatSectors && r.second == 1; }));
    // Each sector of both copies written once; outside them, the FSInfo sector alone.
    EXPECT_EQ(writes.size(), 2 * fatSectors);
    EXPECT_TRUE(std::all_of(writes.begin(), writes.end(), [](const auto& w) { return w.second == 1; }));
    EXPECT_EQ(writtenElsewhere, std::vector<uint64_t>{1});

    // The copies agree; the name back (Restore Name), the volume is clean and the file whole.
    const std::vector<uint8_t> bytes = Slurp(image);
    EXPECT_TRUE(std::equal(bytes.begin() + long(reserved * 512), bytes.begin() + long((reserved + fatSectors) * 512),
                           bytes.begin() + long((reserved + fatSectors) * 512)));
    const test::CliResult named = test::RunCli({"--yes", "--disk", image, "undelete", "hd1/#1/Root Directory",
                                                std::to_string(DeletedRow(image, "hd1/#1/Root Directory")),
                                                "--restore-name", "--first-char", "G"});
    ASSERT_EQ(named.status, 0) << named.err;
    const int fsck = Sh("fsck.fat -n " + ShellQuote(image));
    EXPECT_EQ(fsck, 0) << ShOut("fsck.fat -n " + ShellQuote(image) + " 2>&1");
    EXPECT_NE(ShOut("mdir -b" + i + "::/").find("GONE.BIN"), std::string::npos);
    ASSERT_EQ(Sh("mcopy -n" + i + "::/GONE.BIN " + ShellQuote(dir.file("back.bin"))), 0);
    EXPECT_TRUE(Slurp(dir.file("back.bin")) == Slurp(gone));
}

// A FAT32 volume of 32 GiB with one sector a cluster (67 M clusters, a FAT
// of 256 MiB a copy), sparse but for its FATs: Undelete of a file mdel
// deleted holds no FAT whole (it held 256 MiB), and chains the file in both
// copies.
TEST(UndeleteFatRuns, PeakMemoryDoesNotGrowWithTheFat)
{
    for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "minfo", "truncate"})
        if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    if (!std::filesystem::exists("/usr/bin/time")) GTEST_SKIP() << "GNU time is not installed";
    test::TempDir dir;
    const std::string image = dir.file("large.img"), i = " -i " + ShellQuote(image) + " ";
    std::ofstream(dir.file("gone.bin"), std::ios::binary) << Content();
    for (const std::string& cmd : {"truncate -s 32G " + ShellQuote(image), "mkfs.fat -F 32 -s 1 " + ShellQuote(image),
                                   "mcopy" + i + ShellQuote(dir.file("gone.bin")) + " ::/GONE.BIN",
                                   "mdel" + i + "::/GONE.BIN"})
        ASSERT_EQ(Sh(cmd), 0) << cmd;
    const int row = DeletedRow(image, "hd1/#1/Root Directory");
    ASSERT_GE(row, 0);

    const test::CliPeak trivial = test::RunCliForPeak({"--read-only", "--disk", image, "tree", "hd1"});
    const test::CliPeak undelete =
        test::RunCliForPeak({"--disk", image, "undelete", "hd1/#1/Root Directory", std::to_string(row)});
    ASSERT_EQ(trivial.status, 0);
    EXPECT_EQ(undelete.status, 0);
    ASSERT_GT(trivial.peakKb, 0);
    EXPECT_LT(undelete.peakKb - trivial.peakKb, 64 * 1024)
        << "undelete peaked at " << undelete.peakKb << " kB, the program alone at " << trivial.peakKb << " kB";

    // The file's 586 clusters from the first mcopy gave it (cluster 3, after
    // the root's), chained in both copies.
    const std::string info = ShOut("minfo" + i + "::");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex("reserved \\(boot\\) sectors: (\\d+)")));
    const uint64_t reserved = std::stoul(m[1]);
    ASSERT_TRUE(std::regex_search(info, m, std::regex("Big fatlen=(\\d+)")));
    const uint64_t fatSectors = std::stoul(m[1]);
    std::ifstream f(image, std::ios::binary);
    for (uint64_t copy = 0; copy < 2; ++copy) {
        std::vector<uint8_t> head(4 * 1024);
        f.seekg(long((reserved + copy * fatSectors) * 512));
        f.read(reinterpret_cast<char*>(head.data()), long(head.size()));
        for (uint32_t c = 3; c < 3 + 586; ++c)
            ASSERT_EQ(Le32(head, c * 4), c + 1 < 3 + 586 ? c + 1 : 0xFFFFFFFFu) << "copy " << copy + 1 << ", cluster " << c;
        EXPECT_EQ(Le32(head, (3 + 586) * 4), 0u);
    }
}

}  // namespace
}  // namespace quarnel
