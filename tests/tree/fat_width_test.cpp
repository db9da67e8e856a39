// The width of a volume's FAT entries, on volumes made by mkfs.fat just
// below and above 4085 data clusters, where a count of all the volume's
// sectors and the count of its data clusters give different widths. Each
// volume is checked by dosfstools and mtools first (fsck.fat counts its data
// clusters and names its entries' width, mshowfat lists the files' chains,
// mdir the free bytes); then quarnel-cli, through the floppy and the
// hard-disk tree, must show the chains mshowfat shows on the FAT page, count
// the free clusters mdir counts in the map, and copy the files out whole.
// The hard-disk tree keeps naming the volume by its total sectors divided by
// its sectors per cluster ("16-Bit FAT Disk" below 4096 ...).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_cli.h"
#include "format/bytes.h"
#include "tree/fat.h"
#include "tree_test_util.h"

using namespace quarnel;

namespace {

struct WidthCase {
    const char* name;
    const char* mkfs;        // options of mkfs.fat -C
    unsigned kib;            // the size mkfs.fat is given, in KiB
    unsigned cutTo;          // 0, or the total sectors the boot record is cut down to afterwards
    uint32_t dataClusters;   // what fsck.fat must count
    unsigned bits;           // the entries' width fsck.fat must name
    const char* diskLabel;   // the volume's label in the hard-disk tree
};

// mkfs.fat makes no FAT16 volume of 4085 or 4086 clusters (a margin for
// systems that read those as 12-bit): those rows take one of 4087 and lower
// the boot record's 16-bit total sectors by two, which fsck.fat then counts
// as 4085 clusters of 16-bit entries.
const WidthCase kCases[] = {
    // total 4096 sectors (mkfs.fat rounds to its 2 x 32 geometry)
    {"c4057_s4096", "-F 12 -s 1 -S 512 -r 224 -f 2 -R 1", 2060, 0, 4057, 12, "16-Bit FAT Disk"},
    {"c4084", "-F 12 -g 1/1 -s 1 -S 512 -r 224 -f 2 -R 2", 2062, 0, 4084, 12, "16-Bit FAT Disk"},
    {"c4085", "-F 16 -g 1/1 -s 1 -S 512 -r 224 -f 2 -R 3", 2068, 4134, 4085, 16, "16-Bit FAT Disk"},
    {"c4095", "-F 16 -g 1/1 -s 1 -S 512 -r 224 -f 2 -R 1", 2072, 0, 4095, 16, "16-Bit FAT Disk"},
    {"c4096", "-F 16 -g 1/1 -s 1 -S 512 -r 224 -f 2 -R 2", 2073, 0, 4096, 16, "16-Bit FAT Disk"},
    // 2-sector clusters: 8188 sectors / 2 = 4094, named 12-bit, read 16-bit
    {"c4085_s2", "-F 16 -g 1/1 -s 2 -S 512 -r 16 -f 1 -R 1", 4096, 8188, 4085, 16, "12-Bit FAT Disk"},
};

void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

CommandResult mustRun(const std::string& command)
{
    CommandResult r = RunCommand(command, true);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
    return r;
}

uint64_t numberBefore(const std::string& text, const std::string& after)
{
    std::smatch m;
    const std::regex re("(\\d+) " + after);
    if (!std::regex_search(text, m, re)) {
        ADD_FAILURE() << "no '" << after << "' in:\n" << text;
        return 0;
    }
    return std::stoull(m[1]);
}

// "::/A.BIN <2-4> <7>" -> 2, 3, 4, 7
std::vector<uint32_t> chainOf(const std::string& mshowfatLine)
{
    std::vector<uint32_t> chain;
    const std::regex run("<(\\d+)(?:-(\\d+))?>");
    for (auto it = std::sregex_iterator(mshowfatLine.begin(), mshowfatLine.end(), run); it != std::sregex_iterator();
         ++it) {
        const uint32_t first = std::stoul((*it)[1]);
        const uint32_t last = (*it)[2].matched ? std::stoul((*it)[2]) : first;
        for (uint32_t c = first; c <= last; ++c) chain.push_back(c);
    }
    return chain;
}

// The FAT page's entries by number, and the digits of its column heads.
struct FatPage {
    std::map<uint32_t, uint32_t> entries;
    std::size_t digits = 0;
};

FatPage parseFatPage(const std::string& tsv)
{
    FatPage page;
    std::istringstream in(tsv);
    std::string line;
    bool head = true;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;  // the status lines
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, '\t');) cells.push_back(cell);
        if (cells.size() < 2) continue;
        if (head) {
            page.digits = cells[1].size();
            head = false;
            continue;
        }
        const uint32_t first = std::stoul(cells[0], nullptr, 16);
        for (std::size_t i = 1; i < cells.size(); ++i) page.entries[first + uint32_t(i - 1)] = std::stoul(cells[i], nullptr, 16);
    }
    return page;
}

// A FAT12/16 boot sector of 512-byte sectors with the given layout.
std::array<uint8_t, 512> layoutSector(uint32_t total, uint8_t perCluster, uint16_t reserved, uint8_t fats,
                                      uint16_t fatSectors, uint16_t rootEntries)
{
    std::array<uint8_t, 512> s{};
    format::PutLe(s, 0x0B, 2, 512);
    s[0x0D] = perCluster;
    format::PutLe(s, 0x0E, 2, reserved);
    s[0x10] = fats;
    format::PutLe(s, 0x11, 2, rootEntries);
    if (total <= 0xFFFF) format::PutLe(s, 0x13, 2, total);
    else format::PutLe(s, 0x20, 4, total);
    format::PutLe(s, 0x16, 2, fatSectors);
    return s;
}

// The data clusters follow the reserved sectors, the FAT copies and the root
// directory, whose last sector counts when the entries fill it only in part.
TEST(FatWidthRule, DataClustersAfterTheFatsAndTheRootDecide)
{
    struct Case {
        uint32_t total;
        uint8_t perCluster;
        uint16_t reserved;
        uint8_t fats;
        uint16_t fatSectors, rootEntries;
        FatKind width, label;
    } cases[] = {
        {4123, 1, 1, 2, 12, 224, kFat12, kFat16},     // 4084 data clusters
        {4124, 1, 1, 2, 12, 224, kFat16, kFat16},     // 4085
        {4124, 1, 1, 2, 12, 225, kFat12, kFat16},     // 225 entries take 15 sectors: 4084
        {8188, 2, 1, 1, 16, 16, kFat16, kFat12},      // 4085 clusters of 2 sectors, 4094 by all sectors
        {30, 1, 1, 2, 12, 224, kFat12, kFat12},       // FATs and root past the end: no data cluster
        {200000, 1, 1, 2, 200, 512, kFat16, kFat16},  // 65525 clusters and more stay 16-bit without the FAT32 layout
    };
    for (const Case& c : cases) {
        const auto s = layoutSector(c.total, c.perCluster, c.reserved, c.fats, c.fatSectors, c.rootEntries);
        EXPECT_EQ(FatKindOf(s, kFatUnknown), c.width) << c.total << " sectors, " << c.rootEntries << " entries";
        EXPECT_EQ(FatKindOf(s, kFat32), kFat32);
        EXPECT_EQ(FatLabelKindOf(s), c.label) << c.total << " sectors";
    }
}

class FatWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(FatWidth, EntriesAndCountsAreTheOnesDosfstoolsAndMtoolsRead)
{
    if (!ToolsPresent({"mkfs.fat", "fsck.fat", "mcopy", "mshowfat", "mdir", "truncate", "dd"}))
        GTEST_SKIP() << "dosfstools or mtools missing";
    const WidthCase& c = GetParam();
    TempDir dir;
    const std::string image = dir.path + "/v.img";
    const std::string q = test::ShellQuote(image);
    mustRun("mkfs.fat -C " + std::string(c.mkfs) + " " + q + " " + std::to_string(c.kib) + " >/dev/null");
    if (c.cutTo) {
        char bytes[16];
        std::snprintf(bytes, sizeof bytes, "\\%03o\\%03o", c.cutTo & 0xFF, c.cutTo >> 8);
        mustRun("printf '" + std::string(bytes) + "' | dd of=" + q + " bs=1 seek=19 conv=notrunc status=none");
        mustRun("truncate -s " + std::to_string(uint64_t(c.cutTo) * 512) + " " + q);
    }
    // Two files of several clusters, the second after the first.
    mustRun("head -c 1500 /dev/urandom > " + dir.path + "/a.bin && head -c 700 /dev/urandom > " + dir.path + "/b.bin");
    mustRun("mcopy -i " + q + " " + dir.path + "/a.bin ::/A.BIN");
    mustRun("mcopy -i " + q + " " + dir.path + "/b.bin ::/B.BIN");

    // The fixture as dosfstools reads it.
    const std::string fsck = mustRun("fsck.fat -n -v " + q).output;
    ASSERT_EQ(numberBefore(fsck, "data clusters"), c.dataClusters) << fsck;
    ASSERT_EQ(numberBefore(fsck, "bit entries"), c.bits) << fsck;
    const uint64_t clusterBytes = numberBefore(fsck, "bytes per cluster");
    // ... and as mtools reads it.
    const std::vector<uint32_t> chains[] = {chainOf(mustRun("mshowfat -i " + q + " ::/A.BIN").output),
                                            chainOf(mustRun("mshowfat -i " + q + " ::/B.BIN").output)};
    ASSERT_FALSE(chains[0].empty());
    ASSERT_FALSE(chains[1].empty());
    std::string mdir = mustRun("mdir -i " + q + " ::").output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(mdir, m, std::regex("([0-9 ]+) bytes free"))) << mdir;
    std::string digits = m[1];
    digits.erase(std::remove(digits.begin(), digits.end(), ' '), digits.end());
    const uint64_t freeClusters = std::stoull(digits) / clusterBytes;

    // The hard-disk tree names the volume by its total sectors.
    test::CliResult tree = test::RunCli({"--disk", image, "tree"});
    EXPECT_NE(tree.out.find("\n  " + std::string(c.diskLabel) + "\n"), std::string::npos) << tree.out;

    struct Volume {
        std::string option, path;
    };
    const Volume volumes[] = {{"--floppy", "fd1"}, {"--disk", "hd1/" + std::string(c.diskLabel)}};
    const uint32_t endFirst = c.bits == 12 ? 0xFF8 : 0xFFF8;
    for (const Volume& v : volumes) {
        SCOPED_TRACE(v.path);
        test::CliResult fat = test::RunCli({v.option, image, "page", v.path + "/FAT 1", "--tsv"});
        ASSERT_EQ(fat.status, 0) << fat.err;
        const FatPage page = parseFatPage(fat.out);
        EXPECT_EQ(page.digits, c.bits / 4);
        for (const std::vector<uint32_t>& chain : chains) {
            for (std::size_t i = 0; i + 1 < chain.size(); ++i)
                EXPECT_EQ(page.entries.at(chain[i]), chain[i + 1]) << "entry " << chain[i];
            EXPECT_GE(page.entries.at(chain.back()), endFirst) << "entry " << chain.back();
        }
        EXPECT_EQ(page.entries.at(chains[1].back() + 1), 0u);

        test::CliResult map = test::RunCli({v.option, image, "map", v.path + "/Root Directory", "--tsv"});
        ASSERT_EQ(map.status, 0) << map.err;
        std::smatch total;
        ASSERT_TRUE(std::regex_search(map.out, total, std::regex("\ntotal\t\t(\\d+)\t(\\d+)\t(\\d+)"))) << map.out;
        EXPECT_EQ(std::stoull(total[1]), freeClusters);
        EXPECT_EQ(std::stoull(total[2]), c.dataClusters - freeClusters);
        EXPECT_EQ(std::stoull(total[3]), 0u);

        // Copy walks the chains by the same width.
        const std::string out = dir.path + "/out-" + v.option.substr(2);
        std::filesystem::create_directories(out);
        test::CliResult copy = test::RunCli({v.option, image, "copy", v.path + "/Root Directory", out});
        EXPECT_EQ(copy.status, 0) << copy.err;
        for (const char* name : {"A.BIN", "B.BIN"}) {
            std::string lower = name;
            for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_EQ(RunCommand("cmp " + test::ShellQuote(out + "/" + name) + " " +
                                 test::ShellQuote(dir.path + "/" + lower))
                          .status,
                      0)
                << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatWidth, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WidthCase>& info) { return std::string(info.param.name); });

}  // namespace
