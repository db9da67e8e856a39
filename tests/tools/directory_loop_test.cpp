// Directory loops: a folder at depth d holds an entry back to its parent
// (UP), one to itself (SELF) and one to the root (TOP), and its ".." names
// itself. Search Files, Copy and the tree's expansions must end, list each
// folder once, and list the looping entries as entries without going into
// them; Scan Disks reports them as directory loops. On FAT12 (a floppy),
// FAT16 and FAT32 (hard disks) and exFAT (mkfs.exfat, the entries written
// here).
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "../tree/tree_test_util.h"
#include "format/bytes.h"
#include "format/directory.h"
#include "format/exfat.h"
#include "imaging/imaging.h"
#include "support/image_drives.h"
#include "support/run_cli.h"
#include "tools/copy_out.h"
#include "tools/find_files.h"
#include "tree/tree.h"
#include "ui/memory_port.h"
#include "volume/directory_loop_guard.h"

namespace quarnel {
namespace {

using imaging::Bytes;
using imaging::FatFormat;
using imaging::FatVolume;
namespace dir = format::dir;

Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const Bytes& b)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

enum class Kind { Fat12, Fat16, Fat32, Exfat };
const char* KindName(Kind k)
{
    switch (k) {
    case Kind::Fat12: return "FAT12";
    case Kind::Fat16: return "FAT16";
    case Kind::Fat32: return "FAT32";
    default: return "exFAT";
    }
}

// What the walks must give on a loop image of depth d: the paths below the
// root, folders L1/L2/... each with a file Fi.TXT, the deepest holding UP,
// SELF and TOP.
std::vector<std::string> ExpectedPaths(int depth)
{
    std::vector<std::string> paths;
    std::string at;
    for (int i = 1; i <= depth; ++i) {
        at += (i > 1 ? "/" : "") + std::string("L") + std::to_string(i);
        paths.push_back(at);
        paths.push_back(at + "/F" + std::to_string(i) + ".TXT");
    }
    for (const char* loop : {"UP", "SELF", "TOP"}) paths.push_back(at + "/" + loop);
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string FolderPath(int depth)
{
    std::string at;
    for (int i = 1; i <= depth; ++i) at += (i > 1 ? "/" : "") + std::string("L") + std::to_string(i);
    return at;
}

void PointEntry(FatVolume& v, uint64_t entryAt, uint32_t cluster)
{
    v.poke(entryAt + dir::kClusterLow.offset, {uint8_t(cluster), uint8_t(cluster >> 8)});
    v.poke(entryAt + dir::kClusterHigh.offset, {uint8_t(cluster >> 16), uint8_t(cluster >> 24)});
}

FatVolume FatLoopVolume(const FatFormat& format, int depth)
{
    FatVolume v(format);
    const std::string deepest = FolderPath(depth);
    std::string at;
    for (int i = 1; i <= depth; ++i) {
        at += (i > 1 ? "/" : "") + std::string("L") + std::to_string(i);
        v.mkdir(at).file(at + "/F" + std::to_string(i) + ".TXT", "file " + std::to_string(i) + "\r\n");
    }
    const bool fat32 = v.fatKind() == kFat32;
    const uint32_t root = fat32 ? format.rootCluster : 0;  // what ".." names for the root
    const uint32_t self = v.firstCluster(deepest);
    const uint32_t parent = depth == 1 ? root : v.firstCluster(FolderPath(depth - 1));
    const std::pair<const char*, uint32_t> loops[] = {{"UP", parent}, {"SELF", self}, {"TOP", root}};
    for (const auto& [name, target] : loops) {
        const std::string path = deepest + "/" + name;
        v.mkdir(path);
        for (uint32_t c : v.clusters(path)) v.setFatEntry(c, 0);  // its own cluster is not used
        PointEntry(v, v.entryOffset(path), target);
    }
    // The ".." of the deepest folder names the folder itself.
    PointEntry(v, uint64_t(v.clusterSector(self)) * 512 + dir::kEntrySize, self);
    return v;
}

Bytes OnHardDisk(const FatVolume& v, uint8_t type, uint32_t cylinders)
{
    imaging::DiskBuilder disk(uint64_t(cylinders + 1) * imaging::DiskBuilder::kCylinder255x63);
    disk.primary(type, 63, v.format().totalSectors, v);
    return disk.bytes();
}

// exFAT: a volume made by mkfs.exfat, its folders written here as entry
// sets of one contiguous cluster each (NoFatChain), taken from the end of
// the cluster heap and marked in the allocation bitmap.
class ExfatWriter {
public:
    explicit ExfatWriter(Bytes& b) : b_(b)
    {
        heap_ = format::Le32(b_, format::exfat::kClusterHeapOffset.offset);
        count_ = format::Le32(b_, format::exfat::kClusterCount.offset);
        root = format::Le32(b_, format::exfat::kRootCluster.offset);
        perCluster_ = 1u << b_[format::exfat::kSectorsPerClusterShift.offset];
        next_ = count_ + 1;
        // The bitmap's entry in the root.
        for (uint64_t e = at(root); e < at(root) + clusterBytes(); e += 32)
            if (b_[e] == format::exfat::kBitmapEntry) bitmap_ = format::Le32(b_, e + 20);
    }
    uint64_t clusterBytes() const { return uint64_t(perCluster_) * 512; }
    uint64_t at(uint32_t cluster) const { return (heap_ + uint64_t(cluster - 2) * perCluster_) * 512; }
    // A new empty folder's cluster.
    uint32_t newCluster()
    {
        const uint32_t c = next_--;
        std::fill_n(b_.begin() + static_cast<long>(at(c)), clusterBytes(), 0);
        b_[at(bitmap_) + (c - 2) / 8] |= uint8_t(1u << ((c - 2) % 8));
        return c;
    }
    // Appends a set to the directory at cluster `in`: a folder whose data is
    // the cluster `target`, or a file of `text`.
    void add(uint32_t in, const std::string& name, uint32_t target, bool folder, const std::string& text = "")
    {
        uint64_t e = at(in);
        while (b_[e] != 0) e += 32;
        uint8_t set[96] = {};
        auto put = [&](std::size_t offset, std::size_t width, uint64_t value) {
            format::PutLe(format::MutableBytes(set, sizeof set), offset, width, value);
        };
        set[0] = format::exfat::kFileEntry;
        set[1] = 2;
        put(format::exfat::kFileAttributes.offset, 2, folder ? format::exfat::kDirectory : format::exfat::kArchive);
        uint8_t* stream = set + 32;
        stream[0] = format::exfat::kStreamEntry;
        stream[1] = format::exfat::kAllocationPossible | format::exfat::kNoFatChain;
        stream[3] = static_cast<uint8_t>(name.size());
        std::vector<uint16_t> units(name.begin(), name.end());
        put(32 + format::exfat::kNameHash.offset, 2, format::ExfatNameHash(units, format::ExfatUpcase()));
        const uint64_t length = folder ? clusterBytes() : text.size();
        put(32 + format::exfat::kValidDataLength.offset, 8, length);
        put(32 + format::exfat::kFirstClusterField.offset, 4, target);
        put(32 + format::exfat::kDataLength.offset, 8, length);
        uint8_t* nameEntry = set + 64;
        nameEntry[0] = format::exfat::kNameEntry;
        for (std::size_t k = 0; k < name.size() && k < 15; ++k) nameEntry[2 + 2 * k] = uint8_t(name[k]);
        put(format::exfat::kSetChecksum.offset, 2, format::ExfatSetChecksum(format::Bytes(set, sizeof set)));
        std::copy(set, set + sizeof set, b_.begin() + static_cast<long>(e));
        if (!folder) std::copy(text.begin(), text.end(), b_.begin() + static_cast<long>(at(target)));
    }
    uint32_t root = 0;

private:
    Bytes& b_;
    uint32_t heap_ = 0, count_ = 0, perCluster_ = 1, next_ = 0, bitmap_ = 2;
};

// An exFAT card (no partition table) with the loop at depth d; empty when
// mkfs.exfat is missing.
Bytes ExfatLoopCard(int depth)
{
    static std::map<int, Bytes> made;
    if (made.count(depth)) return made[depth];
    TempDir dirOf;
    const std::string image = dirOf.path + "/card.img";
    if (!ToolsPresent({"mkfs.exfat", "truncate"}) ||
        RunCommand("truncate -s 8M '" + image + "' && mkfs.exfat -c 4096 '" + image + "' >/dev/null 2>&1").status != 0)
        return {};
    Bytes b = ReadAll(image);
    ExfatWriter w(b);
    uint32_t parent = w.root, folder = w.root;
    for (int i = 1; i <= depth; ++i) {
        parent = folder;
        folder = w.newCluster();
        w.add(parent, "L" + std::to_string(i), folder, true);
        const uint32_t data = w.newCluster();
        w.add(folder, "F" + std::to_string(i) + ".TXT", data, false, "file " + std::to_string(i) + "\r\n");
    }
    w.add(folder, "UP", parent, true);
    w.add(folder, "SELF", folder, true);
    w.add(folder, "TOP", w.root, true);
    return made[depth] = b;
}

struct LoopImage {
    Bytes bytes;
    bool floppy = false;
};

LoopImage MakeLoopImage(Kind kind, int depth)
{
    switch (kind) {
    case Kind::Fat12: return {FatLoopVolume(FatFormat::Floppy1440(), depth).bytes(), true};
    case Kind::Fat16: {
        imaging::DiskBuilder sizing(1);
        return {OnHardDisk(FatLoopVolume(FatFormat::Fat16(sizing.cylinders(2) - 63), depth), 0x06, 2), false};
    }
    case Kind::Fat32: {
        imaging::DiskBuilder sizing(1);
        return {OnHardDisk(FatLoopVolume(FatFormat::Fat32(sizing.cylinders(5) - 63), depth), 0x0C, 5), false};
    }
    default: return {ExfatLoopCard(depth), false};
    }
}

// One program over the image as a floppy or a hard disk.
struct Rig {
    explicit Rig(const LoopImage& image)
    {
        DriveTable table;
        DriveConfig drive = testkit::ImageDrive(imaging::SectorImage::fromBytes(image.bytes), image.floppy);
        drive.heads = image.floppy ? 2 : 255;
        drive.sectorsPerTrack = image.floppy ? 18 : 63;
        (image.floppy ? table.floppies : table.disks).push_back(drive);
        program = std::make_unique<Program>(port.port(), table);
        InitialiseDiskAccess(program->disk);
    }
    ~Rig() { CloseDiskAccess(program->disk); }
    ui::MemoryPort port;
    std::unique_ptr<Program> program;
};

// The walks are stopped far past what a loop image holds: the loop shows as
// a count, not as a test that never ends.
constexpr std::size_t kFar = 2000;

std::string LoopName(const ::testing::TestParamInfo<std::tuple<Kind, int>>& info)
{
    return std::string(KindName(std::get<0>(info.param))) + "_depth" + std::to_string(std::get<1>(info.param));
}

class DirectoryLoop : public ::testing::TestWithParam<std::tuple<Kind, int>> {
protected:
    void SetUp() override
    {
        image = MakeLoopImage(std::get<0>(GetParam()), std::get<1>(GetParam()));
        if (image.bytes.empty()) GTEST_SKIP() << "mkfs.exfat is missing";
    }
    int depth() const { return std::get<1>(GetParam()); }
    LoopImage image;
};

INSTANTIATE_TEST_SUITE_P(Walks, DirectoryLoop,
                         ::testing::Combine(::testing::Values(Kind::Fat12, Kind::Fat16, Kind::Fat32, Kind::Exfat),
                                            ::testing::Values(1, 3, 7)),
                         LoopName);

TEST_P(DirectoryLoop, FindListsEachFolderOnceAndEnds)
{
    Rig rig(image);
    std::atomic<bool> stop{false};
    std::vector<std::string> paths;
    FindRequest request;
    request.pattern = "*";
    request.stop = &stop;
    request.found = [&](const FoundFile& hit) {
        paths.push_back(hit.path);
        if (paths.size() >= kFar) stop = true;
    };
    FindFiles(*rig.program, request);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, ExpectedPaths(depth()));
    EXPECT_TRUE(rig.port.messages.texts().empty()) << rig.port.messages.texts().front();
}

TEST_P(DirectoryLoop, FindWithDeletedEntriesEnds)
{
    // Deleted folders are read from the free clusters after their first: the
    // walk must end there too, listing the live tree as it is.
    Rig rig(image);
    std::atomic<bool> stop{false};
    std::size_t hits = 0;
    FindRequest request;
    request.pattern = "*";
    request.deleted = true;
    request.stop = &stop;
    request.found = [&](const FoundFile&) {
        if (++hits >= kFar) stop = true;
    };
    FindFiles(*rig.program, request);
    EXPECT_EQ(hits, ExpectedPaths(depth()).size());
}

TEST_P(DirectoryLoop, CopyCopiesEachFolderOnce)
{
    Rig rig(image);
    // The volume's root directory item, as the tree shows it.
    ui::TreeItem root = ui::kNoTreeItem;
    const std::vector<ui::TreeItem> drives = rig.port.tree.children(ui::kNoTreeItem);
    std::deque<ui::TreeItem> queue(drives.begin(), drives.end());
    while (!queue.empty() && root == ui::kNoTreeItem) {
        const ui::TreeItem item = queue.front();
        queue.pop_front();
        if (rig.port.tree.text(item) == "Root Directory") {
            root = item;
            break;
        }
        ExpandTreeItem(*rig.program, item);
        for (ui::TreeItem c : rig.port.tree.children(item)) queue.push_back(c);
    }
    ASSERT_NE(root, ui::kNoTreeItem);
    std::vector<CopyChoice> choices;
    ASSERT_TRUE(TreeCopyChoices(*rig.program, root, &choices));
    TempDir out;
    CopyOutcome outcome;
    EXPECT_FALSE(CopyOut(*rig.program, choices, out.path, {}, &outcome));
    std::vector<std::string> copied;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out.path))
        copied.push_back(std::filesystem::relative(e.path(), out.path).string());
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, ExpectedPaths(depth()));
    EXPECT_EQ(outcome.files, uint64_t(depth()));
    EXPECT_EQ(outcome.directories, uint64_t(depth()) + 3);
    // The entries that lead back into a folder copied already are listed as
    // not walked (on FAT12/16 the root has no cluster: TOP, and UP at depth
    // 1, name cluster 0 and are empty folders).
    const std::string deepest = FolderPath(depth());
    std::set<std::string> expected = {deepest + "/SELF: a directory that contains itself, not walked again"};
    const bool fixedRoot = std::get<0>(GetParam()) == Kind::Fat12 || std::get<0>(GetParam()) == Kind::Fat16;
    if (!fixedRoot) expected.insert(deepest + "/TOP: a directory that contains itself, not walked again");
    if (!fixedRoot || depth() > 1) expected.insert(deepest + "/UP: a directory that contains itself, not walked again");
    EXPECT_EQ(std::set<std::string>(outcome.problems.begin(), outcome.problems.end()), expected);
}

TEST_P(DirectoryLoop, TreeExpansionsEndAndShowEachFolderOnce)
{
    // Everything with an expand button is expanded, 20 levels deep, as
    // `quarnel-cli tree --depth 20` does.
    Rig rig(image);
    std::map<std::string, int> shown;
    std::size_t items = 0;
    std::function<void(ui::TreeItem, int)> below = [&](ui::TreeItem item, int level) {
        if (level > 20 || items > kFar) return;
        if (item != ui::kNoTreeItem && rig.port.tree.node(item).expandButton) ExpandTreeItem(*rig.program, item);
        const std::vector<ui::TreeItem> children = rig.port.tree.children(item);
        for (ui::TreeItem c : children) {
            ++items;
            ++shown[rig.port.tree.text(c)];
            below(c, level + 1);
        }
    };
    below(ui::kNoTreeItem, 0);
    ASSERT_LE(items, kFar);
    for (int i = 1; i <= depth(); ++i) {
        const std::string file = std::get<0>(GetParam()) == Kind::Exfat ? "F" + std::to_string(i) + ".TXT"
                                                                         : "F" + std::to_string(i) + "      .TXT";
        EXPECT_EQ(shown[file], 1) << file;
    }
    // The looping entries stay as items, without children.
    for (const char* loop : {"UP", "SELF", "TOP"}) {
        const std::string label = std::get<0>(GetParam()) == Kind::Exfat ? loop : (std::string(loop) + "        ").substr(0, 8) + ".   ";
        EXPECT_EQ(shown[label], 1) << label;
    }
}

TEST_P(DirectoryLoop, ScanReportsTheLoops)
{
    TempDir d;
    const std::string file = d.path + "/loop.img";
    WriteAll(file, image.bytes);
    const Kind kind = std::get<0>(GetParam());
    const std::string volume = kind == Kind::Exfat ? "hd1/exFAT Disk" : kind == Kind::Fat12 ? "fd1" : "hd1/#1";
    test::CliResult scan = test::RunCli({image.floppy ? "--floppy" : "--disk", file, "scan", volume});
    const std::string deepest = "/" + FolderPath(depth());
    EXPECT_NE(scan.out.find("directory-loop\t"), std::string::npos) << scan.out << scan.err;
    EXPECT_NE(scan.out.find(deepest + "/SELF"), std::string::npos) << scan.out;
}

// Through quarnel-cli, as the fault was met: find and tree end with the
// listing bounded.
TEST(DirectoryLoopCli, FindAndTreeEndOnTheLoopImage)
{
    for (Kind kind : {Kind::Fat16, Kind::Fat32}) {
        SCOPED_TRACE(KindName(kind));
        TempDir d;
        const std::string file = d.path + "/loop.img";
        WriteAll(file, MakeLoopImage(kind, 3).bytes);
        const std::string cli = std::string(QUARNEL_BIN_DIR) + "/quarnel-cli --disk '" + file + "' ";
        CommandResult find = RunCommand("timeout 60 " + cli + "find hd1 '*' | head -c 100000");
        EXPECT_EQ(std::count(find.output.begin(), find.output.end(), '\n'), long(ExpectedPaths(3).size())) << find.output;
        CommandResult tree = RunCommand("timeout 60 " + cli + "tree hd1 --depth 20 | head -c 100000");
        // Hard Disk 1, the volume, FAT 1, FAT 2, Root Directory, Whole Disk.
        EXPECT_EQ(std::count(tree.output.begin(), tree.output.end(), '\n'), long(ExpectedPaths(3).size()) + 6) << tree.output;
    }
}

// find and copy over a loop seven folders deep hold no more memory than a
// walk of the folders once does: well under 50 MB (the unguarded walk grew
// past a gigabyte).
TEST(DirectoryLoopCli, FindAndCopyAtDepthSevenStayWithinFiftyMegabytes)
{
    for (Kind kind : {Kind::Fat16, Kind::Fat32}) {
        SCOPED_TRACE(KindName(kind));
        TempDir d;
        const std::string file = d.path + "/loop.img";
        WriteAll(file, MakeLoopImage(kind, 7).bytes);
        std::filesystem::create_directories(d.path + "/out");
        const test::CliPeak find = test::RunCliForPeak({"--disk", file, "find", "hd1", "*"});
        EXPECT_EQ(find.status, 0);
        EXPECT_LT(find.peakKb, 50 * 1024);
        const test::CliPeak copy =
            test::RunCliForPeak({"--disk", file, "copy", "hd1/#1/Root Directory", d.path + "/out"});
        EXPECT_LE(copy.status, 1);
        EXPECT_LT(copy.peakKb, 50 * 1024);
    }
}

TEST(DirectoryLoopGuardTest, ChainsAreCutAtTheFirstClusterWalked)
{
    DirectoryLoopGuard guard;
    std::vector<uint32_t> a{10, 11, 12};
    EXPECT_EQ(guard.enterChain(a), 3u);
    // A chain that runs into a folder walked before: its own clusters only.
    std::vector<uint32_t> b{20, 21, 11, 12};
    EXPECT_EQ(guard.enterChain(b), 2u);
    EXPECT_EQ(b, (std::vector<uint32_t>{20, 21}));
    // One that comes back to its own cluster.
    std::vector<uint32_t> c{30, 31, 30, 31};
    EXPECT_EQ(guard.enterChain(c), 2u);
    std::vector<uint32_t> again{10};
    EXPECT_EQ(guard.enterChain(again), 0u);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(guard.size(), 7u);
}

}  // namespace
}  // namespace quarnel
