// Disk Information's and the map's cluster counts against the peers': FAT
// volumes made by mkfs.fat and filled by mcopy (fsck.fat -n -v's
// "allocated/total clusters", mdir's bytes free where mtools counts the FAT
// itself), exFAT volumes made by mkfs.exfat (dump.exfat's total and free
// clusters, which it counts in the allocation bitmap). Bad clusters are
// marked by writing the bad value into every FAT copy (the peers count them
// as allocated); exFAT bitmap bits are set by hand, some far into a bitmap
// larger than the piece info reads it in. Each volume's FAT is longer than
// one run of the FAT cache (64 KiB) but a floppy's.
//
// And the memory a count takes: on a 32 GiB sparse image whose FAT is about
// 256 MiB, info holds less than 64 MiB more than a command that reads no
// volume at all (it held the whole FAT).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "format/bytes.h"
#include "../tree/tree_test_util.h"
#include "support/run_cli.h"
#include "tool_fixture.h"

namespace quarnel {
namespace {

using test::RunCli;
using test::ShellQuote;

// A command's exit status and what it printed, standard error included.
CommandResult Sh(const std::string& cmd) { return RunCommand(cmd, true); }

std::vector<uint8_t> ReadAt(const std::string& file, uint64_t at, std::size_t n)
{
    std::vector<uint8_t> bytes(n, 0);
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(at));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
    return bytes;
}

void WriteAt(const std::string& file, uint64_t at, const std::vector<uint8_t>& bytes)
{
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(at));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

enum class Kind { Fat12, Fat16, Fat32, Exfat };

// Where a volume's FAT copies lie and how wide an entry is, from the boot
// sector's own fields.
struct FatPlace {
    std::vector<uint64_t> copies;  // byte offsets
    uint64_t clusterBytes = 0;
    uint64_t heapByte = 0;  // exFAT: cluster 2's first byte
};

FatPlace PlaceOf(const std::string& image, Kind kind)
{
    const std::vector<uint8_t> boot = ReadAt(image, 0, 512);
    FatPlace p;
    if (kind == Kind::Exfat) {
        const uint64_t offset = format::Le32(boot, 80), length = format::Le32(boot, 84);
        for (unsigned i = 0; i < boot[110]; ++i) p.copies.push_back((offset + i * length) * 512);
        p.clusterBytes = uint64_t(512) << boot[109];
        p.heapByte = uint64_t(format::Le32(boot, 88)) * 512;
        return p;
    }
    const uint64_t bytesPerSector = format::Le16(boot, 11);
    const uint64_t reserved = format::Le16(boot, 14);
    const uint64_t perFat = format::Le16(boot, 22) ? format::Le16(boot, 22) : format::Le32(boot, 36);
    for (unsigned i = 0; i < boot[16]; ++i) p.copies.push_back((reserved + i * perFat) * bytesPerSector);
    p.clusterBytes = bytesPerSector * boot[13];
    return p;
}

// Writes the bad-cluster value into cluster c's entry of every FAT copy. A
// 12-bit entry shares a byte with its neighbour, which keeps its nibble.
void MarkBad(const std::string& image, Kind kind, uint32_t c)
{
    for (uint64_t fat : PlaceOf(image, kind).copies) {
        switch (kind) {
        case Kind::Fat12: {
            const uint64_t at = fat + uint64_t(c) * 3 / 2;
            std::vector<uint8_t> b = ReadAt(image, at, 2);
            uint16_t word = static_cast<uint16_t>(b[0] | b[1] << 8);
            word = (c & 1) ? static_cast<uint16_t>((word & 0x000F) | 0xFF70) : static_cast<uint16_t>((word & 0xF000) | 0x0FF7);
            WriteAt(image, at, {uint8_t(word & 0xFF), uint8_t(word >> 8)});
            break;
        }
        case Kind::Fat16: WriteAt(image, fat + uint64_t(c) * 2, {0xF7, 0xFF}); break;
        case Kind::Fat32: WriteAt(image, fat + uint64_t(c) * 4, {0xF7, 0xFF, 0xFF, 0x0F}); break;
        case Kind::Exfat: WriteAt(image, fat + uint64_t(c) * 4, {0xF7, 0xFF, 0xFF, 0xFF}); break;
        }
    }
}

// Sets cluster c's bit in an exFAT volume's allocation bitmap, which
// mkfs.exfat places from cluster 2 on.
void SetBitmapBit(const std::string& image, uint32_t c)
{
    const FatPlace p = PlaceOf(image, Kind::Exfat);
    const uint64_t at = p.heapByte + (uint64_t(c) - 2) / 8;
    std::vector<uint8_t> b = ReadAt(image, at, 1);
    b[0] = static_cast<uint8_t>(b[0] | 1u << ((c - 2) % 8));
    WriteAt(image, at, b);
}

struct Counts {
    uint64_t clusters = 0, used = 0, free = 0, bad = 0;
    bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Counts& c)
{
    return os << c.clusters << " clusters: " << c.used << " used, " << c.free << " free, " << c.bad << " bad";
}

uint64_t Number(const std::string& text, const std::string& pattern)
{
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return UINT64_MAX;
    std::string digits;
    for (char ch : m[1].str())
        if (ch != ' ') digits += ch;
    return std::stoull(digits);
}

// The counts quarnel-cli info prints for the volume of a drive.
Counts InfoCounts(const std::vector<std::string>& drive, const std::string& path)
{
    std::vector<std::string> args = drive;
    args.insert(args.end(), {"info", path});
    const test::CliResult r = RunCli(args);
    Counts c;
    EXPECT_EQ(r.status, 0) << r.err;
    c.clusters = Number(r.out, "\n  Clusters\t(\\d+)\n");
    c.used = Number(r.out, "\n  Clusters in use\t(\\d+)\n");
    c.free = Number(r.out, "\n  Clusters free\t(\\d+)\n");
    c.bad = Number(r.out, "\n  Clusters bad\t(\\d+)\n");
    return c;
}

// The map's totals line: free, used, bad.
Counts MapCounts(const std::vector<std::string>& drive, const std::string& path, uint64_t clusters)
{
    std::vector<std::string> args = drive;
    args.insert(args.end(), {"map", path, "--cells", "7", "--tsv"});
    const test::CliResult r = RunCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    Counts c;
    c.clusters = clusters;
    if (std::regex_search(r.out, m, std::regex("\ntotal\t\t(\\d+)\t(\\d+)\t(\\d+)"))) {
        c.free = std::stoull(m[1]);
        c.used = std::stoull(m[2]);
        c.bad = std::stoull(m[3]);
    }
    return c;
}

struct Case {
    const char* name;
    Kind kind;
    const char* make;                // shell commands; $IMG is the image, $DIR its folder
    std::vector<uint32_t> bad;       // clusters marked bad in every FAT copy
    std::vector<uint32_t> bits;      // exFAT: clusters whose bitmap bit is set
    bool floppy = false;
    bool mdirCounts = false;         // mtools counts the FAT (FAT32's figure is FSInfo's)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const char* kFiles =
    " && head -c 300000 /dev/urandom > \"$DIR/a\" && head -c 70000 /dev/urandom > \"$DIR/b\""
    " && mmd -i \"$IMG\" ::/sub && mcopy -i \"$IMG\" \"$DIR/a\" ::/a.bin && mcopy -i \"$IMG\" \"$DIR/b\" ::/sub/b.bin";

const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases{
        {"Fat12Floppy", Kind::Fat12, "mkfs.fat -C \"$IMG\" 1440 >/dev/null", {1000, 2001}, {}, true, true},
        // About 61000 clusters of one sector: a FAT of two runs.
        {"Fat16TwoRuns", Kind::Fat16, "truncate -s 30M \"$IMG\" && mkfs.fat -F 16 -s 1 \"$IMG\" >/dev/null",
         {3000, 40000}, {}, false, true},
        // 516190 clusters: a FAT of 32 runs, bad clusters in two of them.
        {"Fat32ManyRuns", Kind::Fat32, "truncate -s 256M \"$IMG\" && mkfs.fat -F 32 -s 1 \"$IMG\" >/dev/null",
         {100000, 400001}, {}, false, false},
        // 65024 clusters: a FAT of four runs. A bad cluster whose bit is set
        // counts as used by the bitmap and as bad by the FAT.
        {"ExfatFourRuns", Kind::Exfat, "truncate -s 256M \"$IMG\" && mkfs.exfat -c 4K \"$IMG\" >/dev/null",
         {1000, 20000}, {20000, 30001, 65025}},
        // 12.5 M clusters: a bitmap of 1.5 MiB, counted in pieces of 1 MiB;
        // bits set on both sides of the first piece's end and at the last.
        {"ExfatBitmapPieces", Kind::Exfat, "truncate -s 6G \"$IMG\" && mkfs.exfat -c 512 \"$IMG\" >/dev/null",
         {9000000}, {8388609, 8388610, 8388611, 9000000}},
    };
    return cases;
}

class InfoCountsPeers : public ::testing::TestWithParam<Case> {};

TEST_P(InfoCountsPeers, CountsEqualThePeers)
{
    const Case& k = GetParam();
    const bool exfat = k.kind == Kind::Exfat;
    for (const char* tool : exfat ? std::vector<const char*>{"mkfs.exfat", "dump.exfat", "truncate"}
                                  : std::vector<const char*>{"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mdir", "truncate"})
        if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    test::TempDir dir;
    const std::string image = dir.file("volume.img");
    std::string make = std::string("IMG=") + ShellQuote(image) + " DIR=" + ShellQuote(dir.path) + "; " + k.make;
    if (!exfat) make += kFiles;
    const CommandResult made = Sh(make);
    ASSERT_EQ(made.status, 0) << made.output;
    for (uint32_t c : k.bad) MarkBad(image, k.kind, c);
    if (exfat && k.name == std::string("ExfatBitmapPieces")) {
        // The last cluster's bit too.
        const uint64_t last = Number(Sh("dump.exfat " + ShellQuote(image)).output, "Total Clusters:\\s*(\\d+)") + 1;
        SetBitmapBit(image, static_cast<uint32_t>(last));
    }
    for (uint32_t c : k.bits) SetBitmapBit(image, c);

    Counts peer;
    if (exfat) {
        const CommandResult dump = Sh("dump.exfat " + ShellQuote(image));
        peer.clusters = Number(dump.output, "Total Clusters:\\s*(\\d+)");
        peer.free = Number(dump.output, "Free Clusters:\\s*(\\d+)");
        ASSERT_NE(peer.clusters, UINT64_MAX) << dump.output;
        ASSERT_NE(peer.free, UINT64_MAX) << dump.output;
        peer.used = peer.clusters - peer.free;
    } else {
        // fsck.fat counts a bad cluster among the allocated ones.
        const CommandResult fsck = Sh("fsck.fat -n -v " + ShellQuote(image));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(fsck.output, m, std::regex("(\\d+)/(\\d+) clusters"))) << fsck.output;
        const uint64_t allocated = std::stoull(m[1]);
        peer.clusters = std::stoull(m[2]);
        peer.free = peer.clusters - allocated;
        peer.used = allocated - k.bad.size();
    }
    peer.bad = k.bad.size();

    const std::vector<std::string> drive{k.floppy ? "--floppy" : "--disk", image};
    const std::string drivePath = k.floppy ? "fd1" : "hd1";
    EXPECT_EQ(InfoCounts(drive, drivePath), peer);
    // The map counts the same clusters, a bad one as bad alone: on exFAT
    // it leaves the bitmap's count, used where its bit is set, else free.
    Counts map = peer;
    if (exfat) {
        for (uint32_t c : k.bad) {
            const bool set = std::find(k.bits.begin(), k.bits.end(), c) != k.bits.end();
            --(set ? map.used : map.free);
        }
    }
    EXPECT_EQ(MapCounts(drive, k.floppy ? "fd1/Root Directory" : "hd1/#1", peer.clusters), map);

    if (k.mdirCounts) {
        const CommandResult mdir = Sh("mdir -i " + ShellQuote(image) + " ::/");
        const uint64_t freeBytes = Number(mdir.output, "\n *([\\d ]+) bytes free");
        ASSERT_NE(freeBytes, UINT64_MAX) << mdir.output;
        EXPECT_EQ(freeBytes, peer.free * PlaceOf(image, k.kind).clusterBytes) << mdir.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, InfoCountsPeers, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A FAT32 volume of 32 GiB of one-sector clusters (a FAT of 256 MiB) and
// an exFAT one of as many clusters (a FAT of 256 MiB and a bitmap of
// 8 MiB), sparse: info counts them in the memory of a few runs.
TEST(InfoCountsMemory, ALargeFatIsCountedInBoundedMemory)
{
    for (const char* tool : {"mkfs.fat", "mkfs.exfat", "dump.exfat", "truncate", "/usr/bin/time"})
        if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    struct Big {
        const char* name;
        const char* make;
        uint64_t clusters;
    };
    const Big bigs[] = {
        {"FAT32", "truncate -s 32G \"$IMG\" && mkfs.fat -F 32 -s 1 \"$IMG\" >/dev/null", 66076384},
        {"exFAT", "truncate -s 32G \"$IMG\" && mkfs.exfat -c 512 \"$IMG\" >/dev/null", 66582528},
    };
    for (const Big& b : bigs) {
        SCOPED_TRACE(b.name);
        test::TempDir dir;
        const std::string image = dir.file("big.img");
        const CommandResult made = Sh(std::string("IMG=") + ShellQuote(image) + "; " + b.make);
        if (made.status != 0) GTEST_SKIP() << "a sparse image of 32 GiB could not be made: " << made.output;
        const test::CliPeak start = test::RunCliForPeak({"--disk", image, "drives"});
        const test::CliPeak info = test::RunCliForPeak({"--disk", image, "info", "hd1"});
        ASSERT_EQ(start.status, 0);
        ASSERT_EQ(info.status, 0);
        ASSERT_GT(start.peakKb, 0);
        EXPECT_LT(info.peakKb - start.peakKb, 64 * 1024) << info.peakKb << " KB against " << start.peakKb << " KB";
        // And the counts are those of the whole volume.
        const Counts c = InfoCounts({"--disk", image}, "hd1");
        EXPECT_EQ(c.clusters, b.clusters);
        EXPECT_EQ(c.used + c.free, b.clusters);
        EXPECT_EQ(c.bad, 0u);
        if (std::string(b.name) == "exFAT") {
            const CommandResult dump = Sh("dump.exfat " + ShellQuote(image));
            EXPECT_EQ(c.free, Number(dump.output, "Free Clusters:\\s*(\\d+)")) << dump.output;
        } else {
            EXPECT_EQ(c.used, 1u);  // the root directory's cluster
        }
    }
}

}  // namespace
}  // namespace quarnel
