// quarnel-cli scan and info against Debian's tools: volumes made by mkfs.fat
// and filled by mtools are clean for both scan and fsck.fat -n; each damage
// family, made by editing the image's bytes at places found by reading its
// boot sector and root directory here, is reported by both; info gives the
// partitions sfdisk --json gives.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "support/run_cli.h"
#include "tool_fixture.h"

namespace quarnel {
namespace {

using test::RunCli;
using test::ShellQuote;

// A status of -1 stands for a command that could not be started or did not exit by itself, so an
// expectation of 0 or 1 fails on it too.
struct Output {
    int status = -1;
    std::string text;
};

// Runs a shell command; its exit status and what it printed.
Output Sh(const std::string& cmd)
{
    // The redirection is appended to the whole string, so in a pipeline it covers the last command
    // only; for the printf into sfdisk below, that is sfdisk.
    Output o;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return o;
    char buf[4096];
    // The output is read until the pipe ends before pclose waits for the command. Waiting first
    // could hang on a command that fills the pipe and blocks.
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.text.append(buf, n);
    // pclose gives a wait status, not an exit code; WEXITSTATUS means something only when
    // WIFEXITED holds, so a command killed by a signal gives -1.
    int raw = ::pclose(p);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return o;
}

// mcopy and mmd stand for mtools. losetup is not in the list because just one test needs it, and
// that test asks for it itself.
bool HaveTools()
{
    for (const char* t : {"mkfs.fat", "fsck.fat", "mcopy", "mmd", "sfdisk"})
        if (!test::HaveTool(t)) return false;
    return true;
}

// Reads a little-endian number of up to 4 bytes: 0x40 0x0B at the given place gives 0x0B40, which
// is 2880. Nothing checks the range, so the place must lie inside the image.
uint32_t Le(const std::vector<uint8_t>& b, std::size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(b[at + i]) << (8 * i);
    return v;
}
// The reverse of Le: writes the low bytes of v and drops the bits above them. The FAT12 branch of
// set relies on that when it shifts a value left by 4.
void Put(std::vector<uint8_t>& b, std::size_t at, int bytes, uint32_t v)
{
    for (int i = 0; i < bytes; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The places of a volume made by mkfs.fat, read from its boot sector the
// way the FAT documents give them.
struct Image {
    // The whole image, which the damage functions edit directly; the numbers below are read from
    // it once and do not follow later edits of the boot sector.
    std::vector<uint8_t> b;
    int bits = 12;
    // reserved, perFat, perCluster, root and data count sectors, with root and data measured from
    // the start of the volume; rootCluster is a cluster number and stays 0 except on FAT32.
    uint32_t reserved = 0, fats = 0, perFat = 0, perCluster = 0, root = 0, data = 0, rootCluster = 0;
    explicit Image(std::vector<uint8_t> bytes, int fatBits) : b(std::move(bytes)), bits(fatBits)
    {
        perCluster = b[13];
        reserved = Le(b, 14, 2);
        fats = b[16];
        // FAT32 keeps 0 in the 16-bit field and puts the length of a FAT in the 32-bit field at
        // 36.
        perFat = Le(b, 22, 2) ? Le(b, 22, 2) : Le(b, 36, 4);
        root = reserved + fats * perFat;
        // The root directory's entries, 32 bytes each, are rounded up to whole sectors. With 1
        // reserved sector, two FATs of 9 and 224 entries, root is 19 and data is 19 + 14 = 33.
        // FAT32 has 0 entries here, so data equals root. Sectors are taken to be 512 bytes
        // throughout.
        data = root + (Le(b, 17, 2) * 32 + 511) / 512;
        rootCluster = bits == 32 ? Le(b, 44, 4) : 0;
    }
    // On FAT12 and FAT16 the root directory has a fixed place after the FATs; on FAT32 it is a
    // cluster chain, and this is its first cluster. Cluster numbers begin at 2, hence the
    // subtraction.
    std::size_t rootOffset() const
    {
        return std::size_t(bits == 32 ? data + (rootCluster - 2) * perCluster : root) * 512;
    }
    // The offset of the root's short entry whose 11 name bytes begin with prefix.
    std::size_t entry(const std::string& prefix) const
    {
        // Looks at 256 entries in consecutive sectors without following a FAT32 root's chain, so
        // the wanted entry must lie near the start. Long-name slots (attribute 0x0F) and deleted
        // entries (0xE5) are passed over, as their bytes are not a live short name.
        for (std::size_t at = rootOffset(); at < rootOffset() + 16 * 512; at += 32)
            if (b[at + 11] != 0x0F && b[at] != 0xE5 && std::equal(prefix.begin(), prefix.end(), b.begin() + at))
                return at;
        // A fatal assertion cannot be used in a method that returns a value, so this marks the
        // test failed and lets it go on with offset 0.
        ADD_FAILURE() << "no entry " << prefix;
        return 0;
    }
    // The entry's first cluster: the low half is at byte 26, and only FAT32 has a high half, at
    // byte 20.
    uint32_t start(std::size_t entry) const
    {
        return Le(b, entry + 26, 2) | (bits == 32 ? Le(b, entry + 20, 2) << 16 : 0);
    }
    // Reads cluster c's entry from the chosen copy of the FAT, the first by default. The top four
    // bits of a FAT32 entry are not part of the cluster number and are masked off.
    uint32_t get(uint32_t c, unsigned copy = 0) const
    {
        std::size_t fat = std::size_t(reserved + copy * perFat) * 512;
        if (bits == 16) return Le(b, fat + 2 * c, 2);
        if (bits == 32) return Le(b, fat + 4 * c, 4) & 0x0FFFFFFF;
        // A FAT12 entry takes a byte and a half. Cluster 2 is the low 12 bits of the word at
        // offset 3, and cluster 3 the high 12 bits of the word at offset 4; the two words share no
        // bits of an entry.
        uint32_t w = Le(b, fat + c * 3 / 2, 2);
        return c & 1 ? w >> 4 : w & 0xFFF;
    }
    // Writes one copy only, which is how the copies are made to differ; setAll is for damage that
    // must leave them equal.
    void set(uint32_t c, uint32_t v, unsigned copy)
    {
        std::size_t fat = std::size_t(reserved + copy * perFat) * 512;
        if (bits == 16) return Put(b, fat + 2 * c, 2, v);
        if (bits == 32) return Put(b, fat + 4 * c, 4, v);
        std::size_t at = fat + c * 3 / 2;
        uint32_t w = Le(b, at, 2);
        // The word also holds four bits of a neighbouring entry: the low four when c is odd, the
        // high four when it is even. They are kept, or the damage would spread to another cluster.
        w = c & 1 ? (w & 0xF) | (v << 4) : (w & 0xF000) | (v & 0xFFF);
        Put(b, at, 2, w);
    }
    // Changes every copy alike, so that a damaged chain is not reported as differing FATs as well.
    void setAll(uint32_t c, uint32_t v)
    {
        for (unsigned k = 0; k < fats; ++k) set(c, v, k);
    }
    uint32_t end() const { return bits == 12 ? 0xFFF : bits == 16 ? 0xFFFF : 0x0FFFFFFF; }
    // Any value from the bound upwards ends a chain, not just the one end() writes, so a walk must
    // test with this and not by equality.
    bool isEnd(uint32_t v) const { return v >= (bits == 12 ? 0xFF8u : bits == 16 ? 0xFFF8u : 0x0FFFFFF8u); }
};

// One FAT width with a volume size to suit it; the width is also passed to mkfs.fat's -F option.
struct Kind {
    int bits;
    const char* kib;  // mkfs.fat's size in KiB
};
// Tests pick entries by index (0 for FAT12, 1 for FAT16, 2 for FAT32), so the order matters. 40000
// KiB is 80000 sectors, a number the test of an unpartitioned hard disk expects in the output.
const Kind kKinds[] = {{12, "1440"}, {16, "40000"}, {32, "80000"}};

// A volume made by mkfs.fat and filled by mtools: nested directories, long
// names, a file of many clusters.
std::string MakeVolume(const test::TempDir& dir, const Kind& k)
{
    const std::string image = dir.file("fat" + std::to_string(k.bits) + ".img");
    // mtools takes the image through -i; the spaces at both ends let the option be joined straight
    // to a command name and its arguments.
    const std::string i = " -i " + ShellQuote(image) + " ";
    std::ofstream(dir.file("small.txt")) << "hello\n";
    std::ofstream(dir.file("big.bin")) << std::string(50000, 'b');
    // The label and serial number given here are looked for again, as SCANTEST and 1234-5678, by
    // the test that compares cluster counts. -C creates the image file, with the size counted in
    // KiB.
    Output made = Sh("mkfs.fat -F " + std::to_string(k.bits) + " -n SCANTEST -i 12345678 -C " + ShellQuote(image) +
                      " " + k.kib);
    EXPECT_EQ(made.status, 0) << made.text;
    // The directories must exist before the copy into Deeper. The order also puts the long-named
    // file ahead of BIG.BIN in the root directory, which the cross-link test depends on.
    for (const std::string& cmd :
         {"mmd" + i + "'::/Some Directory' '::/Some Directory/Deeper'",
          "mcopy" + i + ShellQuote(dir.file("small.txt")) + " '::/A long file name.txt'",
          "mcopy" + i + ShellQuote(dir.file("big.bin")) + " ::/BIG.BIN",
          "mcopy" + i + ShellQuote(dir.file("big.bin")) + " '::/Some Directory/Deeper/copy with a long name.bin'"}) {
        Output o = Sh(cmd);
        EXPECT_EQ(o.status, 0) << cmd << "\n" << o.text;
    }
    return image;
}

TEST(ScanCrossCheck, VolumesMadeByMkfsAndMtoolsAreClean)
{
    if (!HaveTools()) GTEST_SKIP() << "mkfs.fat, fsck.fat, mtools or sfdisk is not installed";
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.bits);
        test::TempDir dir;
        const std::string image = MakeVolume(dir, k);
        // With -n fsck.fat only reads, so the scan that follows sees the same bytes.
        EXPECT_EQ(Sh("fsck.fat -n " + ShellQuote(image)).status, 0);
        test::CliResult r = RunCli({"--floppy", image, "scan", "fd1"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // A clean volume must give no output at all, not just exit status 0.
        EXPECT_EQ(r.out, "");
    }
}

// One kind of damage and the words each tool must use for it. Both strings are looked for anywhere
// in the output, so other findings caused by the same damage do no harm.
struct Family {
    const char* name;
    std::function<void(Image&)> damage;
    const char* fsck;  // what fsck.fat -n says of it
    const char* scan;  // the finding quarnel-cli scan must print
    bool fat32Only = false;
    // fsck.fat -n exits 1 when it finds something to correct; families it merely mentions set this
    // to 0.
    int fsckStatus = 1;
};

TEST(ScanCrossCheck, EachDamageFsckReportsIsFound)
{
    if (!HaveTools()) GTEST_SKIP() << "mkfs.fat, fsck.fat, mtools or sfdisk is not installed";
    // The fields after the scan string are fat32Only and fsckStatus, in that order, which is why
    // the long-name checksum families spell out false before their 0.
    const std::vector<Family> families = {
        {"FAT copies differ",
         [](Image& m) { m.set(m.start(m.entry("BIG     BIN")) + 300, 5, 1); },
         "FATs differ", "fat-copies-differ\tsector\t"},
        {"a chain that loops",
         [](Image& m) {
             // Follows the first FAT from the file's first cluster to its last.
             uint32_t first = m.start(m.entry("BIG     BIN")), c = first;
             while (!m.isEnd(m.get(c))) c = m.get(c);
             // The last cluster now leads back to the second instead of ending. This needs the
             // file's clusters to be consecutive, so that first + 1 belongs to its chain.
             m.setAll(c, first + 1);
         },
         "Circular cluster chain", "chain-loops\tcluster\t"},
        {"a cross-link",
         [](Image& m) {
             uint32_t big = m.start(m.entry("BIG     BIN"));
             // The small file now starts at the third cluster of BIG.BIN, if that file is
             // consecutive. Only the low half of the start is written, which is enough while both
             // clusters are below 65536. The file's old cluster is left without an owner.
             Put(m.b, m.entry("ALONGF") + 26, 2, big + 2);
         },
         "share clusters", "cross-link\tcluster\t"},
        {"a lost chain", [](Image& m) { m.setAll(2000, m.end()); }, "Reclaimed 1 unused cluster",
         "lost-chain\tcluster\t2000\t"},
        {"a wrong size", [](Image& m) { Put(m.b, m.entry("BIG     BIN") + 28, 4, 1000); },
         "File size is 1000 bytes, cluster chain length is", "size-mismatch\tcluster\t"},
        // fsck.fat reports a long name it does not correct, and exits 0.
        {"a bad long-name checksum",
         [](Image& m) {
             // Long-name slots lie just before their short entry, so the walk goes backwards until
             // an entry is not a slot. Byte 13 holds the checksum; the same XOR on every slot
             // keeps them in agreement with each other but not with the short name. The next
             // family changes one slot only, and fsck.fat words that differently.
             for (std::size_t at = m.entry("ALONGF") - 32; m.b[at + 11] == 0x0F; at -= 32) m.b[at + 13] ^= 0x55;
         },
         "Wrong checksum for long file name \"A long file name.txt\"", "lfn-checksum\tsector\t", false, 0},
        {"one long-name slot's checksum",
         [](Image& m) { m.b[m.entry("ALONGF") - 32 + 13] ^= 0x55; },
         "Checksum in long filename part wrong", "lfn-checksum\tsector\t", false, 0},
        {"orphaned long-name slots", [](Image& m) { m.b[m.entry("ALONGF")] = 0xE5; },
         "Orphaned long file name part \"A long file name.txt\"", "lfn-orphaned\tsector\t"},
        {"a directory that contains itself",
         [](Image& m) {
             const uint32_t some = m.start(m.entry("SOMEDI"));
             const std::size_t first = std::size_t(m.data + (some - 2) * m.perCluster) * 512;
             // Sixteen entries are one sector, so the search stays inside the directory's first
             // cluster whatever the cluster size.
             for (std::size_t at = first; at < first + 16 * 32; at += 32)
                 if (std::equal(m.b.begin() + at, m.b.begin() + at + 6, "DEEPER")) {
                     // Deeper now starts where its parent does. Both halves of the start are
                     // written; on FAT12 and FAT16 the high half is simply 0.
                     Put(m.b, at + 26, 2, some & 0xFFFF);
                     Put(m.b, at + 20, 2, some >> 16);
                 }
         },
         "Start does point to containing directory", "directory-loop\tcluster\t"},
        {"a bad FSInfo count", [](Image& m) { Put(m.b, 512 + 488, 4, 12345); },
         "Free cluster summary wrong (12345 vs. really", "fsinfo-free-count\tsector\t1\t", true},
    };
    for (const Kind& k : kKinds) {
        test::TempDir dir;
        const std::string clean = MakeVolume(dir, k);
        for (const Family& f : families) {
            if (f.fat32Only && k.bits != 32) continue;
            SCOPED_TRACE(std::string(f.name) + " on FAT" + std::to_string(k.bits));
            // The undamaged volume is read again for each family, so damages never add up.
            Image m(test::ReadFile(clean), k.bits);
            f.damage(m);
            const std::string image = dir.file("damaged.img");
            // The stream is a temporary and closes at the end of this statement, so the bytes are
            // in the file before fsck.fat opens it.
            std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(m.b.data()), m.b.size());
            Output fsck = Sh("fsck.fat -n " + ShellQuote(image));
            EXPECT_EQ(fsck.status, f.fsckStatus) << fsck.text;
            EXPECT_NE(fsck.text.find(f.fsck), std::string::npos) << fsck.text;
            test::CliResult r = RunCli({"--floppy", image, "scan", "fd1"});
            // The scan must exit 1 for every family, including those for which fsck.fat exits 0.
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.out.find(f.scan), std::string::npos) << "fsck.fat:\n" << fsck.text << "scan:\n" << r.out;
        }
    }
}

TEST(ScanCrossCheck, TheCrossLinkNamesBothFilesAsFsckDoes)
{
    if (!HaveTools()) GTEST_SKIP() << "mkfs.fat, fsck.fat, mtools or sfdisk is not installed";
    test::TempDir dir;
    // FAT16 is enough here, and its start cluster fits wholly in the two bytes written below.
    Image m(test::ReadFile(MakeVolume(dir, kKinds[1])), 16);
    const uint32_t big = m.start(m.entry("BIG     BIN"));
    Put(m.b, m.entry("ALONGF") + 26, 2, big + 2);
    const std::string image = dir.file("damaged.img");
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(m.b.data()), m.b.size());
    Output fsck = Sh("fsck.fat -n " + ShellQuote(image));
    EXPECT_NE(fsck.text.find("/A long file name.txt  and\n/BIG.BIN\n  share clusters."), std::string::npos)
        << fsck.text;
    test::CliResult r = RunCli({"--floppy", image, "scan", "fd1"});
    // The long file is walked first (its entry comes first), so the link is
    // found on BIG.BIN's chain, at the cluster the other file starts in.
    EXPECT_NE(r.out.find("cross-link\tcluster\t" + std::to_string(big + 2) +
                         "\t/BIG.BIN\tcluster " + std::to_string(big + 2) +
                         " is also in the chain of /A long file name.txt\n"),
              std::string::npos)
        << r.out;
}

TEST(ScanCrossCheck, InfoGivesThePartitionsSfdiskGives)
{
    if (!HaveTools()) GTEST_SKIP() << "mkfs.fat, fsck.fat, mtools or sfdisk is not installed";
    test::TempDir dir;
    const std::string image = dir.file("hd.img");
    // 120 MiB is 125829120 bytes or 245760 sectors, the size looked for in the output below.
    ASSERT_EQ(Sh("truncate -s 120M " + ShellQuote(image)).status, 0);
    // One primary partition, then an extended one over sectors 43008 to 193007 holding two logical
    // drives, so that info has to follow a chain of two extended tables.
    Output layout = Sh("printf 'label: dos\\nstart=2048, size=40000, type=6, bootable\\n"
                        "start=43008, size=150000, type=5\\nstart=45056, size=30000, type=c\\n"
                        "start=77824, size=20000, type=83\\n' | sfdisk -q " + ShellQuote(image));
    ASSERT_EQ(layout.status, 0) << layout.text;
    // The offset is in sectors and the size in KiB: 20000 KiB is the 40000 sectors of the primary
    // partition, and 15000 KiB below is the 30000 of the first logical drive. The second drive
    // gets no volume.
    ASSERT_EQ(Sh("mkfs.fat -F 16 -n PRIMARY --offset 2048 " + ShellQuote(image) + " 20000").status, 0);
    ASSERT_EQ(Sh("mkfs.fat -F 32 -n LOGICAL --offset 45056 " + ShellQuote(image) + " 15000").status, 0);

    // start,length of every partition sfdisk lists.
    Output json = Sh("sfdisk --json " + ShellQuote(image));
    std::set<std::string> expected;
    std::regex part(R"re("start":\s*(\d+),\s*"size":\s*(\d+))re");
    for (std::sregex_iterator it(json.text.begin(), json.text.end(), part), end; it != end; ++it)
        expected.insert((*it)[1].str() + "," + (*it)[2].str());
    // The primary, the extended partition and two logical drives. Without this check, a pattern
    // that matched nothing on both sides would compare two empty sets as equal.
    ASSERT_EQ(expected.size(), 4u) << json.text;

    test::CliResult r = RunCli({"--disk", image, "info", "hd1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // sfdisk lists the extended partition of the master table and the
    // logical drives, not the links between extended tables.
    std::set<std::string> shown;
    std::regex row(R"(Partition \d+\tstart (\d+), length (\d+) sectors[^\n]*table at sector (\d+))");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), row), end; it != end; ++it) {
        // A link counts only when its table is at sector 0, since there it is the extended
        // partition itself.
        bool link = (*it)[0].str().find("a link of the extended chain") != std::string::npos;
        if (!link || (*it)[3].str() == "0") shown.insert((*it)[1].str() + "," + (*it)[2].str());
    }
    EXPECT_EQ(shown, expected) << r.out;
    EXPECT_NE(r.out.find("Partition scheme\tMBR\n"), std::string::npos);
    EXPECT_NE(r.out.find("Size\t245760 sectors, 125829120 bytes (120.0 MiB)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("label PRIMARY"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Volume at sector 45056\tFAT32"), std::string::npos) << r.out;
}

TEST(ScanCrossCheck, InfoCountsTheClustersFsckCounts)
{
    if (!HaveTools()) GTEST_SKIP() << "mkfs.fat, fsck.fat, mtools or sfdisk is not installed";
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.bits);
        test::TempDir dir;
        const std::string image = MakeVolume(dir, k);
        // fsck.fat: "IMAGE: 5 files, USED/TOTAL clusters".
        Output fsck = Sh("fsck.fat -n " + ShellQuote(image));
        // The match holds positions in fsck.text, so that string must stay alive and unchanged
        // while m is used.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(fsck.text, m, std::regex(R"((\d+)/(\d+) clusters)"))) << fsck.text;
        test::CliResult r = RunCli({"--floppy", image, "info", "fd1"});
        ASSERT_EQ(r.status, 0) << r.err;
        // m[2] is the total and m[1] the number in use. The tab after the word keeps this line
        // from matching the "Clusters in use" one.
        EXPECT_NE(r.out.find("  Clusters\t" + m[2].str() + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("  Clusters in use\t" + m[1].str() + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("  Label\tSCANTEST\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("  Serial number\t1234-5678\n"), std::string::npos) << r.out;
    }
}

TEST(ScanCrossCheck, AHardDiskThatIsOneVolumeHasNoPartitionTable)
{
    if (!HaveTools()) GTEST_SKIP() << "mkfs.fat, fsck.fat, mtools or sfdisk is not installed";
    test::TempDir dir;
    const std::string image = MakeVolume(dir, kKinds[1]);
    // sfdisk reads its 55 AA as a table and finds no partition in it.
    Output json = Sh("sfdisk --json " + ShellQuote(image));
    EXPECT_EQ(json.text.find("\"partitions\""), std::string::npos) << json.text;
    test::CliResult r = RunCli({"--disk", image, "info", "hd1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Partition scheme\tnone (a FAT volume fills the disk from sector 0)\n"
                         "Volume at sector 0\tFAT16, 80000 sectors"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Partition 1"), std::string::npos) << r.out;
    // The disk is the volume Scan Disks checks.
    r = RunCli({"--disk", image, "scan", "hd1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(ScanCrossCheck, InfoOfALoopDeviceNamesItsFileAndSectorSize)
{
    if (!HaveTools()) GTEST_SKIP() << "mkfs.fat, fsck.fat, mtools or sfdisk is not installed";
    if (::geteuid() != 0 || !test::HaveTool("losetup")) GTEST_SKIP() << "loop devices need root and losetup";
    test::TempDir dir;
    const std::string image = MakeVolume(dir, kKinds[2]);
    // --show prints the chosen device's path, and --read-only is what the Read-only line below
    // must report.
    Output attached = Sh("losetup -f --show --read-only " + ShellQuote(image));
    if (attached.status != 0) GTEST_SKIP() << "no loop device: " << attached.text;
    std::string loop = attached.text.substr(0, attached.text.find('\n'));
    test::CliResult r = RunCli({"--disk", loop, "info", "hd1"});
    test::CliResult scan = RunCli({"--disk", loop, "scan", "hd1"});
    // Both runs are finished and the device is detached before anything is checked, so a failed
    // expectation cannot leave it attached.
    Sh("losetup -d " + ShellQuote(loop));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Path\t" + loop + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Model\tloop device of " + image + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Logical sector size\t512 bytes\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Read-only\tyes: the system holds the device read-only\n"), std::string::npos) << r.out;
    EXPECT_EQ(scan.status, 0) << scan.out << scan.err;
}

TEST(ScanCrossCheck, InfoSaysWhyADriveIsReadOnly)
{
    if (!HaveTools()) GTEST_SKIP() << "mkfs.fat, fsck.fat, mtools or sfdisk is not installed";
    test::TempDir dir;
    const std::string image = MakeVolume(dir, kKinds[0]);
    test::CliResult r = RunCli({"--floppy", image, "info", "fd1"});
    EXPECT_NE(r.out.find("Read-only\tno\n"), std::string::npos) << r.out;
    // The file is still writable here, so the option alone must explain the answer; the chmod has
    // to come later.
    r = RunCli({"--read-only", "--floppy", image, "info", "fd1"});
    EXPECT_NE(r.out.find("Read-only\tyes: opened read-only as asked (--read-only)\n"), std::string::npos) << r.out;
    ASSERT_EQ(Sh("chmod 0444 " + ShellQuote(image)).status, 0);
    r = RunCli({"--floppy", image, "info", "fd1"});
    EXPECT_NE(r.out.find("Read-only\tyes: the image file grants no one write permission\n"), std::string::npos)
        << r.out;
    // A scan only reads: it runs on a drive that cannot be written.
    r = RunCli({"--floppy", image, "scan", "fd1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
}  // namespace quarnel
