// Disk Information and Scan Disks on the layouts of today's disks, made by
// Debian's tools: a GPT disk laid out by sfdisk with FAT partitions made by
// mkfs.fat --offset (info's partitions are sfdisk --json's, scan agrees
// with fsck.fat -n on the partition cut out with dd), and a disk formatted
// over whole by mkfs.fat (one volume, scheme "none").
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "support/run_cli.h"
#include "tool_fixture.h"

namespace quarnel {
namespace {

using test::RunCli;
using test::ShellQuote;

struct Output {
    int status = -1;
    std::string text;
};

Output Sh(const std::string& cmd)
{
    Output o;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return o;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.text.append(buf, n);
    const int raw = ::pclose(p);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return o;
}

bool HaveTools()
{
    for (const char* t : {"sfdisk", "mkfs.fat", "fsck.fat", "mcopy", "truncate", "dd"})
        if (!test::HaveTool(t)) return false;
    return true;
}

struct Part {
    uint64_t start = 0, size = 0;
    std::string type;
};

// The partitions sfdisk --json lists, in order.
std::vector<Part> SfdiskPartitions(const std::string& image)
{
    std::vector<Part> parts;
    const std::string json = Sh("sfdisk --json " + ShellQuote(image)).text;
    std::regex entry(R"re("start":\s*(\d+),\s*"size":\s*(\d+),\s*"type":\s*"([^"]+)")re");
    for (std::sregex_iterator it(json.begin(), json.end(), entry), end; it != end; ++it)
        parts.push_back({std::stoull((*it)[1]), std::stoull((*it)[2]), (*it)[3]});
    return parts;
}

// The GPT disk: an EFI System Partition (FAT32), a Microsoft basic data
// partition (FAT16) and a Linux filesystem partition (no FAT).
struct GptDisk {
    test::TempDir dir;
    std::string image = dir.file("gpt.img");
    std::vector<Part> parts;
    bool make()
    {
        const std::string q = ShellQuote(image);
        if (Sh("truncate -s 160M " + q).status != 0) return false;
        if (Sh("printf 'label: gpt\\nstart=2048, size=70M, type=uefi, name=\"ESP\"\\n"
               "size=40M, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name=\"Data\"\\n"
               "type=linux, name=\"root\"\\n' | sfdisk -q " + q)
                .status != 0)
            return false;
        parts = SfdiskPartitions(image);
        if (parts.size() != 3) return false;
        const char* formats[] = {"-F 32 -n ESPVOL", "-F 16 -n DATAVOL"};
        Sh("head -c 30000 /dev/urandom > " + ShellQuote(dir.file("big.bin")));
        for (int i = 0; i < 2; ++i) {
            const Part& p = parts[std::size_t(i)];
            if (Sh("mkfs.fat " + std::string(formats[i]) + " --offset " + std::to_string(p.start) + " " + q + " " +
                   std::to_string(p.size / 2))
                    .status != 0)
                return false;
            const std::string m = "-i " + q + "@@" + std::to_string(p.start * 512);
            if (Sh("mcopy " + m + " " + ShellQuote(dir.file("big.bin")) + " '::/A long file name.bin'").status != 0)
                return false;
        }
        return true;
    }
    // Partition k cut out of the disk, for fsck.fat.
    std::string cut(std::size_t k, const std::string& name)
    {
        const std::string out = dir.file(name);
        Sh("dd if=" + ShellQuote(image) + " of=" + ShellQuote(out) + " bs=512 skip=" + std::to_string(parts[k].start) +
           " count=" + std::to_string(parts[k].size) + " status=none");
        return out;
    }
};

TEST(InfoScanLayouts, InfoOfAGptDiskListsWhatSfdiskLists)
{
    if (!HaveTools()) GTEST_SKIP() << "sfdisk, dosfstools or mtools is not installed";
    GptDisk disk;
    ASSERT_TRUE(disk.make());
    test::CliResult r = RunCli({"--disk", disk.image, "info", "hd1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Partition scheme\tGPT\n"), std::string::npos) << r.out;
    // first,last of each row against sfdisk's start and start + size - 1.
    std::set<std::string> shown, expected;
    std::regex row(R"(Partition \d+\tfirst (\d+), last (\d+), length (\d+) sectors, type ([^\n]*))");
    std::vector<std::string> types;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), row), end; it != end; ++it) {
        shown.insert((*it)[1].str() + "," + (*it)[2].str() + "," + (*it)[3].str());
        types.push_back((*it)[4].str());
    }
    for (const Part& p : disk.parts)
        expected.insert(std::to_string(p.start) + "," + std::to_string(p.start + p.size - 1) + "," +
                        std::to_string(p.size));
    EXPECT_EQ(shown, expected) << r.out;
    ASSERT_EQ(types.size(), 3u) << r.out;
    EXPECT_EQ(types[0].rfind("EFI System (C12A7328-F81F-11D2-BA4B-00A0C93EC93B), name ESP, entry 1, label ESPVOL", 0), 0u)
        << types[0];
    EXPECT_EQ(types[1].rfind("Microsoft basic data (EBD0A0A2-B9E5-4433-87C0-68B6B72699C7), name Data, entry 2, "
                             "label DATAVOL",
                             0),
              0u)
        << types[1];
    EXPECT_EQ(types[2], "Linux filesystem (0FC63DAF-8483-4772-8E79-3D69D8477DE4), name root, entry 3") << types[2];
    // The two FAT volumes are described, the Linux partition is not.
    EXPECT_NE(r.out.find("Volume at sector 2048\tFAT32"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Volume at sector " + std::to_string(disk.parts[1].start) + "\tFAT16"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Volume at sector " + std::to_string(disk.parts[2].start)), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("0xEE"), std::string::npos) << r.out;  // the protective slot is no partition of its own

    // A volume's item: that volume only.
    r = RunCli({"--disk", disk.image, "info", "hd1/#1/#2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Volume at sector " + std::to_string(disk.parts[1].start) + "\tFAT16"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Volume at sector 2048\t"), std::string::npos) << r.out;

    // The primary header's CRC broken: the backup's entries, and the note.
    ASSERT_EQ(Sh("printf '\\x00\\x00' | dd of=" + ShellQuote(disk.image) + " bs=1 seek=528 conv=notrunc status=none")
                  .status,
              0);
    r = RunCli({"--disk", disk.image, "info", "hd1"});
    EXPECT_NE(r.out.find("Partition scheme\tGPT; the primary header is not used (header CRC mismatch): the backup at "
                         "sector 327679 is\n"),
              std::string::npos)
        << r.out << r.err;
    shown.clear();
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), row), end; it != end; ++it)
        shown.insert((*it)[1].str() + "," + (*it)[2].str() + "," + (*it)[3].str());
    EXPECT_EQ(shown, expected) << r.out;
}

TEST(InfoScanLayouts, ScanOfGptFatPartitionsAgreesWithFsck)
{
    if (!HaveTools()) GTEST_SKIP() << "sfdisk, dosfstools or mtools is not installed";
    GptDisk disk;
    ASSERT_TRUE(disk.make());
    for (std::size_t k : {0u, 1u}) {
        SCOPED_TRACE(k);
        const std::string cut = disk.cut(k, "part.img");
        EXPECT_EQ(Sh("fsck.fat -n " + ShellQuote(cut)).status, 0);
        test::CliResult r = RunCli({"--disk", disk.image, "scan", "hd1/#1/#" + std::to_string(k + 1)});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    // The Linux partition holds no FAT volume: said, nothing found.
    test::CliResult linux = RunCli({"--disk", disk.image, "scan", "hd1/#1/#3"});
    EXPECT_NE(linux.status, 0);
    EXPECT_EQ(linux.out.find("fat-copies-differ"), std::string::npos) << linux.out;
    // The table itself and the Whole Disk view are no volume.
    for (const char* path : {"hd1/#1", "hd1/Whole Disk"}) {
        test::CliResult r = RunCli({"--disk", disk.image, "scan", path});
        EXPECT_NE(r.status, 0) << path;
        EXPECT_NE((r.out + r.err).find("Select a FAT volume to scan."), std::string::npos) << path << r.out << r.err;
    }

    // FAT 2 of the FAT16 partition differs from FAT 1 at cluster 2's entry:
    // both the scan and fsck.fat -n report it.
    const Part& data = disk.parts[1];
    const std::string q = ShellQuote(disk.image);
    const std::string boot = Sh("dd if=" + q + " bs=512 skip=" + std::to_string(data.start) +
                                " count=1 status=none | od -An -tu2 -j14 -N2").text;
    const std::string perFat = Sh("dd if=" + q + " bs=512 skip=" + std::to_string(data.start) +
                                  " count=1 status=none | od -An -tu2 -j22 -N2").text;
    const uint64_t fat2 = data.start + std::stoull(boot) + std::stoull(perFat);
    ASSERT_EQ(Sh("printf '\\x77\\x77' | dd of=" + q + " bs=1 seek=" + std::to_string(fat2 * 512 + 4) +
                 " conv=notrunc status=none")
                  .status,
              0);
    const Output fsck = Sh("fsck.fat -n " + ShellQuote(disk.cut(1, "damaged.img")));
    EXPECT_NE(fsck.status, 0);
    EXPECT_NE(fsck.text.find("FATs differ"), std::string::npos) << fsck.text;
    test::CliResult r = RunCli({"--disk", disk.image, "scan", "hd1/#1/#2"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("fat-copies-differ\t"), std::string::npos) << r.out;
}

TEST(InfoScanLayouts, ADiskFormattedWholeIsOneVolumeForInfoAndScan)
{
    if (!HaveTools()) GTEST_SKIP() << "sfdisk, dosfstools or mtools is not installed";
    struct Case {
        const char* fat;
        const char* size;
        const char* kind;
    };
    for (const Case& c : {Case{"12", "4M", "FAT12"}, Case{"32", "600M", "FAT32"}}) {
        SCOPED_TRACE(c.kind);
        test::TempDir dir;
        const std::string image = dir.file("sf.img");
        const std::string q = ShellQuote(image);
        ASSERT_EQ(Sh("truncate -s " + std::string(c.size) + " " + q + " && mkfs.fat -F " + c.fat + " -n WHOLE " + q)
                      .status,
                  0);
        ASSERT_EQ(Sh("printf 'some text' > " + ShellQuote(dir.file("t.txt")) + " && mcopy -i " + q + " " +
                     ShellQuote(dir.file("t.txt")) + " ::/T.TXT")
                      .status,
                  0);
        EXPECT_EQ(Sh("fsck.fat -n " + q).status, 0);
        test::CliResult r = RunCli({"--disk", image, "info", "hd1"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Partition scheme\tnone (a FAT volume fills the disk from sector 0)\n"
                             "Volume at sector 0\t" + std::string(c.kind)),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("  Label\tWHOLE\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Partition 1"), std::string::npos) << r.out;
        // The drive, its one volume's item and a FAT below it: the same volume.
        for (const char* path : {"hd1", "hd1/#1", "hd1/#1/FAT 1"}) {
            test::CliResult scan = RunCli({"--disk", image, "scan", path});
            EXPECT_EQ(scan.status, 0) << path << scan.out << scan.err;
        }
        r = RunCli({"--disk", image, "info", "hd1/#1"});
        EXPECT_NE(r.out.find("Volume at sector 0\t" + std::string(c.kind)), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace quarnel
