// A disk made by Debian's own tools: sfdisk lays out a primary FAT16
// partition and an extended partition with two logical drives (FAT16 and
// FAT32), mkfs.fat formats each, mtools writes long names and nested
// directories. The tree must find each partition where sfdisk put it and
// list in every directory the names mtools wrote.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/program.h"
#include "tree/tree.h"
#include "tree_test_util.h"
#include "ui/memory_port.h"

using namespace quarnel;

namespace {

// Both numbers count 512-byte sectors, and start is measured from the beginning of the disk for
// logical drives too, so it can be compared with baseLba directly.
struct SfdiskPartition {
    uint64_t start, size;
    std::string type;
};

std::vector<SfdiskPartition> parseSfdiskDump(const std::string& dump)
{
    std::vector<SfdiskPartition> out;
    // The header lines of the dump have no start= field and fall through the search, so the result
    // holds just the partitions, in the dump's order.
    std::regex line(R"(start=\s*(\d+),\s*size=\s*(\d+),\s*type=([0-9a-fA-F]+))");
    std::istringstream in(dump);
    std::string l;
    while (std::getline(in, l)) {
        std::smatch m;
        if (std::regex_search(l, m, line)) out.push_back({std::stoull(m[1]), std::stoull(m[2]), m[3]});
    }
    return out;
}

// "README  .TXT" -> "README.TXT"; long names as they are.
std::string bareName(const std::string& text)
{
    // A short name is shown as eight padded characters, a dot and three more, 12 in all. A long
    // name of that same shape without blanks, such as "AUTOEXEC.BAT", comes out unchanged.
    if (text.size() != 12 || text[8] != '.') return text;
    std::string base = text.substr(0, 8), ext = text.substr(9);
    // For an all-blank part find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
    // part is erased. "DRIVE_E .   " thus becomes "DRIVE_E" without a dot.
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    return ext.empty() ? base : base + "." + ext;
}

class CrossCheck : public ::testing::TestWithParam<Backend> {
protected:
    static void SetUpTestSuite()
    {
        // Leaving dir null is how a missing tool is reported: the test checks it and skips.
        if (!ToolsPresent({"sfdisk", "mkfs.fat", "mmd", "mcopy", "mdir", "truncate"})) return;
        dir = new TempDir;
        image = dir->path + "/disk.img";
        std::string q = "'" + image + "'";
        auto run = [](const std::string& command) {
            auto r = RunCommand(command, true);
            // The lambda returns a value, so an ASSERT macro, which needs a void function, cannot
            // be used here; the failure is recorded and the setup goes on.
            if (r.status != 0) ADD_FAILURE() << command << "\n" << r.output;
            return r;
        };
        run("truncate -s 100M " + q);
        // The primary takes 40M, or 81920 sectors, from 2048 and ends at 83968, where the extended
        // partition takes the rest. The last two lines give no start, so sfdisk places the logical
        // drives inside it.
        run("printf 'label: dos\\nstart=2048, size=40M, type=6\\nstart=83968, type=5\\nsize=20M, type=6\\ntype=c\\n'"
            " | sfdisk -q " + q);
        partitions = parseSfdiskDump(run("sfdisk -d " + q).output);
        ASSERT_EQ(partitions.size(), 4u);
        // Indexed like partitions, with an empty slot for the extended one. One sector per cluster
        // gives the last volume, of roughly 75,000 sectors, the more than 65,524 clusters that
        // FAT32 needs; two sectors would halve the count.
        const char* formats[] = {"-F 16 -n PRIMARY", "", "-F 16 -n LOGICAL16", "-F 32 -s 1 -n LOGICAL32"};
        for (std::size_t i = 0; i < partitions.size(); ++i) {
            if (i == 1) continue;  // the extended partition
            const auto& p = partitions[i];
            std::string at = std::to_string(p.start);
            // The units differ: --offset and -h take sectors, while the volume's size is given in
            // blocks of 1024 bytes, hence half the sector count.
            run("mkfs.fat " + std::string(formats[i]) + " -g 255/63 -h " + at + " --offset " + at + " " + q + " " +
                std::to_string(p.size / 2) + " >/dev/null");
            // mtools wants the offset after @@ in bytes, so sector 2048 becomes 1048576.
            std::string m = "-i " + q + "@@" + std::to_string(p.start * 512);
            run("printf 'hello\\r\\n' > " + dir->path + "/small.txt");
            run("head -c 20000 /dev/urandom > " + dir->path + "/big.bin");
            run("mmd " + m + " '::/Level one' '::/Level one/Level two' ::/SHORTDIR");
            run("mcopy " + m + " " + dir->path + "/small.txt ::/NOTES.TXT");
            run("mcopy " + m + " " + dir->path + "/small.txt '::/A long file name.txt'");
            run("mcopy " + m + " " + dir->path + "/big.bin '::/Level one/A name spread over three slots.bin'");
            run("mcopy " + m + " " + dir->path + "/small.txt '::/Level one/Level two/deep file.txt'");
            // Each of these names needs two long-name slots and a short entry, 96 bytes, so 40 of
            // them fill 3840 bytes. On the volume with 512-byte clusters the directory spans
            // several clusters and its chain has to be followed.
            for (int k = 0; k < 40; ++k)
                run("mcopy " + m + " " + dir->path + "/small.txt '::/SHORTDIR/entry number " + std::to_string(k) +
                    ".txt'");
            // Written and removed again so that a deleted entry remains in the directory; mdir
            // leaves it out, and the tree has to as well.
            run("mcopy " + m + " " + dir->path + "/small.txt ::/SHORTDIR/GONE.TXT");
            run("mdel " + m + " ::/SHORTDIR/GONE.TXT");
            listings.push_back(run("mdir -/ -b " + m + " ::").output);
        }
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    static inline TempDir* dir = nullptr;
    static inline std::string image;
    static inline std::vector<SfdiskPartition> partitions;
    // Filled in partition order without the extended one, so index 1 is the first logical drive.
    // The volumes array in the test must keep this order.
    static inline std::vector<std::string> listings;  // mdir -/ -b of each volume
};

// Every file and directory below item, as mdir -b writes them ("::/a/b",
// directories with a trailing slash). Volume labels are left out (mdir
// does not list them).
void walk(Program& program, ui::MemoryTreePane& tree, ui::TreeItem item, const std::string& prefix,
          std::set<std::string>* out)
{
    // The children are filled in by expanding, so this has to come before they are read.
    ExpandTreeItem(program, item);
    for (ui::TreeItem c : tree.children(item)) {
        const DiskItem* d = tree.itemData(c);
        // Bit 0x08 marks the volume label that mkfs.fat -n writes into the root directory; bit
        // 0x10 below marks a directory.
        if (d->attributes & 0x08) continue;
        std::string path = prefix + bareName(tree.text(c));
        bool directory = d->attributes & 0x10;
        out->insert(directory ? path + "/" : path);
        if (directory) walk(program, tree, c, path + "/", out);
    }
}

}  // namespace

TEST_P(CrossCheck, PartitionsWhereSfdiskPutThemAndTheNamesMtoolsWrote)
{
    if (!dir) GTEST_SKIP() << "sfdisk, dosfstools or mtools missing";
    ASSERT_EQ(partitions.size(), 4u);
    ASSERT_EQ(listings.size(), 3u);
    DriveTable table;
    DriveConfig c;
    c.path = image;
    // The same geometry that mkfs.fat was given with -g.
    c.heads = 255;
    c.sectorsPerTrack = 63;
    table.disks.push_back(c);
    table.backend = GetParam();
    table.biosLibraryPath = std::string(QUARNEL_BIN_DIR) + "/libdodo32.so";
    ui::MemoryPort port;
    Program program(port.port(), table);
    InitialiseDiskAccess(program.disk);
    ASSERT_EQ(port.tree.children(ui::kNoTreeItem).size(), 1u);
    ui::TreeItem hd = port.tree.children(ui::kNoTreeItem)[0];

    ExpandTreeItem(program, hd);
    ASSERT_EQ(port.tree.childTexts(hd), (std::vector<std::string>{"16-Bit FAT Disk", "Extended DOS Partition", "Whole Disk"}));
    ui::TreeItem primary = port.tree.children(hd)[0], ext = port.tree.children(hd)[1];
    EXPECT_EQ(port.tree.itemData(primary)->baseLba, partitions[0].start);
    EXPECT_EQ(port.tree.itemData(ext)->baseLba, partitions[1].start);
    ExpandTreeItem(program, ext);
    ASSERT_EQ(port.tree.childTexts(ext), (std::vector<std::string>{"16-Bit FAT Disk", "Extended DOS Partition"}));
    // Each further logical drive hangs in an extended partition nested in the one before, so the
    // FAT32 drive is reached through this second child.
    ui::TreeItem logical16 = port.tree.children(ext)[0], link = port.tree.children(ext)[1];
    EXPECT_EQ(port.tree.itemData(logical16)->baseLba, partitions[2].start);
    ExpandTreeItem(program, link);
    ASSERT_EQ(port.tree.childTexts(link), (std::vector<std::string>{"32-Bit FAT Disk"}));
    ui::TreeItem logical32 = port.tree.children(link)[0];
    EXPECT_EQ(port.tree.itemData(logical32)->baseLba, partitions[3].start);

    ui::TreeItem volumes[] = {primary, logical16, logical32};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ExpandTreeItem(program, volumes[i]);
        auto texts = port.tree.childTexts(volumes[i]);
        ASSERT_EQ(texts.size(), 3u);
        ASSERT_EQ(texts[2], "Root Directory");
        std::set<std::string> names;
        // Child 2 is the root directory, after the two FATs. The prefix matches the way mdir
        // begins its paths.
        walk(program, port.tree, port.tree.children(volumes[i])[2], "::/", &names);
        std::set<std::string> expected;
        std::istringstream in(listings[std::size_t(i)]);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) expected.insert(line);
        EXPECT_EQ(names, expected);
        // Four names in the root, two in "Level one", one in "Level two" and 40 in SHORTDIR. The
        // fixed count keeps two equally short or empty sets from passing as equal.
        EXPECT_EQ(names.size(), 47u);
    }
    // Checked last, so it covers the reading of all three volumes.
    EXPECT_TRUE(port.messages.texts().empty());
}

// Both back-ends belong to one suite, so the disk is built once and read twice; the lambda makes
// the test names end in "device" or "bios".
INSTANTIATE_TEST_SUITE_P(Backends, CrossCheck, ::testing::Values(Backend::Device, Backend::Bios),
                         [](const auto& info) { return std::string(info.param == Backend::Bios ? "bios" : "device"); });
