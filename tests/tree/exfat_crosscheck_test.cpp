// An SD card image made by Debian's tools: sfdisk lays out one partition of
// type 0x07, mkfs.exfat formats it, and files are written through
// mount.exfat-fuse over a loop device: long names, a directory tree, two
// files grown in turn (so their clusters interleave) and a file removed
// with rm. What the tree and the directory pages show is compared with
// what the Sleuth Kit's fls and istat list; fsck.exfat judges the boot
// checksum and the undelete, icat reads the undeleted file back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pages/exfat_pages.h"
#include "pages/pages.h"
#include "support/run_cli.h"
#include "tools/program.h"
#include "tools/volume_map.h"
#include "tree/tree.h"
#include "tree_test_util.h"
#include "ui/memory_port.h"

using namespace quarnel;

namespace {

constexpr uint64_t kStart = 2048;  // the partition's first sector

struct Listed {
    bool directory = false;
    bool deleted = false;
    uint64_t size = 0;
    std::vector<uint32_t> clusters;  // from istat's sectors
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ExfatCrossCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!ToolsPresent({"sfdisk", "mkfs.exfat", "mount.exfat-fuse", "fsck.exfat", "fls", "istat", "icat",
                           "losetup", "truncate"})) {
            skip = "exfatprogs, exfat-fuse, sleuthkit or util-linux missing";
            return;
        }
        if (::geteuid() != 0 || !std::filesystem::exists("/dev/fuse") || !std::filesystem::exists("/dev/loop-control")) {
            skip = "loop devices or FUSE are not available here (needs root, /dev/loop-control and /dev/fuse)";
            return;
        }
        dir = new TempDir;
        image = dir->path + "/sd.img";
        const std::string d = dir->path;
        // Everything written is also kept beside the image, to compare with.
        const std::string script =
            "set -e; cd '" + d + "'; truncate -s 48M sd.img;"
            " printf 'label: dos\\nstart=2048, type=7\\n' | sfdisk -q sd.img;"
            " L=$(losetup -f --show -o " + std::to_string(kStart * 512) + " sd.img);"
            " trap 'umount m 2>/dev/null || true; losetup -d $L' EXIT;"
            " mkfs.exfat -L CARD $L >/dev/null; mkdir m; mount.exfat-fuse -o sync $L m >/dev/null 2>&1;"
            " mkdir -p m/DCIM/100CANON 'm/Level one/Level two/Level three';"
            " head -c 100000 /dev/urandom > m/DCIM/100CANON/IMG_0001.JPG;"
            " echo hello > m/hello.txt;"
            " echo deep > 'm/Level one/Level two/Level three/A file at the bottom of three levels.txt';"
            " echo long > 'm/Level one/" + std::string(200, 'n') + ".txt';"
            " echo gruesse > 'm/Gr\u00fc\u00dfe.txt';"
            " for i in $(seq 1 24); do head -c 4096 /dev/urandom >> m/grow_a.bin; sync;"
            "   head -c 4096 /dev/urandom >> m/grow_b.bin; sync; done;"
            " head -c 16384 /dev/urandom > x.bin; head -c 16384 /dev/urandom > y.bin;"
            " for i in 0 1 2 3; do dd if=x.bin bs=4096 skip=$i count=1 status=none >> m/grow_x.bin; sync;"
            "   dd if=y.bin bs=4096 skip=$i count=1 status=none >> m/grow_y.bin; sync; done;"
            // Removed last, so that nothing written after takes its clusters or entries.
            " head -c 20000 /dev/urandom > gone.bin; cp gone.bin m/gone.bin; sync; rm m/gone.bin; sync;"
            " rm m/grow_y.bin; sync";
        std::ofstream(d + "/make.sh") << script << "\n";
        CommandResult made = RunCommand("sh '" + d + "/make.sh'", true);
        if (made.status != 0) {
            skip = "the exFAT image could not be made through a loop device and FUSE: " + made.output;
            return;
        }
        // fls -r -p: every name with its path; istat: size and sectors.
        std::istringstream in(RunCommand("fls -r -p -o " + std::to_string(kStart) + " '" + image + "'").output);
        std::regex line(R"(^(.)/. (\* )?(\d+):\t(.*)$)");
        std::string l;
        while (std::getline(in, l)) {
            std::smatch m;
            if (!std::regex_match(l, m, line)) continue;
            const std::string name = m[4];
            if (m[1] == "v" || name[0] == '$' || name.find("(Volume Label Entry)") != std::string::npos) continue;
            Listed e;
            e.directory = m[1] == "d";
            e.deleted = m[2].matched;
            const std::string stat =
                RunCommand("istat -o " + std::to_string(kStart) + " '" + image + "' " + std::string(m[3])).output;
            std::smatch s;
            if (std::regex_search(stat, s, std::regex(R"(Size: (\d+))"))) e.size = std::stoull(s[1]);
            const std::size_t at = stat.find("Sectors:");
            if (at != std::string::npos) {
                std::istringstream sectors(stat.substr(at + 8));
                uint64_t sector;
                while (sectors >> sector) {
                    if (sector < heapOffset()) continue;  // istat pads a short last run with 0s
                    // The heap starts at mkfs.exfat's offset, clusters of 8 sectors (4 KiB) here.
                    const uint32_t c = static_cast<uint32_t>((sector - heapOffset()) / 8 + 2);
                    if (e.clusters.empty() || e.clusters.back() != c) e.clusters.push_back(c);
                }
            }
            listed[name] = e;
        }
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    // mkfs.exfat's layout of a 47 MiB volume: FAT at 2048, heap at 4096.
    static uint64_t heapOffset() { return 4096; }

    void SetUp() override
    {
        if (!skip.empty()) GTEST_SKIP() << skip;
    }

public:
    // A program over a copy of the image.
    struct Rig {
        ui::MemoryPort port;
        std::unique_ptr<Program> program;
        ui::TreeItem volume = ui::kNoTreeItem;
        explicit Rig(const std::string& path)
        {
            DriveTable table;
            DriveConfig c;
            c.path = path;
            table.disks.push_back(c);
            program = std::make_unique<Program>(port.port(), table);
            InitialiseDiskAccess(program->disk);
            ui::TreeItem hd = port.tree.children(ui::kNoTreeItem).at(0);
            ExpandTreeItem(*program, hd);
            volume = ChildNamed(port.tree, hd, "exFAT Disk");
        }
        ui::TreeItem root()
        {
            ExpandTreeItem(*program, volume);
            return ChildNamed(port.tree, volume, "Root Directory");
        }
        std::string cell(uint32_t row, int column) { return CellText(*program, row, column); }
    };

protected:
    static inline std::string skip;
    static inline TempDir* dir = nullptr;
    static inline std::string image;
    static inline std::map<std::string, Listed> listed;  // by path, as fls -p writes it
};

// Walks the tree below item: every file and directory, its page row (in
// its parent's directory page) and, for a file, its cluster chain.
void walk(ExfatCrossCheck::Rig& rig, ui::TreeItem item, const std::string& prefix, std::map<std::string, Listed>* out)
{
    ExpandTreeItem(*rig.program, item);
    const DiskItem parent = *rig.port.tree.itemData(item);
    SelectionChanged(*rig.program, &parent);
    ASSERT_EQ(rig.program->pages.PageMode, PageExfatDirectory);
    std::map<std::string, Listed> rows;
    for (uint32_t r = 0; r < rig.program->pages.ExfatRows.size(); ++r) {
        const std::string name = DiskTextToUtf8(rig.cell(r, kExfatName));
        const std::string attributes = rig.cell(r, kExfatAttributes);
        if (rig.cell(r, kExfatSetChecksum).empty()) continue;  // bitmap, up-case table, label
        Listed e;
        e.directory = attributes.substr(0, attributes.find('-')).find('D') != std::string::npos;
        e.deleted = attributes.find("-Deleted") != std::string::npos;
        e.size = std::stoull(rig.cell(r, kExfatSize));
        e.clusters.push_back(static_cast<uint32_t>(std::stoul(rig.cell(r, kExfatFirstCluster), nullptr, 16)));
        EXPECT_EQ(rig.cell(r, kExfatSetChecksum), "matches") << name;
        EXPECT_EQ(rig.cell(r, kExfatNameHash), "matches") << name;
        rows[prefix + name] = e;
    }
    for (ui::TreeItem c : rig.port.tree.children(item)) {
        const DiskItem d = *rig.port.tree.itemData(c);
        const std::string path = prefix + DiskTextToUtf8(rig.port.tree.text(c));
        auto row = rows.find(path);
        ASSERT_NE(row, rows.end()) << path;
        Listed e = row->second;
        EXPECT_EQ(e.directory, d.kind == ExfatDirectory) << path;
        if (!e.directory) {
            // The file's cluster page walks its whole chain (or run).
            SelectionChanged(*rig.program, &d);
            if (e.size > 0) {
                ASSERT_EQ(rig.program->pages.PageMode, PageCluster) << path;
                e.clusters = rig.program->pages.ClusterChain;
            } else {
                e.clusters.clear();
            }
        } else {
            e.clusters.resize(1);
        }
        (*out)[path] = e;
        if (e.directory) walk(rig, c, path + "/", out);
    }
    for (const auto& [path, e] : rows)
        if (e.deleted) (*out)[path] = e;
}

}  // namespace

TEST_F(ExfatCrossCheck, EveryNameSizeAndClusterAsFlsAndIstatListThem)
{
    Rig rig(image);
    ASSERT_GE(listed.size(), 12u);
    std::map<std::string, Listed> shown;
    walk(rig, rig.root(), "", &shown);
    ASSERT_EQ(shown.size(), listed.size());
    for (const auto& [path, want] : listed) {
        SCOPED_TRACE(path);
        auto got = shown.find(path);
        ASSERT_NE(got, shown.end());
        EXPECT_EQ(got->second.directory, want.directory);
        EXPECT_EQ(got->second.deleted, want.deleted);
        EXPECT_EQ(got->second.size, want.size);
        if (want.directory || want.deleted) {
            // istat lists a directory's clusters and a deleted file's former
            // ones; the page shows the first of them.
            ASSERT_FALSE(want.clusters.empty());
            EXPECT_EQ(got->second.clusters.at(0), want.clusters[0]);
        } else {
            EXPECT_EQ(got->second.clusters, want.clusters);
        }
    }
    // The two files grown in turn really are fragmented.
    const std::vector<uint32_t>& a = listed["grow_a.bin"].clusters;
    ASSERT_EQ(a.size(), 24u);
    EXPECT_NE(a.back() - a.front(), 23u);
    EXPECT_TRUE(listed["gone.bin"].deleted);
    EXPECT_TRUE(rig.port.messages.texts().empty());
}

TEST_F(ExfatCrossCheck, BootChecksumMatchesWhereFsckAcceptsItAndNotWhereItRefuses)
{
    const std::string volume = dir->path + "/vol.img";
    ASSERT_EQ(RunCommand("dd if='" + image + "' of='" + volume + "' bs=512 skip=2048 status=none").status, 0);
    ASSERT_EQ(RunCommand("fsck.exfat -n '" + volume + "'").status, 0);
    {
        Rig rig(image);
        ExpandTreeItem(*rig.program, rig.volume);
        const DiskItem region = *rig.port.tree.itemData(ChildNamed(rig.port.tree, rig.volume, "Boot Region"));
        SelectionChanged(*rig.program, &region);
        auto value = [&](const std::string& field) {
            for (const auto& row : rig.port.list.rows)
                if (!row.cells.empty() && row.cells[0] == field) return row.cells.at(1);
            return std::string("?");
        };
        EXPECT_EQ(value("Boot Checksum"), "matches");
        EXPECT_EQ(value("Backup Boot Region"), "equal");
        EXPECT_EQ(value("Fields Shown"), "main region");
    }
    // One byte of the main region's boot code changed: fsck.exfat refuses
    // the checksum; the page says so and shows the backup region's fields,
    // and the tree is still walked through the backup.
    const std::string damaged = dir->path + "/damaged.img";
    std::filesystem::copy_file(image, damaged, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(RunCommand("printf '\\001' | dd of='" + damaged + "' bs=1 seek=" + std::to_string(kStart * 512 + 300) +
                         " conv=notrunc status=none").status, 0);
    ASSERT_EQ(RunCommand("dd if='" + damaged + "' of='" + volume + "' bs=512 skip=2048 status=none").status, 0);
    EXPECT_NE(RunCommand("fsck.exfat -n '" + volume + "'").status, 0);
    Rig rig(damaged);
    ExpandTreeItem(*rig.program, rig.volume);
    const DiskItem region = *rig.port.tree.itemData(ChildNamed(rig.port.tree, rig.volume, "Boot Region"));
    SelectionChanged(*rig.program, &region);
    bool said = false, backup = false;
    for (const auto& row : rig.port.list.rows) {
        const auto& r = row.cells;
        if (r.size() > 1 && r[0] == "Boot Checksum") said = r[1] == "does not match";
        if (r.size() > 1 && r[0] == "Fields Shown") backup = r[1] == "backup region";
    }
    EXPECT_TRUE(said);
    EXPECT_TRUE(backup);
    std::map<std::string, Listed> shown;
    walk(rig, rig.root(), "", &shown);
    EXPECT_EQ(shown.size(), listed.size());
}

TEST_F(ExfatCrossCheck, UndeleteLeavesFsckCleanAndIcatReadsTheFileBack)
{
    const std::string copy = dir->path + "/undelete.img";
    std::filesystem::copy_file(image, copy, std::filesystem::copy_options::overwrite_existing);
    // The deleted file's row on the root directory page.
    int row = -1;
    {
        Rig rig(copy);
        const DiskItem root = *rig.port.tree.itemData(rig.root());
        SelectionChanged(*rig.program, &root);
        for (uint32_t r = 0; r < rig.program->pages.ExfatRows.size(); ++r)
            if (rig.cell(r, kExfatName) == "gone.bin") row = static_cast<int>(r);
    }
    ASSERT_GE(row, 0);
    test::CliResult r = test::RunCli({"--disk", copy, "--yes", "undelete", "hd1/exFAT Disk/Root Directory",
                                      std::to_string(row)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Undelete \"gone.bin\"?"), std::string::npos) << r.err;

    const std::string volume = dir->path + "/vol.img";
    ASSERT_EQ(RunCommand("dd if='" + copy + "' of='" + volume + "' bs=512 skip=2048 status=none").status, 0);
    CommandResult fsck = RunCommand("fsck.exfat -n '" + volume + "'", true);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_NE(fsck.output.find("clean"), std::string::npos) << fsck.output;

    std::smatch m;
    const std::string fls = RunCommand("fls -o 2048 '" + copy + "'").output;
    ASSERT_TRUE(std::regex_search(fls, m, std::regex(R"(r/r (\d+):\tgone\.bin)"))) << fls;
    const std::string back = RunCommand("icat -o 2048 '" + copy + "' " + std::string(m[1])).output;
    EXPECT_EQ(back.size(), 20000u);
    EXPECT_TRUE(back == readFile(dir->path + "/gone.bin"));

    // A second undelete finds nothing deleted in that row.
    test::CliResult again = test::RunCli({"--disk", copy, "--yes", "undelete", "hd1/exFAT Disk/Root Directory",
                                          std::to_string(row)});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("is not deleted"), std::string::npos) << again.err;
}

// A chained file (its clusters interleaved with another's) that was removed:
// the contiguous rule gives back its first cluster alone, since the next one
// belongs to the other file; the question says so, the file is cut to that
// cluster, chained in the FAT, and fsck.exfat finds the volume clean.
TEST_F(ExfatCrossCheck, UndeleteOfAnInterleavedFileGivesBackWhatIsFreeAndSaysSo)
{
    const std::string copy = dir->path + "/undelete-chained.img";
    std::filesystem::copy_file(image, copy, std::filesystem::copy_options::overwrite_existing);
    int row = -1;
    {
        Rig rig(copy);
        const DiskItem root = *rig.port.tree.itemData(rig.root());
        SelectionChanged(*rig.program, &root);
        for (uint32_t r = 0; r < rig.program->pages.ExfatRows.size(); ++r)
            if (rig.cell(r, kExfatName) == "grow_y.bin") row = static_cast<int>(r);
        ASSERT_GE(row, 0);
        EXPECT_EQ(rig.cell(row, kExfatNoFatChain), "No");
        EXPECT_EQ(rig.cell(row, kExfatAttributes), "A-Deleted");
    }
    test::CliResult r = test::RunCli({"--disk", copy, "--yes", "undelete", "hd1/exFAT Disk/Root Directory",
                                      std::to_string(row)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Only 1 of its 4 clusters are free: the file is cut to 4096 bytes."), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("chained in the FAT"), std::string::npos) << r.err;

    const std::string volume = dir->path + "/vol.img";
    ASSERT_EQ(RunCommand("dd if='" + copy + "' of='" + volume + "' bs=512 skip=2048 status=none").status, 0);
    CommandResult fsck = RunCommand("fsck.exfat -n '" + volume + "'", true);
    EXPECT_EQ(fsck.status, 0) << fsck.output;

    std::smatch m;
    const std::string fls = RunCommand("fls -o 2048 '" + copy + "'").output;
    ASSERT_TRUE(std::regex_search(fls, m, std::regex(R"(r/r (\d+):\tgrow_y\.bin)"))) << fls;
    const std::string back = RunCommand("icat -o 2048 '" + copy + "' " + std::string(m[1])).output;
    EXPECT_EQ(back.size(), 4096u);
    EXPECT_TRUE(back == readFile(dir->path + "/y.bin").substr(0, 4096));
}

// The card's cluster map: the free clusters dump.exfat counts, every cluster
// of the volume in one of the three counts, the first cluster of each
// removed file free again, the chains istat lists (a file grown in turn with
// another, in pieces through the FAT; one written at once, a run), and on
// the layout bar a partition of kind exFAT, labelled as the tree labels it.
TEST_F(ExfatCrossCheck, ClusterMapCountsAsDumpExfatAndFollowsTheChainsIstatLists)
{
    if (!ToolsPresent({"dump.exfat"})) GTEST_SKIP() << "dump.exfat (exfatprogs) missing";
    const std::string volume = dir->path + "/map-vol.img";
    ASSERT_EQ(RunCommand("dd if='" + image + "' of='" + volume + "' bs=512 skip=2048 status=none").status, 0);
    const CommandResult dump = RunCommand("dump.exfat '" + volume + "'", true);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dump.output, m, std::regex(R"(Free Clusters:\s+(\d+))"))) << dump.output;
    const uint64_t dumpFree = std::stoull(m[1]);

    Rig rig(image);
    auto inputOf = [&](const std::vector<std::string>& path) {
        ui::TreeItem item = rig.root();
        for (const std::string& name : path) {
            ExpandTreeItem(*rig.program, item);
            item = ChildNamed(rig.port.tree, item, name);
        }
        return volume_map::ReadVolumeInput(*rig.program, *rig.port.tree.itemData(item));
    };
    const Result<volume_map::VolumeInput> input =
        volume_map::ReadVolumeInput(*rig.program, *rig.port.tree.itemData(rig.volume));
    ASSERT_TRUE(input);
    EXPECT_TRUE(input->chain.empty());
    volume_map::ClusterMap map;
    ASSERT_TRUE(volume_map::BuildClusterMap(*input, input->lastCluster, map));
    ASSERT_EQ(map.clustersPerCell, 1u);
    EXPECT_EQ(map.totals.free, dumpFree);
    EXPECT_EQ(map.totals.bad, 0u);
    EXPECT_EQ(map.totals.free + map.totals.used, uint64_t(input->lastCluster) - 1);
    for (const char* gone : {"gone.bin", "grow_y.bin"}) {
        ASSERT_FALSE(listed[gone].clusters.empty()) << gone;
        const int cell = volume_map::CellOf(map, listed[gone].clusters[0]);
        ASSERT_GE(cell, 0) << gone;
        EXPECT_EQ(map.cells[static_cast<std::size_t>(cell)].free, 1u) << gone;
    }

    const Result<volume_map::VolumeInput> grown = inputOf({"grow_a.bin"});
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->chain, listed["grow_a.bin"].clusters);
    const Result<volume_map::VolumeInput> photo = inputOf({"DCIM", "100CANON", "IMG_0001.JPG"});
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->chain, listed["DCIM/100CANON/IMG_0001.JPG"].clusters);
    ASSERT_TRUE(volume_map::BuildClusterMap(*grown, grown->lastCluster, map));
    EXPECT_GT(map.chainRuns.size(), 1u);
    for (uint32_t c : listed["grow_a.bin"].clusters) {
        const volume_map::Cell& cell = map.cells.at(c - 2);
        EXPECT_TRUE(cell.chain && cell.used == 1) << c;
    }

    const DiskItem disk = *rig.port.tree.itemData(rig.port.tree.children(ui::kNoTreeItem).at(0));
    const Result<std::vector<volume_map::Segment>> segments = volume_map::ReadDiskSegments(*rig.program, disk);
    ASSERT_TRUE(segments);
    auto card = std::find_if(segments->begin(), segments->end(),
                             [](const volume_map::Segment& s) { return s.first == kStart; });
    ASSERT_NE(card, segments->end());
    EXPECT_EQ(card->kind, volume_map::SegmentKind::Exfat);
    EXPECT_EQ(card->label, "exFAT Disk");
    EXPECT_EQ(card->type, 0x07);
    EXPECT_TRUE(rig.port.messages.texts().empty());
}
