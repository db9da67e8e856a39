// quarnel-cli map against Debian's tools: on volumes made by mkfs.fat and
// filled by mtools, the free clusters equal mdir's bytes free over the
// cluster size, the in-use and bad ones fsck.fat's count, the bad ones
// those marked; a file written as two runs touches exactly the cells of
// the clusters istat lists; and the layout bar of a disk made by sfdisk
// starts and ends its segments where sfdisk --json says; an exFAT card
// without a table is one exFAT segment, its free clusters dump.exfat's.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/run_cli.h"
#include "tool_fixture.h"

namespace quarnel {
namespace {

using test::RunCli;
using test::ShellQuote;

bool HaveTools(std::initializer_list<const char*> tools)
{
    for (const char* t : tools)
        if (!test::HaveTool(t)) return false;
    return true;
}

// The command's standard output ("" when it fails).
std::string Out(const std::string& cmd)
{
    std::string text;
    FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p) return text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    ::pclose(p);
    return text;
}

int Sh(const std::string& cmd)
{
    int raw = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

uint64_t FirstNumber(const std::string& text, const std::string& pattern)
{
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return UINT64_MAX;
    std::string digits;
    for (char c : m[1].str())
        if (c >= '0' && c <= '9') digits += c;
    return digits.empty() ? UINT64_MAX : std::stoull(digits);
}

struct Volume {
    const char* name;
    int fatBits;
    bool floppy;
    uint64_t start, sectors;
};

const Volume kVolumes[] = {
    {"FAT12 floppy", 12, true, 0, 2880},
    {"FAT16 partition", 16, false, 2048, 100000},
    {"FAT32 partition", 32, false, 2048, 200000},
};

// Marks clusters bad (0xFF7, 0xFFF7, 0x0FFFFFF7) in every FAT copy,
// reading the layout from the boot sector as any FAT reader would.
void MarkBad(const std::string& image, const Volume& v, const std::vector<uint32_t>& clusters)
{
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    const uint64_t base = v.start * 512;
    uint8_t bs[512];
    f.seekg(static_cast<std::streamoff>(base)).read(reinterpret_cast<char*>(bs), 512);
    const uint32_t reserved = bs[14] | bs[15] << 8, fats = bs[16];
    uint32_t fatSectors = bs[22] | bs[23] << 8;
    if (fatSectors == 0) fatSectors = bs[36] | bs[37] << 8 | bs[38] << 16 | uint32_t(bs[39]) << 24;
    for (uint32_t k = 0; k < fats; ++k) {
        const uint64_t fat = base + (uint64_t(reserved) + uint64_t(k) * fatSectors) * 512;
        for (uint32_t c : clusters) {
            if (v.fatBits == 12) {
                const uint64_t at = fat + c * 3 / 2;
                uint8_t two[2];
                f.seekg(static_cast<std::streamoff>(at)).read(reinterpret_cast<char*>(two), 2);
                uint16_t word = uint16_t(two[0] | two[1] << 8);
                word = (c & 1) ? uint16_t((word & 0x000F) | (0xFF7 << 4)) : uint16_t((word & 0xF000) | 0xFF7);
                two[0] = uint8_t(word), two[1] = uint8_t(word >> 8);
                f.seekp(static_cast<std::streamoff>(at)).write(reinterpret_cast<char*>(two), 2);
            } else {
                const int width = v.fatBits / 8;
                const uint32_t value = v.fatBits == 16 ? 0xFFF7 : 0x0FFFFFF7;
                char bytes[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
                f.seekp(static_cast<std::streamoff>(fat + uint64_t(c) * width)).write(bytes, width);
            }
        }
    }
}

class MapCrossCheck : public ::testing::TestWithParam<Volume> {};

// Three files, the first deleted once the second is in, then a larger one:
// it fills the first one's clusters and goes on after the second's.
TEST_P(MapCrossCheck, TotalsAndATwoRunChainEqualThePeers)
{
    if (!HaveTools({"mkfs.fat", "mcopy", "mdel", "mdir", "minfo", "fsck.fat", "sfdisk", "istat", "fls"}))
        GTEST_SKIP() << "dosfstools, mtools, fdisk or sleuthkit is not installed";
    const Volume v = GetParam();
    test::TempDir dir;
    const std::string image = dir.file("v.img");
    if (v.floppy) {
        ASSERT_EQ(Sh("mkfs.fat -C " + ShellQuote(image) + " 1440"), 0);
    } else {
        ASSERT_EQ(Sh("truncate -s " + std::to_string((v.start + v.sectors + 2048) * 512) + " " + ShellQuote(image)),
                  0);
        const std::string layout = "label: dos\nstart=" + std::to_string(v.start) +
                                   ", size=" + std::to_string(v.sectors) + ", type=" + (v.fatBits == 32 ? "c" : "6");
        ASSERT_EQ(Sh("printf '" + layout + "\\n' | sfdisk -q " + ShellQuote(image)), 0);
        ASSERT_EQ(Sh("mkfs.fat -F " + std::to_string(v.fatBits) + " --offset " + std::to_string(v.start) +
                     " -g 255/63 -h " + std::to_string(v.start) + " " + ShellQuote(image) + " " +
                     std::to_string(v.sectors / 2)),
                  0);
    }
    const std::string m = "MTOOLS_SKIP_CHECK=1 ", mi = ShellQuote(v.floppy ? image : image + "@@" + std::to_string(v.start * 512));
    const uint64_t clusterSectors = FirstNumber(Out(m + "minfo -i " + mi + " ::"), "cluster size: (\\d+) sectors");
    ASSERT_NE(clusterSectors, UINT64_MAX);
    const uint64_t clusterBytes = 512 * clusterSectors;
    auto fill = [&](const char* name, uint64_t clusters) {
        std::ofstream(dir.file(name), std::ios::binary) << std::string(clusters * clusterBytes - 100, 'q');
        return Sh(m + "mcopy -i " + mi + " " + ShellQuote(dir.file(name)) + " ::" + name);
    };
    ASSERT_EQ(fill("A.BIN", 3), 0);
    ASSERT_EQ(fill("B.BIN", 2), 0);
    ASSERT_EQ(Sh(m + "mdel -i " + mi + " ::A.BIN"), 0);
    if (v.fatBits == 32) {
        // mtools goes on from the FSInfo sector's next-free hint on FAT32:
        // "unknown" makes it look from the start, as it does on FAT12/16.
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>((v.start + 1) * 512 + 492)).write("\xFF\xFF\xFF\xFF", 4);
    }
    ASSERT_EQ(fill("C.BIN", 5), 0);
    // mdir before the bad clusters are marked: on FAT32 it takes the free
    // count from the FSInfo sector, which a raw mark leaves as it was.
    const uint64_t mdirFree = FirstNumber(Out(m + "mdir -i " + mi + " ::"), "([0-9 ]+) bytes free");
    // Bad clusters far from the files, where the clusters were free.
    MarkBad(image, v, {700, 701, 702, 1500, 2001});

    const std::vector<std::string> drive =
        v.floppy ? std::vector<std::string>{"--floppy", image} : std::vector<std::string>{"--disk", image};
    const std::string volume = v.floppy ? "fd1" : "hd1/#1";
    // One cluster a cell, so the cells are the clusters.
    std::vector<std::string> args = drive;
    for (const char* a : {"map", "", "--cells", "1000000"}) args.push_back(a);
    args[drive.size() + 1] = volume + "/Root Directory/C.BIN";
    test::CliResult r = RunCli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<uint64_t> touched;
    uint64_t free = 0, used = 0, bad = 0, runs = 0;
    {
        std::istringstream lines(r.out);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "first\tlast\tfree\tused\tbad\tchain");
        while (std::getline(lines, line)) {
            uint64_t a = 0, b = 0, f = 0, u = 0, x = 0, c = 0;
            if (std::sscanf(line.c_str(), "total\t\t%lu\t%lu\t%lu\t%lu", &free, &used, &bad, &runs) == 4) continue;
            ASSERT_EQ(std::sscanf(line.c_str(), "%lu\t%lu\t%lu\t%lu\t%lu\t%lu", &a, &b, &f, &u, &x, &c), 6) << line;
            ASSERT_EQ(a, b);
            if (c) touched.insert(a);
        }
    }

    // mdir's bytes free over the cluster size, less the five marked bad.
    EXPECT_EQ(free, mdirFree / clusterBytes - 5);
    EXPECT_EQ(bad, 5u);
    // fsck.fat counts the clusters of files and the bad ones as taken.
    const std::string part = dir.file("part.img");
    ASSERT_EQ(Sh("dd if=" + ShellQuote(image) + " of=" + ShellQuote(part) + " bs=512 skip=" + std::to_string(v.start) +
                 " count=" + std::to_string(v.sectors) + " status=none"),
              0);
    const std::string fsck = Out("fsck.fat -n -v " + ShellQuote(part));
    std::smatch taken;
    ASSERT_TRUE(std::regex_search(fsck, taken, std::regex("(\\d+)/(\\d+) clusters"))) << fsck;
    EXPECT_EQ(used + bad, std::stoull(taken[1]));
    EXPECT_EQ(free + used + bad, std::stoull(taken[2]));

    // C.BIN's clusters from istat's sectors and fsstat's cluster area.
    const uint64_t area = FirstNumber(Out("fsstat " + ShellQuote(part)), "Cluster Area: (\\d+)");
    const std::string fls = Out("fls " + ShellQuote(part));
    const uint64_t inode = FirstNumber(fls, "r/r (\\d+):\\s+C\\.BIN");
    ASSERT_NE(inode, UINT64_MAX) << fls;
    const std::string istat = Out("istat " + ShellQuote(part) + " " + std::to_string(inode));
    std::set<uint64_t> clusters;
    {
        std::istringstream words(istat.substr(istat.find("Sectors:") + 8));
        for (uint64_t s; words >> s;) clusters.insert((s - area) / (clusterBytes / 512) + 2);
    }
    ASSERT_EQ(clusters.size(), 5u) << istat;
    EXPECT_EQ(touched, clusters);
    EXPECT_EQ(runs, 2u);
}

INSTANTIATE_TEST_SUITE_P(Volumes, MapCrossCheck, ::testing::ValuesIn(kVolumes),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (c == ' ') c = '_';
                             return n;
                         });

// Two primaries, an extended partition of three logical drives and gaps
// before, between and after.
TEST(MapLayoutBar, SegmentsStartAndEndWhereSfdiskSays)
{
    if (!HaveTools({"sfdisk"})) GTEST_SKIP() << "sfdisk (fdisk) is not installed";
    test::TempDir dir;
    const std::string image = dir.file("hd.img");
    ASSERT_EQ(Sh("truncate -s 64M " + ShellQuote(image)), 0);
    const char* layout =
        "label: dos\n"
        "start=2048, size=20480, type=6\n"
        "start=30720, size=8192, type=c\n"
        "start=40960, size=81920, type=5\n"
        "start=43008, size=10240, type=6\n"
        "start=57344, size=20480, type=b\n"
        "start=100000, size=16384, type=83\n";
    std::ofstream(dir.file("layout")) << layout;
    ASSERT_EQ(Sh("sfdisk -q " + ShellQuote(image) + " < " + ShellQuote(dir.file("layout"))), 0);
    const std::string json = Out("sfdisk --json " + ShellQuote(image));
    // sfdisk's partitions as first..last sector.
    std::set<std::pair<uint64_t, uint64_t>> expected;
    const std::regex entry("\"start\":\\s*(\\d+),\\s*\"size\":\\s*(\\d+)");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), entry); it != std::sregex_iterator(); ++it)
        expected.insert({std::stoull((*it)[1]), std::stoull((*it)[1]) + std::stoull((*it)[2]) - 1});
    ASSERT_EQ(expected.size(), 6u) << json;

    test::CliResult r = RunCli({"--disk", image, "map", "hd1", "--tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::pair<uint64_t, uint64_t>> found;
    std::map<unsigned, std::vector<std::pair<uint64_t, uint64_t>>> levels;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        uint64_t first = 0, last = 0, count = 0;
        unsigned depth = 0;
        char kind[16] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "%lu\t%lu\t%lu\t%u\t%15s", &first, &last, &count, &depth, kind), 5)
            << line;
        EXPECT_EQ(last - first + 1, count) << line;
        levels[depth].push_back({first, last});
        if (std::string(kind) != "free") found.insert({first, last});
    }
    EXPECT_EQ(found, expected) << r.out;
    // Each level is covered without holes or overlaps: the disk from 0 to
    // its last sector, the container from its first to its last.
    auto contiguous = [](const std::vector<std::pair<uint64_t, uint64_t>>& row, uint64_t from, uint64_t to) {
        uint64_t at = from;
        for (const auto& [a, b] : row) {
            if (a != at) return false;
            at = b + 1;
        }
        return at == to + 1;
    };
    EXPECT_TRUE(contiguous(levels[0], 0, 64 * 2048 - 1)) << r.out;
    EXPECT_TRUE(contiguous(levels[1], 40960, 40960 + 81920 - 1)) << r.out;
    // The gaps sfdisk leaves: before the first partition, between the
    // primaries, in the container before each logical's table, after the
    // container.
    EXPECT_NE(r.out.find("0\t2047\t2048\t0\tfree"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("22528\t30719\t8192\t0\tfree"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("122880\t131071\t8192\t0\tfree"), std::string::npos) << r.out;
}

// A GUID partition table: an EFI System partition holding FAT16 and a Linux
// one, with the gaps sfdisk leaves; and a volume over a whole disk.
TEST(MapLayoutBar, GptEntriesAndASuperfloppy)
{
    if (!HaveTools({"sfdisk", "mkfs.fat"})) GTEST_SKIP() << "sfdisk (fdisk) or mkfs.fat is not installed";
    test::TempDir dir;
    const std::string image = dir.file("gpt.img");
    ASSERT_EQ(Sh("truncate -s 64M " + ShellQuote(image)), 0);
    std::ofstream(dir.file("layout")) << "label: gpt\n"
                                         "start=2048, size=40960, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n"
                                         "start=61440, size=40960, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n";
    ASSERT_EQ(Sh("sfdisk -q " + ShellQuote(image) + " < " + ShellQuote(dir.file("layout"))), 0);
    ASSERT_EQ(Sh("mkfs.fat -F 16 --offset 2048 " + ShellQuote(image) + " 20480"), 0);
    test::CliResult r = RunCli({"--disk", image, "map", "hd1", "--tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "first\tlast\tsectors\tdepth\tkind\ttype\tlabel\n"
              "0\t2047\t2048\t0\tfree\t0x00\tFree\n"
              "2048\t43007\t40960\t0\tFAT16\t0x00\tEFI System\n"
              "43008\t61439\t18432\t0\tfree\t0x00\tFree\n"
              "61440\t102399\t40960\t0\tother\t0x00\tLinux filesystem\n"
              "102400\t131071\t28672\t0\tfree\t0x00\tFree\n");

    const std::string whole = dir.file("whole.img");
    ASSERT_EQ(Sh("mkfs.fat -F 32 -C " + ShellQuote(whole) + " 40960"), 0);
    r = RunCli({"--disk", whole, "map", "hd1", "--tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "first\tlast\tsectors\tdepth\tkind\ttype\tlabel\n0\t81919\t81920\t0\tFAT32\t0x00\tFAT32\n");
}

// An exFAT card without a partition table, made by mkfs.exfat straight on
// the image (no root needed): one segment of kind exFAT over the whole
// disk, named as the tree names it, and a cluster map whose free clusters
// are the ones dump.exfat counts.
TEST(MapLayoutBar, AnExfatCardWithoutATable)
{
    if (!HaveTools({"mkfs.exfat", "dump.exfat"})) GTEST_SKIP() << "exfatprogs is not installed";
    test::TempDir dir;
    const std::string card = dir.file("card.img");
    ASSERT_EQ(Sh("truncate -s 96M " + ShellQuote(card) + " && mkfs.exfat -L CARD " + ShellQuote(card)), 0);
    test::CliResult r = RunCli({"--disk", card, "map", "hd1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "first\tlast\tsectors\tdepth\tkind\ttype\tlabel\n0\t196607\t196608\t0\texFAT\t0x00\texFAT Disk\n");
    const uint64_t free = FirstNumber(Out("dump.exfat " + ShellQuote(card)), R"(Free Clusters:\s+(\d+))");
    ASSERT_NE(free, UINT64_MAX);
    r = RunCli({"--disk", card, "map", "hd1/exFAT Disk/Root Directory", "--cells", "16"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The last line: total, an empty column, free, used, bad, the root's runs.
    std::istringstream total(r.out.substr(r.out.rfind("total")));
    std::vector<std::string> fields;
    for (std::string f; std::getline(total, f, '\t');) fields.push_back(f);
    ASSERT_EQ(fields.size(), 6u) << r.out;
    EXPECT_EQ(fields[2], std::to_string(free));
    EXPECT_EQ(fields[4], "0");
    EXPECT_EQ(fields[5], "1\n");  // the root directory: one cluster, one run
}

#ifdef QUARNEL_MAP_PNG
// The width and height a PNG file's header gives, or {0, 0} when the file
// is not a PNG.
std::pair<uint32_t, uint32_t> PngSize(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    unsigned char h[24] = {};
    f.read(reinterpret_cast<char*>(h), sizeof h);
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!f || std::memcmp(h, kSignature, 8) != 0 || std::memcmp(h + 12, "IHDR", 4) != 0) return {0, 0};
    auto be = [&](int at) { return uint32_t(h[at]) << 24 | uint32_t(h[at + 1]) << 16 | uint32_t(h[at + 2]) << 8 | h[at + 3]; };
    return {be(16), be(20)};
}

// --png draws through the library quarnel-cli loads for it: the pictures
// have the size asked for, --tsv beside them prints what the map holds, and
// a quarnel-cli whose library cannot be found says so and fails.
TEST(MapPicture, DrawsThroughItsLibraryAndSaysWhenItIsMissing)
{
    if (!HaveTools({"mkfs.fat"})) GTEST_SKIP() << "mkfs.fat (dosfstools) is not installed";
    test::TempDir dir;
    const std::string image = dir.file("whole.img");
    ASSERT_EQ(Sh("mkfs.fat -F 32 -C " + ShellQuote(image) + " 40960"), 0);
    const std::string bar = dir.file("bar.png"), cells = dir.file("cells.png");

    test::CliResult r = RunCli({"--disk", image, "map", "hd1", "--png", bar, "--size", "640x120"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(PngSize(bar), std::make_pair(640u, 120u));

    const std::string root = "hd1/32-Bit FAT Disk/Root Directory";
    r = RunCli({"--disk", image, "map", root, "--png", cells, "--tsv", "--cells", "64"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PngSize(cells), std::make_pair(800u, 300u));
    test::CliResult text = RunCli({"--disk", image, "map", root, "--cells", "64"});
    EXPECT_EQ(r.out, text.out);

    r = RunCli({"--disk", image, "map", "hd1", "--png", dir.file("no-such-folder/x.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the picture could not be written to"), std::string::npos) << r.err;

    // A copy of quarnel-cli in a folder without the library.
    const std::string alone = dir.file("quarnel-cli");
    ASSERT_EQ(Sh("cp " + ShellQuote(QUARNEL_BIN_DIR "/quarnel-cli") + " " + ShellQuote(alone)), 0);
    const std::string missing = dir.file("missing.png");
    const std::string err = Out(ShellQuote(alone) + " --disk " + ShellQuote(image) + " map hd1 --png " +
                                ShellQuote(missing) + " 2>&1; echo status $?");
    EXPECT_NE(err.find("libquarnel-map-png.so"), std::string::npos) << err;
    EXPECT_NE(err.find("status 1"), std::string::npos) << err;
    EXPECT_FALSE(std::ifstream(missing).good());
}
#endif

}  // namespace
}  // namespace quarnel
