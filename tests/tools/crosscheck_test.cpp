// The tools through quarnel-cli on images made by Debian's tools: the search
// against grep, undelete against mtools and fsck.fat, backup and restore
// against sha256sum, diskcopy against the source bytes.
#include <gtest/gtest.h>

#include <regex>

#include "support/run_cli.h"
#include "tool_fixture.h"

namespace quarnel {
namespace {

using test::RunCli;
using test::ShellQuote;

// Stops at the first tool that is not there. The check sits in a helper, but GTEST_SKIP has to
// stand in the test body itself, because it skips by returning from the function it is in.
bool HaveTools(std::initializer_list<const char*> tools)
{
    for (const char* t : tools)
        if (!test::HaveTool(t)) return false;
    return true;
}

// Runs cmd through the shell and gives its exit status, or -1 when it did not exit normally, so a
// killed command never equals 0. The redirection is appended as text: in a pipeline it applies to
// the last command only, and the status is that command's too.
int Sh(const std::string& cmd)
{
    int raw = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Reads a little-endian number of up to four bytes: 40 0B gives 0x0B40 = 2880. There is no bounds
// check, so the caller must keep at + bytes within b.
uint32_t Le(const std::vector<uint8_t>& b, std::size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(b[at + i]) << (8 * i);
    return v;
}

// One FAT volume made by mkfs.fat: a floppy image, or a partition of a hard
// disk image laid out by sfdisk.
struct Volume {
    const char* name;
    int fatBits;
    bool floppy;
    uint64_t start;    // the partition's first sector (0 on a floppy)
    uint64_t sectors;  // the volume's sectors
    std::string drive() const { return floppy ? "fd1" : "hd1/#1"; }
    // mtools takes a byte offset after "@@", so a partition at sector 2048 becomes
    // "hd.img@@1048576".
    std::string mtoolsImage(const std::string& image) const
    {
        return floppy ? image : image + "@@" + std::to_string(start * 512);
    }
};

// Sector counts must be even, since MakeVolume halves them to get the 1 KiB blocks mkfs.fat counts
// in. The floppy's 2880 sectors are the 1440 blocks written out there.
const Volume kVolumes[] = {
    {"FAT12 floppy", 12, true, 0, 2880},
    {"FAT16 partition", 16, false, 2048, 100000},
    {"FAT32 partition", 32, false, 2048, 200000},
};

// Makes the volume in dir; returns the image path.
std::string MakeVolume(const test::TempDir& dir, const Volume& v)
{
    // The checks below are EXPECT, not ASSERT, because gtest's fatal assertions work only in
    // functions returning void. A failed step is therefore reported, but the path is still
    // returned.
    std::string image = dir.file(v.floppy ? "fd.img" : "hd.img");
    if (v.floppy) {
        EXPECT_EQ(Sh("mkfs.fat -C " + ShellQuote(image) + " 1440"), 0);
        return image;
    }
    // Leaves 2048 spare sectors behind the partition. For FAT16 that is (2048 + 100000 + 2048) *
    // 512 = 53297152 bytes, sparse until written.
    EXPECT_EQ(Sh("truncate -s " + std::to_string((v.start + v.sectors + 2048) * 512) + " " + ShellQuote(image)), 0);
    std::string layout = "label: dos\nstart=" + std::to_string(v.start) + ", size=" + std::to_string(v.sectors) +
                         ", type=" + (v.fatBits == 32 ? "c" : "6") + "\n";
    EXPECT_EQ(Sh("printf '" + layout + "' | sfdisk -q " + ShellQuote(image)), 0);
    // The offset is in sectors but the size is in KiB, so 100000 sectors are passed as 50000. The
    // -h value records the partition's start in the boot sector, and -g must agree with the
    // geometry CliDrives passes.
    EXPECT_EQ(Sh("mkfs.fat -F " + std::to_string(v.fatBits) + " --offset " + std::to_string(v.start) +
                 " -g 255/63 -h " + std::to_string(v.start) + " " + ShellQuote(image) + " " +
                 std::to_string(v.sectors / 2)),
              0);
    return image;
}

std::vector<std::string> CliDrives(const Volume& v, const std::string& image)
{
    if (v.floppy) return {"--floppy", image};
    return {"--disk", image, "--geometry", "hd1=255/63"};
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The FAT copies of the volume, from its boot sector.
struct FatCopies {
    std::vector<uint8_t> first, second;
};
// Both copies are located from boot sector fields: reserved sectors at byte 14, sectors per FAT at
// byte 22. It relies on 512-byte sectors and two FATs. With 1 reserved sector and 9 per FAT, the
// copies start at bytes 512 and 5120 of the volume.
FatCopies ReadFats(const std::string& image, const Volume& v)
{
    auto bytes = test::ReadFile(image);
    std::size_t boot = v.start * 512;
    uint32_t reserved = Le(bytes, boot + 14, 2);
    // FAT32 leaves the 16-bit size at byte 22 zero and keeps a 32-bit one at byte 36.
    uint32_t perFat = v.fatBits == 32 ? Le(bytes, boot + 36, 4) : Le(bytes, boot + 22, 2);
    auto copy = [&](unsigned i) {
        std::size_t at = boot + (reserved + std::size_t(i) * perFat) * 512;
        return std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                    bytes.begin() + static_cast<long>(at + std::size_t(perFat) * 512));
    };
    return {copy(0), copy(1)};
}

// The first "found sector=H byte=Q row=R" of a search.
struct Found {
    uint64_t sector = 0, byte = 0, row = 0;
    // Tells a hit at sector 0, byte 0 from no hit at all; callers check it before using the
    // numbers.
    bool ok = false;
};
Found ParseFound(const std::string& out)
{
    std::smatch m;
    Found f;
    if (std::regex_search(out, m, std::regex("found sector=(\\d+) byte=(\\d+) row=(\\d+)"))) {
        f = {std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3]), true};
    }
    return f;
}

// Writes bytes as the spaced hex that --hex takes: "Qu" gives "51 75". Looping over unsigned char
// matters, since a negative char would be widened and print as more than two digits.
std::string Hex(const std::string& bytes)
{
    std::string out;
    char h[4];
    for (unsigned char c : bytes) {
        std::snprintf(h, sizeof h, "%02X", c);
        out += (out.empty() ? "" : " ") + std::string(h);
    }
    return out;
}

TEST(ToolsCrossCheck, SearchFindsTheOccurrenceGrepFindsFirst)
{
    if (!HaveTools({"mkfs.fat", "mcopy", "sfdisk", "grep"})) GTEST_SKIP() << "dosfstools, mtools, sfdisk or grep missing";
    for (const Volume& v : {kVolumes[0], kVolumes[1]}) {
        SCOPED_TRACE(v.name);
        test::TempDir dir;
        std::string image = MakeVolume(dir, v);
        // Two files hold the needle, the first one after 3000 bytes of noise
        // and once straddling a sector boundary further on.
        const std::string needle = "Quarnel-needle-4711";
        // The needle in a.txt starts at 3000 = 5 * 512 + 440. Files begin on a sector boundary, so
        // the hit is at byte 440, row 440 / 16 = 27, and its 19 bytes end within that sector.
        std::string a(3000, 'n'), b(9000, 'm');
        a += needle + std::string(5000, 'o');
        // Starts at 1017, so "Quarnel" ends one sector and "-needle-4711" begins the next. The
        // replacement has the same length, which keeps b at 9000 bytes.
        b.replace(1024 - 7, needle.size(), needle);
        std::ofstream(dir.file("a.txt"), std::ios::binary) << a;
        std::ofstream(dir.file("b.txt"), std::ios::binary) << b;
        ASSERT_EQ(Sh("mcopy -i " + ShellQuote(v.mtoolsImage(image)) + " " + ShellQuote(dir.file("a.txt")) + " " +
                     ShellQuote(dir.file("b.txt")) + " ::/"),
                  0);
        // With -o and -b grep prints one "offset:match" line per hit, in ascending order; -a and
        // -U make it treat the image as plain bytes.
        std::string grep = test::ShellOutput("grep -obUaF " + ShellQuote(needle) + " " + ShellQuote(image));
        ASSERT_FALSE(grep.empty());
        uint64_t offset = std::stoull(grep.substr(0, grep.find(':')));
        // grep counts bytes from the start of the image, the search counts sectors from the start
        // of the volume, hence the subtraction of v.start.
        uint64_t sector = offset / 512 - v.start, byte = offset % 512;

        // The hex form holds just the first 16 bytes of the needle. A prefix starts where the
        // whole does, so both forms must report the same position.
        for (auto how : {std::vector<std::string>{"--text", needle},
                         std::vector<std::string>{"--hex", Hex(needle.substr(0, 16))}}) {
            auto r = RunCli(Join(CliDrives(v, image), Join({"search", v.drive() + "/FAT 1"}, how)));
            EXPECT_EQ(r.status, 0) << r.err;
            Found f = ParseFound(r.out);
            ASSERT_TRUE(f.ok) << r.out << r.err;
            EXPECT_EQ(f.sector, sector);
            EXPECT_EQ(f.byte, byte);
            EXPECT_EQ(f.row, byte / 16);
            EXPECT_NE(r.err.find("Quarnel: Search String Found!"), std::string::npos);
        }
        // From the sector after the first hit on, the next one that grep lists.
        std::istringstream lines(grep);
        std::string line;
        std::vector<uint64_t> all;
        while (std::getline(lines, line)) all.push_back(std::stoull(line.substr(0, line.find(':'))));
        ASSERT_GE(all.size(), 2u);
        auto r = RunCli(Join(CliDrives(v, image), {"search", v.drive() + "/FAT 1", "--text", needle, "--from",
                                                   std::to_string(sector + 1)}));
        Found f = ParseFound(r.out);
        ASSERT_TRUE(f.ok) << r.err;
        // A match across two sectors is reported where it begins, here byte 505 of the earlier
        // sector.
        EXPECT_EQ(f.sector, all[1] / 512 - v.start);
        EXPECT_EQ(f.byte, all[1] % 512);
    }
}

TEST(ToolsCrossCheck, UndeleteGivesBackTheFatsMtoolsHadAndTheFileReadsBack)
{
    if (!HaveTools({"mkfs.fat", "mcopy", "mdel", "mtype", "fsck.fat", "sfdisk"}))
        GTEST_SKIP() << "dosfstools, mtools or sfdisk missing";
    for (const Volume& v : kVolumes) {
        SCOPED_TRACE(v.name);
        test::TempDir dir;
        std::string image = MakeVolume(dir, v);
        std::string contents;
        // The letters repeat every 26 bytes and 512 % 26 is 18, so neighbouring sectors differ and
        // clusters chained in the wrong order would show in the text.
        for (int i = 0; i < 23000; ++i) contents += static_cast<char>('A' + (i * 7) % 26);
        std::ofstream(dir.file("big.bin"), std::ios::binary) << contents;
        std::string mimg = ShellQuote(v.mtoolsImage(image));
        ASSERT_EQ(Sh("mcopy -i " + mimg + " " + ShellQuote(dir.file("big.bin")) + " ::BIGFILE.BIN"), 0);
        FatCopies before = ReadFats(image, v);
        ASSERT_EQ(Sh("mdel -i " + mimg + " ::BIGFILE.BIN"), 0);
        // Proves that mdel really freed the chain; otherwise the comparison after undelete could
        // pass with nothing restored.
        ASSERT_NE(ReadFats(image, v).first, before.first);

        // The deleted entry's row on the directory page.
        auto drives = CliDrives(v, image);
        std::string root = v.drive() + "/Root Directory";
        auto page = RunCli(Join(drives, {"page", root, "--tsv"}));
        ASSERT_EQ(page.status, 0) << page.err;
        std::istringstream lines(page.out);
        std::string line;
        std::getline(lines, line);  // the headers
        int row = -1;
        // Rows count from 0 after the header line and end at the "#status" line. Deleting replaces
        // the first name byte with E5, so the match leaves out the B.
        for (int r = 0; std::getline(lines, line) && line.rfind("#status", 0) != 0; ++r)
            if (line.find("IGFILE  .BIN") != std::string::npos || line.find("IGFILE .BIN") != std::string::npos)
                row = r;
        ASSERT_GE(row, 0) << page.out;

        auto r = RunCli(Join(drives, {"undelete", root, std::to_string(row)}));
        EXPECT_EQ(r.status, 0) << r.err;
        FatCopies after = ReadFats(image, v);
        // A FAT32 entry uses only its low 28 bits; the top four are reserved and are masked out of
        // the comparison. The sizes are checked first because the loop indexes both vectors by the
        // old one's length.
        if (v.fatBits == 32) {
            ASSERT_EQ(after.first.size(), before.first.size());
            for (std::size_t i = 0; i + 4 <= before.first.size(); i += 4) {
                ASSERT_EQ(Le(after.first, i, 4) & 0x0FFFFFFF, Le(before.first, i, 4) & 0x0FFFFFFF) << "entry " << i / 4;
                ASSERT_EQ(Le(after.second, i, 4) & 0x0FFFFFFF, Le(before.second, i, 4) & 0x0FFFFFFF) << "entry " << i / 4;
            }
        } else {
            EXPECT_TRUE(after.first == before.first);
            EXPECT_TRUE(after.second == before.second);
        }

        // The entry's first byte back, found with the search and written
        // with the dump page's Write Changes.
        auto found = RunCli(Join(drives, {"search", root, "--hex", "E5 49 47 46 49 4C 45 20 42 49 4E"}));
        Found f = ParseFound(found.out);
        ASSERT_TRUE(f.ok) << found.err;
        // Directory entries are 32 bytes long and aligned, so the name starts in column 0 of a
        // dump row. The edit below depends on this, as it changes the first byte of the row.
        ASSERT_EQ(f.byte % 16, 0u);
        // 42 is 'B'; the fifteen dashes keep the rest of the row. Sector and row go back unchanged
        // because search and edit address the same path.
        auto edit = RunCli(Join(Join({"--yes"}, drives),
                                {"edit", root, "--mode", "raw", "--goto", std::to_string(f.sector), "--row",
                                 std::to_string(f.row), "--bytes", "42 - - - - - - - - - - - - - - -", "--write"}));
        ASSERT_EQ(edit.status, 0) << edit.err;
        EXPECT_EQ(test::ShellOutput("mtype -i " + mimg + " ::BIGFILE.BIN"), contents);
        // fsck.fat expects the volume at the start of its file, so a partition is first cut out
        // with dd.
        std::string volume = image;
        if (!v.floppy) {
            volume = dir.file("volume.img");
            ASSERT_EQ(Sh("dd if=" + ShellQuote(image) + " of=" + ShellQuote(volume) + " bs=512 skip=" +
                         std::to_string(v.start) + " count=" + std::to_string(v.sectors)),
                      0);
        }
        EXPECT_EQ(Sh("fsck.fat -n " + ShellQuote(volume)), 0) << test::ShellOutput("fsck.fat -n " + ShellQuote(volume));
    }
}

TEST(ToolsCrossCheck, BackupThenDamageThenRestoreBringsBackTheSameSha256)
{
    if (!HaveTools({"mkfs.fat", "mcopy", "sfdisk", "sha256sum", "dd"})) GTEST_SKIP() << "tools missing";
    test::TempDir dir;
    std::string disk = dir.file("hd.img"), floppy = dir.file("fd.img");
    ASSERT_EQ(Sh("truncate -s 64M " + ShellQuote(disk)), 0);
    // A FAT16 primary and an extended partition with one FAT16 logical drive.
    ASSERT_EQ(Sh("printf 'label: dos\\nstart=2048, size=40960, type=6\\nstart=43008, size=61440, type=5\\n"
                 "start=45056, size=40960, type=6\\n' | sfdisk -q " + ShellQuote(disk)),
              0);
    ASSERT_EQ(Sh("mkfs.fat -F 16 --offset 2048 -g 255/63 -h 2048 " + ShellQuote(disk) + " 20480"), 0);
    // The hidden sector count of a logical drive is relative to its own partition table sector:
    // 45056 - 43008 = 2048, the same value as for the primary.
    ASSERT_EQ(Sh("mkfs.fat -F 16 --offset 45056 -g 255/63 -h 2048 " + ShellQuote(disk) + " 20480"), 0);
    std::ofstream(dir.file("x.txt")) << "critical areas";
    ASSERT_EQ(Sh("mcopy -i " + ShellQuote(disk + "@@1M") + " " + ShellQuote(dir.file("x.txt")) + " ::/"), 0);
    ASSERT_EQ(Sh("mcopy -i " + ShellQuote(disk + "@@" + std::to_string(45056 * 512)) + " " +
                 ShellQuote(dir.file("x.txt")) + " ::/"),
              0);
    ASSERT_EQ(Sh("mkfs.fat -C " + ShellQuote(floppy) + " 1440"), 0);
    std::vector<std::string> drives{"--backend", "bios", "--floppy", floppy, "--disk", disk, "--geometry", "hd1=255/63"};
    // Taken before the backup, so the final comparison would also catch a backup that changed the
    // disk. Hashing stdin keeps the file name out of the output.
    std::string sum = test::ShellOutput("sha256sum < " + ShellQuote(disk));

    auto b = RunCli(Join(drives, {"backup", "fd1", "hd1", "--verify"}));
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(b.err.find("Quarnel: Backup completed successfully!"), std::string::npos);

    // Damage: the master boot record's code, the first boot record's code,
    // the first FAT sector and the root directory of the primary volume, and
    // the logical drive's FAT.
    auto damage = [&](uint64_t sector, unsigned byte, unsigned count) {
        // conv=notrunc keeps the image beyond the written bytes. A failed ASSERT here leaves only
        // the lambda, not the test.
        ASSERT_EQ(Sh("head -c " + std::to_string(count) + " /dev/urandom | dd of=" + ShellQuote(disk) +
                     " bs=1 seek=" + std::to_string(sector * 512 + byte) + " conv=notrunc"),
                  0);
    };
    auto bytes = test::ReadFile(disk);
    uint32_t reserved = Le(bytes, 2048 * 512 + 14, 2), perFat = Le(bytes, 2048 * 512 + 22, 2);
    uint32_t reserved2 = Le(bytes, 45056 * 512 + 14, 2);
    // 400 bytes stop short of the partition table at byte 446.
    damage(0, 0, 400);
    // Byte 62 is where the code follows the FAT16 parameter fields; ending at 362 also spares the
    // signature at 510.
    damage(2048, 62, 300);
    damage(2048 + reserved, 0, 512);
    // On FAT16 the root directory comes right after the second FAT.
    damage(2048 + reserved + 2 * perFat, 0, 512);
    damage(45056 + reserved2, 0, 100);
    ASSERT_NE(test::ShellOutput("sha256sum < " + ShellQuote(disk)), sum);

    auto r = RunCli(Join(drives, {"restore", "fd1", "hd1"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Quarnel: Restore completed successfully!"), std::string::npos);
    EXPECT_EQ(test::ShellOutput("sha256sum < " + ShellQuote(disk)), sum);
}

TEST(ToolsCrossCheck, DiskcopyMakesAByteIdenticalImage)
{
    if (!HaveTools({"mkfs.fat", "mcopy"})) GTEST_SKIP() << "dosfstools or mtools missing";
    test::TempDir dir;
    std::string source = dir.file("source.img");
    ASSERT_EQ(Sh("mkfs.fat -C " + ShellQuote(source) + " 1440"), 0);
    std::string noise;
    // The pattern repeats every 251 bytes, a prime, so sectors within 251 of each other differ and
    // a swapped or repeated one would be noticed.
    for (int i = 0; i < 300000; ++i) noise += static_cast<char>(i * 31 % 251);
    std::ofstream(dir.file("noise.bin"), std::ios::binary) << noise;
    ASSERT_EQ(Sh("mcopy -i " + ShellQuote(source) + " " + ShellQuote(dir.file("noise.bin")) + " ::/"), 0);
    auto want = test::ReadFile(source);
    int n = 0;
    for (const char* backend : {"device", "bios"}) {
        for (bool verify : {false, true}) {
            SCOPED_TRACE(std::string(backend) + (verify ? " with verify" : ""));
            std::string made = dir.file("copy" + std::to_string(n++) + ".img");
            std::vector<std::string> args{"--backend", backend, "--floppy", source, "diskcopy", "fd1", "--target", made};
            if (verify) args.push_back("--verify");
            auto r = RunCli(args);
            EXPECT_EQ(r.status, 0) << r.err;
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole images.
            EXPECT_TRUE(test::ReadFile(made) == want);
        }
    }
    // Two targets in one run; an existing image is written over.
    std::string one = dir.file("one.img"), two = dir.file("two.img");
    // Full size and filled with 0x55, so a sector the copy failed to write would stand out against
    // the source.
    test::WriteFile(two, std::vector<uint8_t>(want.size(), 0x55));
    auto r = RunCli({"--floppy", source, "diskcopy", "fd1", "--target", one, "--target", two});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::ReadFile(one) == want);
    EXPECT_TRUE(test::ReadFile(two) == want);
    // With two targets the question is answered Yes after the first and No once none is left, so
    // both answers must appear.
    EXPECT_NE(r.err.find("Copy over!  Write to another disk? -> Yes"), std::string::npos);
    EXPECT_NE(r.err.find("Copy over!  Write to another disk? -> No"), std::string::npos);
}

}  // namespace
}  // namespace quarnel
