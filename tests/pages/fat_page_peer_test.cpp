// The FAT pages of volumes made by dosfstools and mtools (and an exFAT card
// by exfatprogs), as quarnel-cli prints them: every file's chain as mtools'
// mshowfat (or the Sleuth Kit's istat) reads it, the last row of a copy
// whose entries do not fill it, each copy's own bytes; and the page of a
// FAT of 256 MiB printed to its last row in bounded memory.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "page_rig.h"
#include "support/exfat_card.h"
#include "support/run_cli.h"

namespace quarnel::pagetest {
namespace {

using test::RunCli;

// What fsck.fat -v tells of a volume.
struct FatLayout {
    uint64_t fatStart = 0;  // byte offset of the first copy
    uint64_t fatBytes = 0;  // bytes of one copy
    uint64_t clusters = 0;  // data clusters
};

uint64_t Number(const std::string& text, const std::string& pattern)
{
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return 0;
    return std::stoull(m[1]);
}

FatLayout LayoutOf(const std::string& image)
{
    const std::string v = Capture("fsck.fat -v -n '" + image + "' 2>&1");
    return {Number(v, R"(First FAT starts at byte (\d+))"), Number(v, R"((\d+) bytes per FAT)"),
            Number(v, R"((\d+) data clusters)")};
}

// The clusters of a file's chain as mshowfat lists them: "<2-4><9-12>".
std::vector<uint32_t> ChainOf(const std::string& image, const std::string& name)
{
    const std::string out = Capture("mshowfat -i '" + image + "' ::" + name + " 2>/dev/null");
    std::vector<uint32_t> chain;
    std::regex run(R"(<(\d+)(?:-(\d+))?>)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), run); it != std::sregex_iterator(); ++it) {
        const uint32_t first = uint32_t(std::stoul((*it)[1]));
        const uint32_t last = (*it)[2].matched ? uint32_t(std::stoul((*it)[2])) : first;
        for (uint32_t c = first; c <= last; ++c) chain.push_back(c);
    }
    return chain;
}

// The printed page's cells, row by row (the header and status lines left out).
struct PrintedPage {
    std::vector<std::vector<std::string>> rows;
    std::string status;
    std::string entry(uint64_t n) const
    {
        const std::size_t r = std::size_t(n / 16), c = std::size_t(n % 16) + 1;
        return r < rows.size() && c < rows[r].size() ? rows[r][c] : "<no cell>";
    }
};

PrintedPage PrintPage(const std::string& image, const std::string& path)
{
    const test::CliResult r = RunCli({"--read-only", "--disk", image, "page", path, "--tsv"});
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    PrintedPage page;
    std::vector<std::string> lines = Lines(r.out);
    if (lines.size() < 2) return page;
    page.status = lines.back();
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream in(lines[i]);
        while (std::getline(in, cell, '\t')) cells.push_back(cell);
        while (cells.size() < 17) cells.push_back("");  // empty cells at the end of a line
        page.rows.push_back(cells);
    }
    return page;
}

std::string Hex(uint64_t value, int digits)
{
    char text[20];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

void WriteHostFile(const std::string& path, uint64_t bytes, char fill)
{
    std::ofstream out(path, std::ios::binary);
    const std::string block(4096, fill);
    for (uint64_t left = bytes; left > 0;) {
        const uint64_t n = std::min<uint64_t>(left, block.size());
        out.write(block.data(), std::streamsize(n));
        left -= n;
    }
}

uint64_t FreeBytes(const std::string& image)
{
    std::string out = Capture("mdir -i '" + image + "' :: 2>/dev/null");
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"(([\d ]+) bytes free)"))) return 0;
    std::string digits = m[1];
    digits.erase(std::remove(digits.begin(), digits.end(), ' '), digits.end());
    return std::stoull(digits);
}

struct FatCase {
    const char* what;
    const char* mkfs;  // the options of mkfs.fat -C IMAGE KB
    unsigned kilobytes;
    const char* volume;  // the volume's item in the tree
    unsigned bits;
};

// 1384 KB in clusters of one sector: 2,719 clusters and a copy of 8 sectors
// holding 2,730 whole 12-bit entries, so that the copy's last row (entries
// 2720 to 2735) holds the last cluster, 2720, nine free entries and six
// cells past the copy's bytes.
const FatCase kFatCases[] = {
    {"FAT12", "-F 12 -s 1", 1384, "12-Bit FAT Disk", 12},
    {"FAT16", "-F 16 -s 2", 20000, "16-Bit FAT Disk", 16},
    {"FAT32", "-F 32 -s 1", 40000, "32-Bit FAT Disk", 32},
};

TEST(FatPagePeer, EveryChainMshowfatListsIsTheChainThePageShows)
{
    if (!HaveTool("mkfs.fat") || !HaveTool("fsck.fat") || !HaveTool("mcopy") || !HaveTool("mshowfat"))
        GTEST_SKIP() << "dosfstools or mtools missing";
    for (const FatCase& c : kFatCases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const std::string image = d.file("v.img");
        ASSERT_EQ(std::system(("mkfs.fat -C " + std::string(c.mkfs) + " '" + image + "' " +
                               std::to_string(c.kilobytes) + " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        const FatLayout layout = LayoutOf(image);
        ASSERT_GT(layout.fatBytes, 0u);
        // A, B and C one after another, B deleted, then D over B's clusters
        // and every other free one to the volume's end: D is fragmented and
        // holds the last cluster.
        const std::string host = d.file("host");
        for (auto [name, bytes, fill] : {std::tuple{"A.BIN", 3000, 'a'}, {"B.BIN", 2000, 'b'}, {"C.BIN", 5000, 'c'}}) {
            WriteHostFile(host, uint64_t(bytes), fill);
            ASSERT_EQ(std::system(("mcopy -i '" + image + "' '" + host + "' ::" + name).c_str()), 0);
        }
        ASSERT_EQ(std::system(("mdel -i '" + image + "' ::B.BIN").c_str()), 0);
        WriteHostFile(host, FreeBytes(image), 'd');
        ASSERT_EQ(std::system(("mcopy -i '" + image + "' '" + host + "' ::D.BIN").c_str()), 0);

        const PrintedPage fat1 = PrintPage(image, "hd1/" + std::string(c.volume) + "/FAT 1");
        const int digits = c.bits == 12 ? 3 : c.bits == 16 ? 4 : 8;
        const uint64_t endFrom = c.bits == 12 ? 0xFF8 : c.bits == 16 ? 0xFFF8 : 0x0FFFFFF8;
        const uint32_t lastCluster = uint32_t(layout.clusters + 1);
        bool lastClusterSeen = false;
        for (const char* name : {"A.BIN", "C.BIN", "D.BIN"}) {
            SCOPED_TRACE(name);
            const std::vector<uint32_t> chain = ChainOf(image, name);
            ASSERT_FALSE(chain.empty());
            for (std::size_t i = 0; i + 1 < chain.size(); ++i)
                ASSERT_EQ(fat1.entry(chain[i]), Hex(chain[i + 1], digits)) << "cluster " << chain[i];
            const std::string end = fat1.entry(chain.back());
            ASSERT_EQ(end.size(), std::size_t(digits)) << end;
            EXPECT_GE(std::stoull(end, nullptr, 16), endFrom) << end;
            lastClusterSeen = lastClusterSeen || std::count(chain.begin(), chain.end(), lastCluster);
        }
        EXPECT_TRUE(lastClusterSeen) << "D holds the volume's last cluster " << lastCluster;
        const std::vector<uint32_t> chainD = ChainOf(image, "D.BIN");
        bool fragmented = false;
        for (std::size_t i = 0; i + 1 < chainD.size(); ++i) fragmented = fragmented || chainD[i + 1] != chainD[i] + 1;
        EXPECT_TRUE(fragmented) << "D fills B's clusters and those after C";

        // The rows reach the copy's last whole entry, and no further. A
        // 12-bit entry n is whole when its second byte, 3n/2 + 1, lies in
        // the copy.
        uint64_t whole = layout.fatBytes * 8 / c.bits;
        if (c.bits == 12)
            for (whole = 0; whole * 3 / 2 + 1 < layout.fatBytes;) ++whole;
        EXPECT_EQ(fat1.rows.size(), (whole + 15) / 16);
        if (c.bits == 12) {
            ASSERT_NE(whole % 16, 0u) << "the fixture's copy ends inside a row";
            ASSERT_EQ(lastCluster / 16, (whole - 1) / 16) << "the fixture's last cluster lies in the last row";
        }
        const Bytes bytes = ReadFile(image);
        const std::vector<std::string>& last = fat1.rows.back();
        EXPECT_EQ(last[0], Hex(16 * (fat1.rows.size() - 1), 8));
        for (uint64_t n = 16 * (fat1.rows.size() - 1); n < 16 * fat1.rows.size(); ++n) {
            SCOPED_TRACE(n);
            if (n >= whole) {
                EXPECT_EQ(fat1.entry(n), "");
                continue;
            }
            uint64_t value = 0;
            if (c.bits == 12) {
                const uint64_t at = layout.fatStart + n * 3 / 2;
                const unsigned word = bytes[at] | unsigned(bytes[at + 1]) << 8;
                value = n & 1 ? word >> 4 : word & 0xFFF;
            } else {
                for (unsigned k = c.bits / 8; k-- > 0;) value = value << 8 | bytes[layout.fatStart + n * c.bits / 8 + k];
                if (c.bits == 32) value &= 0x0FFFFFFF;
            }
            EXPECT_EQ(fat1.entry(n), Hex(value, digits));
        }

        // FAT 2's page shows FAT 2's bytes: an entry changed in the second
        // copy alone shows there, and only there.
        const uint64_t poked = 3;  // A's second cluster's entry
        const uint64_t at = layout.fatStart + layout.fatBytes + (c.bits == 12 ? poked * 3 / 2 : poked * c.bits / 8);
        {
            std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(std::streamoff(at + (c.bits == 12 ? 1 : 0)));
            f.put(char(0x07));  // entry 3's high bits (12-bit) or low byte
        }
        const PrintedPage fat2 = PrintPage(image, "hd1/" + std::string(c.volume) + "/FAT 2");
        EXPECT_EQ(PrintPage(image, "hd1/" + std::string(c.volume) + "/FAT 1").rows, fat1.rows);
        ASSERT_EQ(fat2.rows.size(), fat1.rows.size());
        for (uint64_t n = 0; n < 16 * fat1.rows.size(); ++n) {
            if (n != poked) {
                ASSERT_EQ(fat2.entry(n), fat1.entry(n)) << "entry " << n;
            }
        }
        EXPECT_NE(fat2.entry(poked), fat1.entry(poked));
        EXPECT_EQ(fat2.status, "#status\t\tCurrent Sector Number: " +
                                   std::to_string((layout.fatStart + layout.fatBytes) / 512));
    }
}

// An exFAT card whose file's chain runs out of order: the page shows each
// link as the Sleuth Kit's istat follows it.
TEST(FatPagePeer, ExfatChainIsTheOneIstatFollows)
{
    if (!HaveTool("mkfs.exfat") || !HaveTool("istat") || !HaveTool("fls")) {
        GTEST_SKIP() << "exfatprogs or sleuthkit missing";
    }
    test::ExfatCard card = test::ExfatCard::Format(65536);
    ASSERT_FALSE(card.empty());
    const uint64_t set = card.add(card.root(), "LINKS.BIN", 5 * card.clusterBytes());
    const uint32_t c0 = card.firstCluster(set);
    // c0 -> c0+3 -> c0+1 -> c0+4 -> c0+2 -> end.
    const uint32_t order[] = {c0, c0 + 3, c0 + 1, c0 + 4, c0 + 2};
    for (int k = 0; k < 5; ++k)
        test::ExfatCard::Put(card.b, card.fat(order[k]), 4, k + 1 < 5 ? order[k + 1] : 0xFFFFFFFFu);
    TempDir d;
    const std::string image = d.file("card.img");
    {
        std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(card.b.data()), std::streamsize(card.b.size()));
    }
    // istat of the file's entry (fls gives its address): its sectors in chain order.
    const std::string listed = Capture("fls -f exfat '" + image + "' 2>/dev/null");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(listed, m, std::regex(R"(r/r (\d+):\tLINKS\.BIN)"))) << listed;
    const std::string stat = Capture("istat -f exfat '" + image + "' " + std::string(m[1]) + " 2>/dev/null");
    std::vector<uint32_t> chain;
    const std::size_t sectorsAt = stat.find("Sectors:");
    ASSERT_NE(sectorsAt, std::string::npos) << stat;
    std::istringstream sectors(stat.substr(sectorsAt + 8));
    for (uint64_t s; sectors >> s;) {
        if (s < card.heap()) continue;
        const uint32_t c = uint32_t((s - card.heap()) / card.perCluster() + 2);
        if (chain.empty() || chain.back() != c) chain.push_back(c);
    }
    ASSERT_EQ(chain, std::vector<uint32_t>(std::begin(order), std::end(order))) << stat;

    const PrintedPage fat = PrintPage(image, "hd1/exFAT Disk/FAT 1");
    EXPECT_EQ(fat.rows.size(), uint64_t(card.fatLength()) * 512 / 4 / 16);
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) EXPECT_EQ(fat.entry(chain[i]), Hex(chain[i + 1], 8));
    EXPECT_EQ(fat.entry(chain.back()), "FFFFFFFF");
    EXPECT_EQ(fat.entry(0), Hex(test::ExfatCard::Get(card.b, card.fat(0), 4), 8));  // the media entry, all 32 bits
    EXPECT_EQ(fat.status, "#status\t\tCurrent Sector Number: " + std::to_string(card.fatOffset()));
}

// The page of a FAT of 256 MiB (a 33 GiB volume in clusters of one sector),
// printed to its last row, holds no more than 64 MiB above what the program
// holds showing the volume's boot record.
TEST(FatPagePeer, PageOfAQuarterGigabyteFatIsPrintedInBoundedMemory)
{
    if (!HaveTool("mkfs.fat") || !HaveTool("truncate")) GTEST_SKIP() << "dosfstools missing";
    TempDir d;
    const std::string image = d.file("big.img");
    // One copy: half the bytes mkfs.fat writes into the sparse file.
    ASSERT_EQ(std::system(("truncate -s 33G '" + image + "' && mkfs.fat -F 32 -s 1 -f 1 '" + image + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    const FatLayout layout = LayoutOf(image);
    ASSERT_GE(layout.fatBytes, uint64_t(256) << 20);
    const test::CliPeak base = test::RunCliForPeak({"--read-only", "--disk", image, "page", "hd1/32-Bit FAT Disk", "--tsv"});
    const test::CliPeak page =
        test::RunCliForPeak({"--read-only", "--disk", image, "page", "hd1/32-Bit FAT Disk/FAT 1", "--tsv"});
    ASSERT_EQ(base.status, 0);
    ASSERT_EQ(page.status, 0);
    ASSERT_GT(base.peakKb, 0);
    EXPECT_LT(page.peakKb, base.peakKb + 64 * 1024) << "boot record page " << base.peakKb << " KB";
    // And it was printed to the copy's last row: the number of lines and
    // the last row's first cell (the page printed through a pipe, not held).
    int status = -1;
    const std::string counted = Capture("'" + std::string(QUARNEL_BIN_DIR) + "/quarnel-cli' --read-only --disk '" + image +
                                            "' page 'hd1/32-Bit FAT Disk/FAT 1' --tsv | awk -F '\t' "
                                            "'$1 != \"#status\" { last = $1 } END { print NR, last }'",
                                        &status);
    EXPECT_EQ(counted, std::to_string(layout.fatBytes / 64 + 2) + " " + Hex(16 * (layout.fatBytes / 64 - 1), 8) + "\n");
}

}  // namespace
}  // namespace quarnel::pagetest
