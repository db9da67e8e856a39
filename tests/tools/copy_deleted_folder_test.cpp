// copy --deleted of a folder removed by mdeltree: its entries are read from
// the free clusters that follow its first one while they still hold
// entries, and the files they name from their own free clusters. Checked
// against the files mtools was given and against fls -rd, which reads a
// deleted folder's first cluster; a folder whose first cluster is taken
// again or no longer holds entries is said so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/run_cli.h"
#include "tool_fixture.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using test::RunCli;
using test::ShellQuote;

int Sh(const std::string& cmd)
{
    const int raw = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string Out(const std::string& cmd) { return test::ShellOutput(cmd + " 2>/dev/null"); }

bool HaveTools()
{
    for (const char* t : {"mkfs.fat", "mmd", "mcopy", "mdeltree", "fls", "istat", "fsstat"})
        if (!test::HaveTool(t)) return false;
    return true;
}

std::string Slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files below dir, relative path to contents.
std::map<std::string, std::string> Files(const fs::path& dir)
{
    std::map<std::string, std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = Slurp(e.path());
    return out;
}

// The names fls -rd lists below the deleted folder "Big/".
std::set<std::string> FlsNames(const std::string& image)
{
    std::set<std::string> names;
    std::istringstream in(Out("fls -rd " + ShellQuote(image)));
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find("\tBig/");
        if (tab != std::string::npos && line.rfind("r/r", 0) == 0) names.insert(line.substr(tab + 5));
    }
    return names;
}

// A FAT16 volume of 512-byte clusters holding the folder Big with count
// files "Some long file name N.txt" (three entries each), removed by
// mdeltree. contiguous: the folder's entries are all made before any file
// has a cluster, so its clusters follow each other; else mcopy -s lays the
// files' clusters between the folder's.
struct Volume {
    test::TempDir dir;
    std::string image = dir.file("v.img");
    std::map<std::string, std::string> originals;
    bool make(bool contiguous, int count)
    {
        const std::string q = ShellQuote(image);
        if (Sh("mkfs.fat -C -F 16 -s 1 -n DELTEST " + q + " 20000") != 0) return false;
        const fs::path src = dir.path / "Big";
        fs::create_directories(src);
        for (int i = 1; i <= count; ++i) {
            const std::string name = "Some long file name " + std::to_string(i) + ".txt";
            std::string text = "file " + std::to_string(i) + "\n";
            while (text.size() < std::size_t(300 + 37 * i)) text += char('a' + i % 26);
            std::ofstream(src / name, std::ios::binary) << text;
            originals[name] = text;
        }
        std::ofstream(dir.path / "empty");
        if (contiguous) {
            if (Sh("mmd -i " + q + " ::/Big") != 0) return false;
            for (const auto& [name, text] : originals)
                if (Sh("mcopy -i " + q + " " + ShellQuote(dir.file("empty")) + " " + ShellQuote("::/Big/" + name)) != 0)
                    return false;
            for (const auto& [name, text] : originals)
                if (Sh("mcopy -o -m -i " + q + " " + ShellQuote((src / name).string()) + " " +
                       ShellQuote("::/Big/" + name)) != 0)
                    return false;
        } else if (Sh("mcopy -s -m -i " + q + " " + ShellQuote(src.string()) + " ::/") != 0) {
            return false;
        }
        return Sh("mdeltree -i " + q + " ::/Big") == 0;
    }
    // The first sector of the deleted folder, as istat gives it.
    uint64_t folderSector()
    {
        std::istringstream in(Out("fls -d " + ShellQuote(image)));
        std::string line;
        std::getline(in, line);  // "d/d * 5:\tBig"
        const std::string inode = line.substr(6, line.find(':') - 6);
        const std::string istat = Out("istat " + ShellQuote(image) + " " + inode);
        return std::stoull(istat.substr(istat.find("Sectors:") + 9));
    }
};

TEST(CopyDeletedFolder, AFolderOfContiguousClustersIsCopiedWhole)
{
    if (!HaveTools()) GTEST_SKIP() << "dosfstools, mtools or sleuthkit is not installed";
    Volume v;
    ASSERT_TRUE(v.make(true, 40));  // 120 entries: 8 clusters
    // fls reads the first cluster only; every name it lists is among the copy's.
    const std::set<std::string> fls = FlsNames(v.image);
    ASSERT_GE(fls.size(), 4u);
    const fs::path out = v.dir.path / "out";
    fs::create_directories(out);
    test::CliResult r = RunCli({"--floppy", v.image, "copy", "--deleted", "fd1/Root Directory/Big", out.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("40 files, 1 folder"), std::string::npos) << r.out;
    EXPECT_EQ(Files(out / "Big"), v.originals);
    for (const std::string& name : fls) EXPECT_TRUE(fs::exists(out / "Big" / name)) << name;
    // The same entries through find --deleted.
    r = RunCli({"--floppy", v.image, "find", "fd1", "Some long*", "--deleted"});
    std::size_t hits = 0;
    for (std::size_t at = 0; (at = r.out.find("Big/Some long file name", at)) != std::string::npos; ++at) ++hits;
    EXPECT_EQ(hits, 40u) << r.out;
}

TEST(CopyDeletedFolder, AFolderWhoseNextClusterIsAFilesEndsAtItsFirst)
{
    if (!HaveTools()) GTEST_SKIP() << "dosfstools, mtools or sleuthkit is not installed";
    Volume v;
    ASSERT_TRUE(v.make(false, 12));  // 36 entries and the dots: three clusters, apart
    const std::set<std::string> fls = FlsNames(v.image);
    ASSERT_FALSE(fls.empty());
    ASSERT_LT(fls.size(), 12u);
    const fs::path out = v.dir.path / "out";
    fs::create_directories(out);
    test::CliResult r = RunCli({"--floppy", v.image, "copy", "--deleted", "fd1/Root Directory/Big", out.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // What the first cluster names, as fls -rd lists it, each file equal to
    // the one mcopy was given; the file data after it is not read as entries.
    std::map<std::string, std::string> expected;
    for (const std::string& name : fls) expected[name] = v.originals[name];
    EXPECT_EQ(Files(out / "Big"), expected);
}

TEST(CopyDeletedFolder, NothingReadableIsSaidPlainly)
{
    if (!HaveTools()) GTEST_SKIP() << "dosfstools, mtools or sleuthkit is not installed";
    struct Case {
        const char* name;
        const char* said;
    };
    for (const Case& c : {Case{"dots", "Big: the deleted folder's first cluster holds no folder entries any more, "
                                       "nothing in it copied"},
                          Case{"taken", "Big: the deleted folder's first cluster is in use again, nothing in it copied"}}) {
        SCOPED_TRACE(c.name);
        Volume v;
        ASSERT_TRUE(v.make(true, 3));
        const uint64_t sector = v.folderSector();
        const std::string q = ShellQuote(v.image);
        if (std::string(c.name) == "dots") {
            ASSERT_EQ(Sh("dd if=/dev/zero of=" + q + " bs=1 seek=" + std::to_string(sector * 512) +
                         " count=64 conv=notrunc status=none"),
                      0);
        } else {
            // Its cluster's FAT entry in both copies marked as a chain's end.
            const std::string stat = Out("fsstat " + q);
            auto number = [&](const std::string& key) {
                return std::stoull(stat.substr(stat.find(key) + key.size()));
            };
            const uint64_t cluster = sector - number("Cluster Area: ") + 2;
            for (const char* fat : {"* FAT 0: ", "* FAT 1: "})
                ASSERT_EQ(Sh("printf '\\xff\\xff' | dd of=" + q + " bs=1 seek=" +
                             std::to_string(number(fat) * 512 + 2 * cluster) + " conv=notrunc status=none"),
                          0);
        }
        const fs::path out = v.dir.path / "out";
        fs::create_directories(out);
        test::CliResult r = RunCli({"--floppy", v.image, "copy", "--deleted", "fd1/Root Directory/Big", out.string()});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
        EXPECT_TRUE(fs::is_directory(out / "Big"));
        EXPECT_TRUE(Files(out / "Big").empty());
    }
}

}  // namespace
}  // namespace quarnel
