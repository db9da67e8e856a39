// Copy, Search Files, Scan Disks and Disk Information on exFAT volumes made
// by Debian's tools: mkfs.exfat on a card image without a partition table,
// files written through mount.exfat-fuse over a loop device (a tree, long
// and non-ASCII names, two files grown in turn, a file removed with rm).
// What copy writes is compared byte for byte with the files as FUSE reads
// them back; fsck.exfat -n and blkid judge the volume the scan and the
// information describe; the same volume inside a GPT partition is found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../tree/tree_test_util.h"
#include "support/run_cli.h"

using namespace quarnel;

namespace {

class ExfatTools : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!ToolsPresent({"mkfs.exfat", "mount.exfat-fuse", "fsck.exfat", "losetup", "truncate", "blkid", "sgdisk"})) {
            skip = "exfatprogs, exfat-fuse, gdisk or util-linux missing";
            return;
        }
        if (::geteuid() != 0 || !std::filesystem::exists("/dev/fuse") || !std::filesystem::exists("/dev/loop-control")) {
            skip = "loop devices or FUSE are not available here (needs root, /dev/loop-control and /dev/fuse)";
            return;
        }
        dir = new TempDir;
        const std::string d = dir->path;
        // ref/ is what FUSE gives back of everything written, times included.
        const std::string script =
            "set -e; cd '" + d + "'; truncate -s 48M card.img; L=$(losetup -f --show card.img);"
            " trap 'umount m 2>/dev/null || true; losetup -d $L' EXIT;"
            " mkfs.exfat -L CARD $L >/dev/null; mkdir m; mount.exfat-fuse -o sync $L m >/dev/null 2>&1;"
            " mkdir -p m/DCIM/100CANON 'm/Level one/Level two';"
            " head -c 100000 /dev/urandom > m/DCIM/100CANON/IMG_0001.JPG; echo hello > m/hello.txt;"
            " echo deep > 'm/Level one/Level two/A file at the bottom.txt';"
            " echo long > 'm/Level one/" + std::string(200, 'n') + ".txt'; echo gruesse > 'm/Gr\u00fc\u00dfe.txt';"
            " : > m/empty.txt;"
            " for i in $(seq 1 8); do head -c 4096 /dev/urandom >> m/ga.bin; sync; head -c 4096 /dev/urandom >> m/gb.bin; sync; done;"
            " head -c 20000 /dev/urandom > gone.bin; cp gone.bin m/gone.bin; sync; rm m/gone.bin; sync;"
            " mkdir ref; cp -a m/. ref/; umount m;"
            // The same volume in a GPT partition (Microsoft basic data) from sector 2048.
            " truncate -s 52M gpt.img; sgdisk -o -n 1:2048:+48M -t 1:0700 gpt.img >/dev/null 2>&1;"
            " dd if=card.img of=gpt.img bs=512 seek=2048 conv=notrunc status=none";
        std::ofstream(d + "/make.sh") << script << "\n";
        CommandResult made = RunCommand("sh '" + d + "/make.sh'", true);
        if (made.status != 0) {
            skip = "the exFAT image could not be made through a loop device and FUSE: " + made.output;
            return;
        }
        card = d + "/card.img";
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override
    {
        if (!skip.empty()) GTEST_SKIP() << skip;
    }
    static inline std::string skip, card;
    static inline TempDir* dir = nullptr;
};

TEST_F(ExfatTools, CardWithoutTableAndGptPartitionShowTheVolume)
{
    test::CliResult tree = test::RunCli({"--disk", card, "tree", "hd1"});
    EXPECT_EQ(tree.out, "Hard Disk 1\n  exFAT Disk\n  Whole Disk\n") << tree.err;
    test::CliResult gpt = test::RunCli({"--disk", dir->path + "/gpt.img", "tree", "hd1", "--depth", "4"});
    EXPECT_NE(gpt.out.find("GUID Partition Table\n    exFAT Disk\n      Boot Region"), std::string::npos) << gpt.out;
    EXPECT_NE(gpt.out.find("hello.txt"), std::string::npos) << gpt.out;
}

TEST_F(ExfatTools, CopyOfTheRootEqualsTheFilesAsWrittenWithTheirTimes)
{
    const std::string out = dir->path + "/out";
    std::filesystem::create_directory(out);
    test::CliResult r = test::RunCli({"--disk", card, "copy", "hd1/exFAT Disk/Root Directory", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "8 files, 4 folders, 165560 bytes copied to " + out + "\n");
    CommandResult diff = RunCommand("diff -r '" + dir->path + "/ref' '" + out + "'", true);
    EXPECT_EQ(diff.status, 0) << diff.output;
    // Modification times as FUSE gave them (rsync's dry run lists what differs).
    CommandResult times = RunCommand("cd '" + dir->path + "/ref' && find . -type f -printf '%p %TY-%Tm-%Td %TH:%TM:%TS\\n' | sort > ../t1;"
                                     " cd '" + out + "' && find . -type f -printf '%p %TY-%Tm-%Td %TH:%TM:%TS\\n' | sort > ../t2;"
                                     " cmp ../t1 ../t2", true);
    EXPECT_EQ(times.status, 0) << times.output;

    // The file removed with rm, from the clusters the bitmap has free.
    const std::string del = dir->path + "/del";
    std::filesystem::create_directory(del);
    test::CliResult d = test::RunCli({"--disk", card, "copy", "--deleted", "hd1/exFAT Disk/Root Directory/gone.bin", del});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(RunCommand("cmp '" + dir->path + "/gone.bin' '" + del + "/gone.bin'").status, 0);
}

TEST_F(ExfatTools, FindListsNamesAndDeletedSets)
{
    test::CliResult r = test::RunCli({"--disk", card, "find", "hd1", "*.txt", "--deleted"});
    EXPECT_NE(r.out.find("Root Directory/Level one/Level two/A file at the bottom.txt\t5\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Root Directory/Gr\u00fc\u00dfe.txt\t8\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Root Directory/Level one/" + std::string(200, 'n') + ".txt\t5\t"), std::string::npos);
    test::CliResult gone = test::RunCli({"--disk", card, "find", "hd1", "GONE.*", "--deleted"});
    EXPECT_NE(gone.out.find("Root Directory/gone.bin\t20000\t"), std::string::npos) << gone.out;
    EXPECT_NE(gone.out.find("\tdeleted"), std::string::npos) << gone.out;
    test::CliResult live = test::RunCli({"--disk", card, "find", "hd1", "gone.*"});
    EXPECT_EQ(live.out, "");
}

TEST_F(ExfatTools, ScanIsCleanWhereFsckIsAndInfoMatchesBlkid)
{
    ASSERT_EQ(RunCommand("fsck.exfat -n '" + card + "'").status, 0);
    test::CliResult scan = test::RunCli({"--disk", card, "scan", "hd1/exFAT Disk"});
    EXPECT_EQ(scan.status, 0) << scan.out << scan.err;
    EXPECT_EQ(scan.out, "");

    test::CliResult info = test::RunCli({"--disk", card, "info", "hd1"});
    const std::string uuid = RunCommand("blkid -o value -s UUID '" + card + "'").output;
    ASSERT_GE(uuid.size(), 9u);
    EXPECT_NE(info.out.find("  Serial number\t" + uuid.substr(0, 9) + "\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Volume at sector 0\texFAT, 98304 sectors"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  Cluster size\t4096 bytes (8 sectors)\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  Label\tCARD\n"), std::string::npos) << info.out;
    // mkfs.exfat's 48 MiB: 11776 clusters of 4 KiB; in use: the bitmap 1,
    // the up-case table's 5836 bytes 2, the root 1, four folders, 25 for the
    // 100000-byte file, 1 each for four short ones, 8 + 8 grown: 53.
    EXPECT_NE(info.out.find("  Clusters\t11776\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  Clusters in use\t53\n  Clusters free\t11723\n"), std::string::npos) << info.out;
}

// Damage that fsck.exfat -n also refuses is found by the scan, by kind.
TEST_F(ExfatTools, ScanFindsDamageFsckRefuses)
{
    struct Case {
        const char* name;
        std::string edit;  // a shell command on the copy d.img
        const char* kind;
    };
    const std::string set = "o=$(( $(od -An -tu4 -j88 -N4 d.img) * 512 + ($(od -An -tu4 -j96 -N4 d.img) - 2) * 4096 ));";
    const Case cases[] = {
        {"boot checksum", "printf '\\001' | dd of=d.img bs=1 seek=300 conv=notrunc status=none", "boot-region"},
        // The bitmap's first bytes cleared: files' clusters marked free.
        {"bitmap", set + " b=$(( $(od -An -tu4 -j88 -N4 d.img) * 512 )); dd if=/dev/zero of=d.img bs=1 seek=$b count=4 conv=notrunc status=none",
         "bitmap-free-in-use"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RunCommand("cd '" + dir->path + "' && cp card.img d.img && " + c.edit).status, 0);
        EXPECT_NE(RunCommand("fsck.exfat -n '" + dir->path + "/d.img'").status, 0);
        test::CliResult scan = test::RunCli({"--disk", dir->path + "/d.img", "scan", "hd1/exFAT Disk"});
        EXPECT_EQ(scan.status, 1) << scan.err;
        EXPECT_NE(scan.out.find(std::string(c.kind) + "\t"), std::string::npos) << scan.out << scan.err;
    }
}

}  // namespace
