// quarnel-cli scan on volumes whose FAT is large: its memory stays within
// a bound whatever the FAT's size (the copies compared run by run, one bit
// per claimed cluster), and what it finds on damaged volumes is what
// fsck.fat -n finds: the same cross-linked pairs, the same lost clusters, the
// same looping and free-ending chains, FAT copies that differ far into the
// FAT. Volumes are made by mkfs.fat and mtools, and taken from dosfstools'
// own check cases where they are at hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "../tree/tree_test_util.h"
#include "support/run_cli.h"
#include "tool_fixture.h"
#include "tools/scan_volume.h"

namespace quarnel {
namespace {

using test::RunCli;
using test::ShellQuote;

// A command's exit status and what it printed, standard error included.
CommandResult Sh(const std::string& cmd) { return RunCommand(cmd, true); }

uint32_t Le(const std::vector<uint8_t>& b, std::size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(b[at + i]) << (8 * i);
    return v;
}

// A FAT32 volume of 32 GiB with one sector a cluster (67 M clusters, a FAT
// of 256 MiB a copy), sparse but for its FATs, holding three files and a
// folder: the old scan held 1 GB for it.
TEST(ScanBounded, PeakMemoryDoesNotGrowWithTheFat)
{
    if (!ToolsPresent({"mkfs.fat", "mcopy", "mmd", "truncate"}) || !std::filesystem::exists("/usr/bin/time"))
        GTEST_SKIP() << "mkfs.fat, mtools, truncate or GNU time is not installed";
    test::TempDir dir;
    const std::string image = dir.file("large.img"), i = " -i " + ShellQuote(dir.file("large.img")) + " ";
    std::ofstream(dir.file("a.bin")) << std::string(300000, 'a');
    std::ofstream(dir.file("b.txt")) << "hello\n";
    for (const std::string& cmd : {"truncate -s 32G " + ShellQuote(image),
                                   "mkfs.fat -F 32 -s 1 -n LARGE " + ShellQuote(image),
                                   "mmd" + i + "::/FOLDER",
                                   "mcopy" + i + ShellQuote(dir.file("a.bin")) + " ::/A.BIN",
                                   "mcopy" + i + ShellQuote(dir.file("b.txt")) + " '::/a long name.txt'",
                                   "mcopy" + i + ShellQuote(dir.file("a.bin")) + " ::/FOLDER/C.BIN"}) {
        const CommandResult o = Sh(cmd);
        ASSERT_EQ(o.status, 0) << cmd << "\n" << o.output;
    }
    // The program alone, with the same drive opened: the baseline.
    const test::CliPeak trivial = test::RunCliForPeak({"--read-only", "--disk", image, "tree", "hd1"});
    const test::CliPeak scan = test::RunCliForPeak({"--read-only", "--disk", image, "scan", "hd1"});
    ASSERT_EQ(trivial.status, 0);
    EXPECT_EQ(scan.status, 0) << "the volume mkfs.fat and mtools made is clean";
    ASSERT_GT(trivial.peakKb, 0);
    EXPECT_LT(scan.peakKb - trivial.peakKb, 64 * 1024)
        << "scan peaked at " << scan.peakKb << " kB, the program alone at " << trivial.peakKb << " kB";
}

// What fsck.fat -n and quarnel-cli scan say of a volume, reduced to what
// both tell: the pairs of files that share clusters, the clusters and bytes
// no entry reaches, the files whose chain loops or runs into a free cluster,
// whether the FAT copies differ.
struct Verdict {
    std::set<std::pair<std::string, std::string>> shared;
    uint64_t lostClusters = 0, lostBytes = 0;
    std::set<std::string> loops, free;
    bool fatsDiffer = false;
};

std::ostream& operator<<(std::ostream& o, const Verdict& v)
{
    o << "shared:";
    for (const auto& [a, b] : v.shared) o << " {" << a << ", " << b << "}";
    o << "\nlost: " << v.lostClusters << " clusters, " << v.lostBytes << " bytes\nloops:";
    for (const auto& f : v.loops) o << " " << f;
    o << "\nfree:";
    for (const auto& f : v.free) o << " " << f;
    return o << "\nFATs differ: " << v.fatsDiffer << "\n";
}
bool operator==(const Verdict& a, const Verdict& b)
{
    return a.shared == b.shared && a.lostClusters == b.lostClusters && a.lostBytes == b.lostBytes &&
           a.loops == b.loops && a.free == b.free && a.fatsDiffer == b.fatsDiffer;
}

std::pair<std::string, std::string> Pair(std::string a, std::string b)
{
    return a < b ? std::pair{a, b} : std::pair{b, a};
}

Verdict FromFsck(const std::string& text)
{
    Verdict v;
    const std::regex shared(R"((/[^\n]*)  and\n(/[^\n]*)\n  share clusters\.)");
    for (std::sregex_iterator it(text.begin(), text.end(), shared), end; it != end; ++it)
        v.shared.insert(Pair((*it)[1], (*it)[2]));
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"(Reclaimed (\d+) unused clusters? \((\d+) bytes\))"))) {
        v.lostClusters = std::stoull(m[1]);
        v.lostBytes = std::stoull(m[2]);
    }
    const std::regex loop(R"((/[^\n]*)\n  Circular cluster chain)"), free(R"((/[^\n]*)\n  Contains a free cluster)");
    for (std::sregex_iterator it(text.begin(), text.end(), loop), end; it != end; ++it) v.loops.insert((*it)[1]);
    for (std::sregex_iterator it(text.begin(), text.end(), free), end; it != end; ++it) v.free.insert((*it)[1]);
    v.fatsDiffer = text.find("FATs differ") != std::string::npos;
    return v;
}

Verdict FromScan(const std::string& text)
{
    Verdict v;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::size_t from = 0;
        for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            f.push_back(line.substr(from, tab - from));
        f.push_back(line.substr(from));
        if (f.size() != 5) continue;
        std::smatch m;
        if (f[0] == "cross-link" && std::regex_search(f[4], m, std::regex("is also in the chain of (.*)$")))
            v.shared.insert(Pair(f[3], m[1]));
        if (f[0] == "lost-chain" && std::regex_search(f[4], m, std::regex(R"(^a chain of (\d+) clusters? \((\d+) bytes\))"))) {
            v.lostClusters += std::stoull(m[1]);
            v.lostBytes += std::stoull(m[2]);
        }
        if (f[0] == "chain-loops") v.loops.insert(f[3]);
        if (f[0] == "chain-free") v.free.insert(f[3]);
        if (f[0] == "fat-copies-differ") v.fatsDiffer = true;
    }
    return v;
}

void ExpectSameVerdict(const std::string& image, bool fatsDiffer)
{
    const CommandResult fsck = Sh("fsck.fat -n " + ShellQuote(image));
    const test::CliResult scan = RunCli({"--floppy", image, "scan", "fd1"});
    EXPECT_EQ(fsck.status, 1) << fsck.output;
    EXPECT_EQ(scan.status, 1) << scan.err;
    const Verdict expected = FromFsck(fsck.output), found = FromScan(scan.out);
    EXPECT_EQ(found, expected) << "fsck.fat -n:\n" << fsck.output << "scan:\n" << scan.out;
    EXPECT_EQ(found.fatsDiffer, fatsDiffer);
}

// dosfstools' damaged volumes, rebuilt from their dumps where they are at
// hand (they are no part of this project).
TEST(ScanBounded, DosfstoolsCheckCasesGiveFsckVerdicts)
{
    const std::filesystem::path cases = "/work/shared/peer-tests/dosfstools";
    if (!ToolsPresent({"fsck.fat", "xxd"}) || !std::filesystem::exists(cases))
        GTEST_SKIP() << "fsck.fat, xxd or dosfstools' check cases are not at hand";
    test::TempDir dir;
    for (const char* name : {"chain_to_other_file", "circular_chain", "chain_to_free_cluster"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path dump = cases / (std::string("check-") + name + ".fsck");
        if (!std::filesystem::exists(dump)) continue;
        const std::string image = dir.file(std::string(name) + ".img");
        ASSERT_EQ(Sh("xxd -r " + ShellQuote(dump.string()) + " > " + ShellQuote(image)).status, 0);
        ExpectSameVerdict(image, false);
    }
}

// A FAT32 volume whose FAT spans several runs of 1 MiB (300 MiB, one
// sector a cluster: 2.3 MiB a copy), damaged far into the FAT: a file made
// to start inside another (a cross-link, its own chain left lost), a lost
// chain of three clusters at cluster 500000, and the second copy differing
// from the first at cluster 400000 alone.
TEST(ScanBounded, DamageFarIntoALargeFatIsWhatFsckFinds)
{
    if (!ToolsPresent({"mkfs.fat", "fsck.fat", "mcopy", "mmd"})) GTEST_SKIP() << "dosfstools or mtools is not installed";
    test::TempDir dir;
    const std::string made = dir.file("made.img"), i = " -i " + ShellQuote(made) + " ";
    std::ofstream(dir.file("a.bin")) << std::string(50000, 'a');
    for (const std::string& cmd : {"mkfs.fat -F 32 -s 1 -C " + ShellQuote(made) + " 307200",
                                   "mmd" + i + "::/SUB",
                                   "mcopy" + i + ShellQuote(dir.file("a.bin")) + " ::/FIRST.BIN",
                                   "mcopy" + i + ShellQuote(dir.file("a.bin")) + " ::/SECOND.BIN",
                                   "mcopy" + i + ShellQuote(dir.file("a.bin")) + " ::/SUB/THIRD.BIN"}) {
        const CommandResult o = Sh(cmd);
        ASSERT_EQ(o.status, 0) << cmd << "\n" << o.output;
    }
    std::vector<uint8_t> b = test::ReadFile(made);
    ASSERT_GT(b.size(), 512u);
    const uint32_t reserved = Le(b, 14, 2), fats = b[16], perFat = Le(b, 36, 4), rootCluster = Le(b, 44, 4);
    const uint32_t data = reserved + fats * perFat;
    ASSERT_EQ(fats, 2u);
    ASSERT_GT(uint64_t(perFat) * 512, uint64_t(2) << 20);
    auto put = [&](std::size_t at, int bytes, uint32_t v) {
        for (int k = 0; k < bytes; ++k) b[at + k] = uint8_t(v >> (8 * k));
    };
    auto setEntry = [&](uint32_t cluster, uint32_t value, unsigned copy) {
        put(std::size_t(reserved + copy * perFat) * 512 + std::size_t(cluster) * 4, 4, value);
    };
    // The root's short entries by name (one sector a cluster: its first 16).
    auto entry = [&](const char* name11) -> std::size_t {
        const std::size_t root = std::size_t(data + rootCluster - 2) * 512;
        for (std::size_t at = root; at < root + 512; at += 32)
            if (std::equal(name11, name11 + 11, b.begin() + at)) return at;
        ADD_FAILURE() << "no entry " << name11;
        return root;
    };
    const std::size_t second = entry("SECOND  BIN");
    const uint32_t first = Le(b, entry("FIRST   BIN") + 26, 2) | Le(b, entry("FIRST   BIN") + 20, 2) << 16;
    put(second + 26, 2, (first + 2) & 0xFFFF);
    put(second + 20, 2, (first + 2) >> 16);
    for (unsigned copy = 0; copy < 2; ++copy) {
        setEntry(500000, 500001, copy);
        setEntry(500001, 500002, copy);
        setEntry(500002, 0x0FFFFFFF, copy);
    }
    setEntry(400000, 7, 1);
    const std::string image = dir.file("damaged.img");
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());

    ExpectSameVerdict(image, true);
    const test::CliResult scan = RunCli({"--floppy", image, "scan", "fd1"});
    // The copies differ in one sector, the one that holds entry 400000.
    const uint32_t differing = reserved + perFat + 400000 * 4 / 512;
    EXPECT_NE(scan.out.find("fat-copies-differ\tsector\t" + std::to_string(differing) +
                            "\t-\tFAT 2 differs from FAT 1 in 1 sectors, the first at sector " +
                            std::to_string(differing) + "\n"),
              std::string::npos)
        << scan.out;
    EXPECT_NE(scan.out.find("lost-chain\tcluster\t500000\t-\ta chain of 3 clusters (1536 bytes) that no entry reaches\n"),
              std::string::npos)
        << scan.out;
}

// Lost chains on a FAT32 volume of 2^27 + 1000 clusters, more than one
// window of lost heads, made up sector by sector as they are read (one FAT
// copy, an empty root at cluster 2): a chain whose head lies below 2^27 and
// runs above it, one whose head lies above and runs below, and a loop across
// the two. Heads are reported lowest first, a cluster another lost cluster
// leads to is no head, and the loop, headless, comes last from its lowest
// cluster.
TEST(ScanBounded, LostChainsAcrossWindowsOfClusters)
{
    constexpr uint32_t kHigh = uint32_t(1) << 27;
    constexpr uint32_t kClusters = kHigh + 1000, kReserved = 32;
    constexpr uint32_t kPerFat = (uint64_t(kClusters) + 2) * 4 / 512 + 1;
    constexpr uint32_t kData = kReserved + kPerFat;
    const std::map<uint32_t, uint32_t> entries = {
        {0, 0x0FFFFFF8}, {1, 0x0FFFFFFF}, {2, 0x0FFFFFFF},                // the root
        {100, kHigh + 50}, {kHigh + 50, 0x0FFFFFFF},                       // head 100
        {kHigh + 100, 200}, {200, 0x0FFFFFFF},                             // head 2^27 + 100
        {300, kHigh + 300}, {kHigh + 300, 300},                            // a loop
    };
    std::vector<uint8_t> boot(512, 0);
    auto put = [&](std::size_t at, int bytes, uint32_t v) {
        for (int k = 0; k < bytes; ++k) boot[at + k] = uint8_t(v >> (8 * k));
    };
    put(0, 3, 0x9058EB);
    put(11, 2, 512);
    boot[13] = 1;
    put(14, 2, kReserved);
    boot[16] = 1;
    boot[21] = 0xF8;
    put(32, 4, kData + kClusters);
    put(36, 4, kPerFat);
    put(44, 4, 2);
    put(510, 2, 0xAA55);
    const SectorReader read = [&](uint64_t sector, uint32_t count, uint8_t* out) {
        for (uint32_t k = 0; k < count; ++k, ++sector) {
            uint8_t* s = out + std::size_t(k) * 512;
            std::memset(s, 0, 512);
            if (sector == 0) std::memcpy(s, boot.data(), 512);
            if (sector < kReserved || sector >= kData) continue;
            const uint64_t first = (sector - kReserved) * 128;
            for (auto it = entries.lower_bound(static_cast<uint32_t>(first)); it != entries.end() && it->first < first + 128; ++it)
                for (int b = 0; b < 4; ++b) s[(it->first - first) * 4 + b] = uint8_t(it->second >> (8 * b));
        }
        return true;
    };
    const Result<ScanReport> report = ScanFatVolume(read, kData + kClusters, {});
    ASSERT_TRUE(report) << report.failure().message;
    std::string lines;
    for (const ScanFinding& f : report->findings) lines += FindingLine(f) + "\n";
    EXPECT_EQ(lines, "lost-chain\tcluster\t100\t-\ta chain of 2 clusters (1024 bytes) that no entry reaches\n"
                     "lost-chain\tcluster\t" + std::to_string(kHigh + 100) +
                         "\t-\ta chain of 2 clusters (1024 bytes) that no entry reaches\n"
                         "lost-chain\tcluster\t300\t-\ta chain of 2 clusters (1024 bytes) that no entry reaches\n");
    EXPECT_EQ(report->usedClusters, 7u);
    EXPECT_EQ(report->freeClusters, kClusters - 7);
}

}  // namespace
}  // namespace quarnel
