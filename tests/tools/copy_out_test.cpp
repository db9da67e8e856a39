// Copy, save and find through quarnel-cli, on images made by mkfs.fat and
// mtools, checked against mcopy, mdir, fls and cmp; and copies of crafted
// names that must stay inside the destination folder.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>

#include "imaging/imaging.h"
#include "support/run_cli.h"
#include "tool_fixture.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using test::RunCli;
using test::ShellQuote;

// Returns the exit code of cmd, or -1 when a signal ended it or it could not be started. The
// redirection binds to the last command of a chain or pipe, and in a pipe that command's status is
// the one returned.
int Sh(const std::string& cmd)
{
    int raw = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Takes standard output only, line ends kept. The exit status is dropped and a failed popen gives
// an empty string, so the tests that parse a listing of another tool also check how many entries
// it had.
std::string ShOut(const std::string& cmd)
{
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

bool HaveTools(std::initializer_list<const char*> tools)
{
    for (const char* t : tools)
        if (!test::HaveTool(t)) return false;
    return true;
}

// Every file and folder below dir: relative path, type, size, modification
// time in seconds, and for files the bytes' digest.
std::set<std::string> TreeListing(const fs::path& dir)
{
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        // A folder's size depends on the host's file system, so it is written as 0; its time still
        // counts in the comparison.
        std::string line = fs::relative(e.path(), dir).string() + (S_ISDIR(st.st_mode) ? "/" : "") + " " +
                           std::to_string(S_ISDIR(st.st_mode) ? 0 : st.st_size) + " " + std::to_string(st.st_mtime);
        // cut keeps the 64 hex digits and drops the path that sha256sum prints, which would differ
        // between the two trees compared.
        if (S_ISREG(st.st_mode)) line += " " + ShOut("sha256sum " + ShellQuote(e.path().string()) + " | cut -c1-64");
        out.insert(line);
    }
    return out;
}

struct Volume {
    const char* name;
    int fatBits;
    bool floppy;
    uint64_t start;
    uint64_t sectors;
    std::string drive() const { return floppy ? "fd1" : "hd1/#1"; }
    std::string mtools(const std::string& image) const
    {
        // mtools takes the offset of a partition in bytes after "@@": sector 2048 gives
        // image@@1048576.
        return floppy ? image : image + "@@" + std::to_string(start * 512);
    }
};

const Volume kVolumes[] = {
    {"FAT12 floppy", 12, true, 0, 2880},
    {"FAT16 partition", 16, false, 2048, 100000},
    {"FAT32 partition", 32, false, 2048, 200000},
};

std::string MakeVolume(const test::TempDir& dir, const Volume& v)
{
    std::string image = dir.file(v.floppy ? "fd.img" : "hd.img");
    if (v.floppy) {
        // -C makes the file itself, with the size in 1024-byte blocks, so 1440 gives the 2880
        // sectors of the table. These checks are EXPECT because ASSERT needs a function that
        // returns void.
        EXPECT_EQ(Sh("mkfs.fat -C " + ShellQuote(image) + " 1440"), 0);
        return image;
    }
    // Leaves 2048 sectors free after the partition: for FAT16 that is 2048 + 100000 + 2048
    // sectors, or 53297152 bytes.
    EXPECT_EQ(Sh("truncate -s " + std::to_string((v.start + v.sectors + 2048) * 512) + " " + ShellQuote(image)), 0);
    // Type c is FAT32 with LBA, 6 is FAT16. sfdisk reads this script from its standard input.
    std::string layout = "label: dos\nstart=" + std::to_string(v.start) + ", size=" + std::to_string(v.sectors) +
                         ", type=" + (v.fatBits == 32 ? "c" : "6") + "\n";
    EXPECT_EQ(Sh("printf '" + layout + "' | sfdisk -q " + ShellQuote(image)), 0);
    // --offset and the hidden sectors (-h) count sectors, but the final size is in 1024-byte
    // blocks, hence the division by two. The geometry 255/63 is the one Drives gives to
    // quarnel-cli.
    EXPECT_EQ(Sh("mkfs.fat -F " + std::to_string(v.fatBits) + " --offset " + std::to_string(v.start) +
                 " -g 255/63 -h " + std::to_string(v.start) + " " + ShellQuote(image) + " " +
                 std::to_string(v.sectors / 2)),
              0);
    return image;
}

std::vector<std::string> Drives(const Volume& v, const std::string& image, std::vector<std::string> rest)
{
    std::vector<std::string> args = v.floppy ? std::vector<std::string>{"--floppy", image}
                                             : std::vector<std::string>{"--disk", image, "--geometry", "hd1=255/63"};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// A host tree of long names, 8.3 names in both cases, an empty file, files
// of several clusters and a folder three levels deep, with old times.
void WriteBytes(const fs::path& path, std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The tests below rely on these totals: five files of 6, 70000, 5000, 1 and 0 bytes, 75007
// together, and three folders. A change here has to be carried over to their counts and names.
void MakeHostTree(const fs::path& src)
{
    fs::create_directories(src / "Sub" / "Deeper");
    fs::create_directories(src / "lower");
    std::ofstream(src / "README.TXT") << "hello\n";
    WriteBytes(src / "Big Random File.bin", 70000, 1);
    WriteBytes(src / "Sub" / "Deeper" / "A long name here.md", 5000, 2);
    std::ofstream(src / "lower" / "readme.txt") << "x";
    std::ofstream(src / "Sub" / "empty");
    // The times are set last, since writing a file would change them. The seconds are even because
    // FAT stores modification times in steps of two seconds.
    ASSERT_EQ(Sh("touch -d '2010-06-01 12:34:56' " + ShellQuote((src / "README.TXT").string()) + " " +
                 ShellQuote((src / "Big Random File.bin").string())),
              0);
    ASSERT_EQ(Sh("touch -d '1999-12-31 23:59:58' " + ShellQuote((src / "Sub" / "Deeper" / "A long name here.md").string())), 0);
}

class CopyCrossCheck : public ::testing::TestWithParam<Volume> {
protected:
    void SetUp() override
    {
        if (!HaveTools({"mkfs.fat", "mcopy", "mdir", "mdel", "sfdisk", "sha256sum"}))
            GTEST_SKIP() << "mkfs.fat, mtools, sfdisk or sha256sum are not installed";
        image = MakeVolume(dir, GetParam());
        MakeHostTree(dir.path / "src");
        // The shell has to expand the star, so it stays unquoted and the command first changes to
        // src; the names then land directly in the root of the volume. -m keeps the times, and
        // MTOOLS_NO_VFAT=0 the long names.
        ASSERT_EQ(Sh("cd " + ShellQuote(dir.file("src")) + " && MTOOLS_NO_VFAT=0 mcopy -s -m -i " +
                     ShellQuote(GetParam().mtools(image)) + " * ::"),
                  0);
    }
    std::string root() const { return GetParam().drive() + "/Root Directory"; }
    test::TempDir dir;
    std::string image;
};

TEST_P(CopyCrossCheck, RootCopyEqualsMcopyOfIt)
{
    const fs::path ours = dir.path / "ours", theirs = dir.path / "theirs";
    fs::create_directories(ours);
    fs::create_directories(theirs);
    // Here the star is quoted, as mtools has to match it against the volume and not the shell
    // against the host.
    ASSERT_EQ(Sh("mcopy -s -m -i " + ShellQuote(GetParam().mtools(image)) + " '::*' " + ShellQuote(theirs.string())), 0);
    auto r = RunCli(Drives(GetParam(), image, {"copy", root(), ours.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "5 files, 3 folders, 75007 bytes copied to " + ours.string() + "\n") << ShOut("ls -lR " + ShellQuote(ours.string()));
    const std::set<std::string> expected = TreeListing(theirs);
    // Five files and three folders; without this count, two empty listings would pass as equal.
    EXPECT_EQ(expected.size(), 8u);
    EXPECT_EQ(TreeListing(ours), expected);

    // A folder of the tree on its own: the folder and what lies below it.
    const fs::path sub = dir.path / "sub";
    fs::create_directories(sub);
    r = RunCli(Drives(GetParam(), image, {"copy", root() + "/Sub", sub.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(TreeListing(sub / "Sub"), TreeListing(theirs / "Sub"));
}

TEST_P(CopyCrossCheck, DeletedFileEqualsTheOriginalAndTheDiskIsUnchanged)
{
    ASSERT_EQ(Sh("mdel -i " + ShellQuote(GetParam().mtools(image)) + " '::Big Random File.bin'"), 0);
    // Taken after mdel, which itself changes the image, so a different digest later can only come
    // from the copy.
    const std::string before = ShOut("sha256sum " + ShellQuote(image));
    const fs::path out = dir.path / "out";
    fs::create_directories(out);
    auto r = RunCli(Drives(GetParam(), image, {"copy", "--deleted", root() + "/Big Random File.bin", out.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Sh("cmp " + ShellQuote((out / "Big Random File.bin").string()) + " " +
                 ShellQuote(dir.file("src/Big Random File.bin"))),
              0);
    EXPECT_EQ(ShOut("sha256sum " + ShellQuote(image)), before);

    // Copied again: the file there is kept without a Yes, and named.
    r = RunCli(Drives(GetParam(), image, {"copy", "--deleted", root() + "/Big Random File.bin", out.string()}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Big Random File.bin already exists.  Replace it?"), std::string::npos) << r.err;
    r = RunCli(Drives(GetParam(), image, {"copy", "--force", "--deleted", root() + "/Big Random File.bin", out.string()}));
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_P(CopyCrossCheck, FindListsWhatMdirListsAndDeletedWhatFlsLists)
{
    // mdir -/ lists the whole tree; the pattern is applied by fnmatch, a
    // matcher of its own, to each name.
    const std::vector<std::string> all = Lines(ShOut("mdir -/ -b -i " + ShellQuote(GetParam().mtools(image)) + " ::"));
    ASSERT_EQ(all.size(), 8u);
    for (const char* pattern : {"*", "*.TXT", "?E*", "*long*", "nothing*"}) {
        std::set<std::string> expected;
        for (std::string p : all) {
            // "::/Sub/Deeper/" becomes "Sub/Deeper", with the name "Deeper". For an entry in the
            // root, rfind finds no slash and npos + 1 wraps to 0, which keeps the whole string as
            // the name.
            p = p.substr(3);  // "::/"
            if (!p.empty() && p.back() == '/') p.pop_back();
            const std::string name = p.substr(p.rfind('/') + 1);
            if (fnmatch(pattern, name.c_str(), FNM_CASEFOLD) == 0) expected.insert(p);
        }
        auto r = RunCli(Drives(GetParam(), image, {"find", GetParam().drive(), pattern}));
        ASSERT_EQ(r.status, 0) << r.err;
        std::set<std::string> got;
        for (const std::string& line : Lines(r.out)) {
            // The path ends at the first tab. "hd1/#1/Root Directory/Sub/empty" is cut to
            // "Sub/empty", the form the lines of mdir were brought to.
            const std::string path = line.substr(0, line.find('\t'));
            const std::string prefix = "/Root Directory/";
            got.insert(path.substr(path.find(prefix) + prefix.size()));
        }
        EXPECT_EQ(got, expected) << pattern;
    }

    // The comparison with mdir has been made by now and its failures stand; only the part on
    // deleted entries is left out, though the whole test is then reported as skipped.
    if (!HaveTools({"fls", "mdeltree"})) GTEST_SKIP() << "fls (sleuthkit) is not installed";
    ASSERT_EQ(Sh("mdel -i " + ShellQuote(GetParam().mtools(image)) + " ::README.TXT"), 0);
    ASSERT_EQ(Sh("mdeltree -i " + ShellQuote(GetParam().mtools(image)) + " ::Sub"), 0);
    const std::string offset = GetParam().floppy ? "" : " -o " + std::to_string(GetParam().start);
    std::set<std::string> expected;
    // fls puts type and address before the tab and the path after it. $OrphanFiles is a folder
    // that fls makes up and that is not on the volume.
    for (const std::string& line : Lines(ShOut("fls -rdp -f fat" + offset + " " + ShellQuote(image))))
        if (line.find("$OrphanFiles") == std::string::npos) expected.insert(line.substr(line.find('\t') + 1));
    // README.TXT, Sub, Sub/empty, Sub/Deeper and the file in it: what lay in a deleted folder has
    // to be found as well.
    ASSERT_EQ(expected.size(), 5u);
    auto r = RunCli(Drives(GetParam(), image, {"find", GetParam().drive(), "*", "--deleted"}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> got;
    for (const std::string& line : Lines(r.out)) {
        // With --deleted the live entries are listed too, so only the marked lines are kept. The
        // 16 below is the length of "/Root Directory/".
        if (line.find("\tdeleted") == std::string::npos) continue;
        const std::string path = line.substr(0, line.find('\t'));
        got.insert(path.substr(path.find("/Root Directory/") + 16));
    }
    EXPECT_EQ(got, expected);
}

// GoogleTest takes only letters, digits and underscores in these names, and the volumes' own names
// have spaces; this gives 12floppy, 16partition and 32partition.
INSTANTIATE_TEST_SUITE_P(Volumes, CopyCrossCheck, ::testing::ValuesIn(kVolumes),
                         [](const auto& info) { return std::to_string(info.param.fatBits) + (info.param.floppy ? "floppy" : "partition"); });

// A floppy whose names try to leave the folder: a file named "..", a long
// name "../../escape", a folder whose long name is "..", a file named like a
// link planted in the destination.
TEST(CopyNames, NamesFromTheDiskCannotLeaveTheDestination)
{
    using imaging::EntryOptions;
    imaging::FatVolume v(imaging::FatFormat::Floppy1440());
    v.file("DOTDOT.TXT", "dotdot\n");
    EntryOptions longName;
    // Always gives each of these entries a long-name slot to patch. The slot is the 32 bytes
    // directly before the short entry, which is why 32 is taken off entryOffset below.
    longName.longName = EntryOptions::LongName::Always;
    v.file("..a..aescape", "escape\n", longName);
    v.mkdir("xx", longName);
    v.file("xx/INNER.TXT", "inner\n");
    v.file("LINK", "not through the link\n");
    // "..         " over the short name; '/' over characters 2 and 5 of the
    // long name (bytes 5 and 14 of its slot), whose checksum stays right.
    v.poke(v.entryOffset("DOTDOT.TXT"), imaging::Bytes{'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '});
    v.poke(v.entryOffset("..a..aescape") - 32 + 5, imaging::Bytes{'/', 0});
    v.poke(v.entryOffset("..a..aescape") - 32 + 14, imaging::Bytes{'/', 0});
    // The first two characters of a long name sit at bytes 1 and 3 of its slot, two bytes each, so
    // "xx" turns into "..". The checksum is made from the short name, which is left alone.
    v.poke(v.entryOffset("xx") - 32 + 1, imaging::Bytes{'.', 0, '.', 0});

    test::TempDir dir;
    const std::string image = dir.file("crafted.img");
    {
        std::ofstream f(image, std::ios::binary);
        f.write(reinterpret_cast<const char*>(v.bytes().data()), static_cast<std::streamsize>(v.bytes().size()));
    }
    // dest lies three levels down so that "../../escape" would land in a and ".." in a/b, both
    // inside the temporary folder, where the listing at the end would show them.
    const fs::path outside = dir.path / "a" / "b";
    const fs::path dest = outside / "dest";
    fs::create_directories(dest);
    const fs::path target = dir.path / "target.txt";
    { std::ofstream(target) << "outside\n"; }
    fs::create_symlink(target, dest / "LINK");

    // find gives the names as they stand on the disk; only the copy changes them. The tab ends the
    // path, so the longer name cannot satisfy the first check.
    auto names = RunCli({"--floppy", image, "find", "fd1", "*"});
    EXPECT_NE(names.out.find("Root Directory/..\t"), std::string::npos) << names.out;
    EXPECT_NE(names.out.find("Root Directory/../../escape\t"), std::string::npos) << names.out;

    // Without a Yes the link stays as it is; nothing follows it.
    auto r = RunCli({"--floppy", image, "copy", "fd1/Root Directory", dest.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("LINK already exists.  Replace it?"), std::string::npos) << r.err;
    EXPECT_EQ(test::ReadFile(target.string()), (std::vector<uint8_t>{'o', 'u', 't', 's', 'i', 'd', 'e', '\n'}));
    // With one, the link is replaced by the file; its target is untouched.
    r = RunCli({"--floppy", image, "copy", "--force", "fd1/Root Directory", dest.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadFile(target.string()), (std::vector<uint8_t>{'o', 'u', 't', 's', 'i', 'd', 'e', '\n'}));
    EXPECT_FALSE(fs::is_symlink(dest / "LINK"));

    // Two copies have gone into dest by now, yet there is no "__ (3)": the second copy replaces
    // the files of the first and numbers only names that collide within itself. Each slash in a
    // name becomes "_", which makes "../../escape" into ".._.._escape".
    std::set<std::string> inDest;
    for (const auto& e : fs::recursive_directory_iterator(dest)) inDest.insert(fs::relative(e.path(), dest).string());
    // The file ".." and the folder ".." both become "__": the second is numbered
    // before its extension (it has none).
    EXPECT_EQ(inDest, (std::set<std::string>{"__", ".._.._escape", "__ (2)", "__ (2)/INNER.TXT", "LINK"}));
    // Lists what is neither dest nor below it: rfind at position 0 gives 0 exactly when the path
    // starts with dest.
    std::set<std::string> outsideDest;
    for (const auto& e : fs::recursive_directory_iterator(dir.path))
        if (e.path().string().rfind(dest.string(), 0) != 0) outsideDest.insert(fs::relative(e.path(), dir.path).string());
    EXPECT_EQ(outsideDest, (std::set<std::string>{"a", "a/b", "crafted.img", "target.txt"}));
    EXPECT_EQ(test::ReadFile((dest / "__ (2)" / "INNER.TXT").string()), (std::vector<uint8_t>{'i', 'n', 'n', 'e', 'r', '\n'}));
}

// A link planted where a folder of the disk goes is not followed: the
// folder is not copied, and nothing lands where the link points.
TEST(CopyNames, ALinkInPlaceOfAFolderIsNotFollowed)
{
    imaging::FatVolume v(imaging::FatFormat::Floppy1440());
    v.file("DOCS/INNER.TXT", "inner\n");
    test::TempDir dir;
    const std::string image = dir.file("docs.img");
    {
        std::ofstream f(image, std::ios::binary);
        f.write(reinterpret_cast<const char*>(v.bytes().data()), static_cast<std::streamsize>(v.bytes().size()));
    }
    const fs::path dest = dir.path / "dest", elsewhere = dir.path / "elsewhere";
    fs::create_directories(dest);
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, dest / "DOCS");
    // --force replaces a link that stands where a file goes, but here, where a folder goes, it
    // does not help: INNER.TXT is left out and the run ends with status 1.
    auto r = RunCli({"--floppy", image, "copy", "--force", "fd1/Root Directory", dest.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("DOCS: not copied, something that is no folder has its name"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
}  // namespace quarnel
