// Damaged exFAT volumes: an image made by mkfs.exfat and written through
// mount.exfat-fuse, then damaged byte by byte at places this test finds by
// itself from the boot sector and the raw entries (a boot checksum that is
// wrong, a set checksum that is wrong, a FAT chain that loops, a bitmap
// that says every cluster is free, a name longer than its set). Every tree
// item is expanded and shown in the three display modes with every cell
// drawn and the dump pages stepped through, the volume is searched, and
// every deleted set is undeleted with every question answered Yes: nothing
// may crash, hang or change a sector outside the exFAT partition (a second
// partition after it holds a pattern that must stay).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../tree/tree_test_util.h"
#include "format/bytes.h"
#include "pages/exfat_pages.h"
#include "pages/pages.h"
#include "support/run_cli.h"
#include "tools/program.h"
#include "tools/undelete.h"
#include "tree/tree.h"
#include "ui/memory_port.h"

using namespace quarnel;

namespace {

// The fixture builds one healthy image per suite and keeps it in memory. Each test copies those
// bytes, lets one entry of kDamages alter the copy through Raw, writes the result to its own file
// and opens it in a Program whose user interface is a MemoryPort. The parameterized test walks the
// tree in process, then runs command line tools on the same file, and last compares the file with
// the damaged bytes sector by sector. The second test opens chosen damages again and checks the
// texts and rows they give. Damages have to be applied before the file is written, since the
// Program and the tools read only the file.
constexpr uint64_t kStart = 2048, kSectors = 32 * 2048;  // the exFAT partition: 32 MiB from 1 MiB

using Bytes = std::vector<uint8_t>;

Bytes readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The empty braces make the end-of-stream iterator, so the whole file is read. A file that
    // cannot be opened gives an empty vector, not an error.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const Bytes& b)
{
    // The temporary stream is flushed and closed at the end of this statement, so a reader opened
    // afterwards finds all the bytes.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The raw layout, read straight from the bytes as the exFAT format places them.
struct Raw {
    // A reference, not a copy: what a damage writes through Raw lands in the caller's buffer,
    // which must outlive this object.
    Bytes& b;
    // Sectors count from the start of the partition, the result from the start of the disk image:
    // at(0) is 2048 * 512 = 1,048,576 and at(12), the backup boot sector, is 1,054,720.
    uint64_t at(uint64_t sector) const { return (kStart + sector) * 512; }
    uint32_t u32(uint64_t offset) const { return format::Le32(b, offset); }
    uint32_t fatOffset() const { return u32(at(0) + 80); }
    uint32_t heap() const { return u32(at(0) + 88); }
    uint32_t root() const { return u32(at(0) + 96); }
    uint32_t perCluster() const { return 1u << b[at(0) + 109]; }
    // Cluster numbers start at 2, so cluster 2 is the first of the heap. With 8 sectors per
    // cluster, cluster 5 starts 24 sectors into it. The argument must be at least 2, or the
    // subtraction wraps around.
    uint64_t cluster(uint32_t c) const { return at(heap() + uint64_t(c - 2) * perCluster()); }
    uint64_t fatEntry(uint32_t c) const { return at(fatOffset()) + uint64_t(c) * 4; }
    // The byte offset of the file entry whose first name entry starts with `name` (ASCII), in the root.
    uint64_t fileEntry(const std::string& name) const
    {
        const uint64_t dir = cluster(root());
        // A set needs at least three 32-byte entries here (file, stream extension, first name),
        // hence the 96 bytes that must still fit. Only the first cluster of the root is searched;
        // its FAT chain is not followed.
        for (uint64_t e = dir; e + 96 <= dir + perCluster() * 512; e += 32) {
            // Masking the top bit, the in-use flag, lets 0x85 and 0x05 both pass, and likewise
            // 0xC1 and 0x41. That is how the deleted gone.bin is found as well as the live files.
            if ((b[e] & 0x7F) != 0x05 || (b[e + 64] & 0x7F) != 0x41) continue;
            bool same = true;
            // The name is UTF-16LE from byte 2 of the third entry, so character k has its low byte
            // at e + 66 + 2 * k. The high byte is not looked at, and one name entry holds 15
            // characters, which bounds the prefix.
            for (std::size_t k = 0; k < name.size() && same; ++k) same = b[e + 66 + 2 * k] == uint8_t(name[k]);
            if (same) return e;
        }
        // The failure is recorded without stopping the test, and the caller goes on with offset 0.
        ADD_FAILURE() << "no entry " << name;
        return 0;
    }
    // The stream extension follows the file entry directly, 32 bytes on, and holds the first
    // cluster at its byte 20.
    uint32_t firstCluster(uint64_t fileEntry) const { return u32(fileEntry + 32 + 20); }
};

// The name serves as test name, image file name and search key for the second test, so it must be
// unique and made of characters that GoogleTest accepts in a test name.
struct Damage {
    const char* name;
    std::function<void(Raw&)> apply;
};

// The parameter is an index into kDamages. The TEST_F below shares this class but must not call
// GetParam. GoogleTest treats the two as separate suites, so the image is built once for each when
// both run.
class ExfatDamage : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite()
    {
        if (!ToolsPresent({"sfdisk", "mkfs.exfat", "mount.exfat-fuse", "losetup", "truncate"})) {
            skip = "exfatprogs, exfat-fuse or util-linux missing";
            return;
        }
        if (::geteuid() != 0 || !std::filesystem::exists("/dev/fuse") || !std::filesystem::exists("/dev/loop-control")) {
            skip = "loop devices or FUSE are not available here (needs root, /dev/loop-control and /dev/fuse)";
            return;
        }
        dir = new TempDir;
        const std::string d = dir->path;
        // The loop device covers just the partition: offset 1048576 is sector 2048 and the size
        // limit is 65536 sectors. Appending to grow_a.bin and grow_b.bin in turn, with a sync each
        // time, interleaves their clusters, so their data needs real FAT chains. The trap unmounts
        // and detaches on failure too. The deleted files are synced before rm so that their
        // entries and data reach the image first.
        const std::string script =
            "set -e; cd '" + d + "'; truncate -s 40M sd.img;"
            " printf 'label: dos\\nstart=2048, size=65536, type=7\\nstart=67584, type=83\\n' | sfdisk -q sd.img;"
            " L=$(losetup -f --show -o 1048576 --sizelimit 33554432 sd.img);"
            " trap 'umount m 2>/dev/null || true; losetup -d $L' EXIT;"
            " mkfs.exfat $L >/dev/null; mkdir m; mount.exfat-fuse -o sync $L m >/dev/null 2>&1;"
            " mkdir -p m/dir/sub; echo hello > m/hello.txt; echo inner > m/dir/sub/inner.txt;"
            " for i in $(seq 1 12); do head -c 4096 /dev/urandom >> m/grow_a.bin; sync;"
            "   head -c 4096 /dev/urandom >> m/grow_b.bin; sync; done;"
            " head -c 9000 /dev/urandom > m/gone.bin; sync; rm m/gone.bin;"
            " head -c 5000 /dev/urandom > m/dir/gone2.bin; sync; rm m/dir/gone2.bin; sync";
        std::ofstream(d + "/make.sh") << script << "\n";
        CommandResult made = RunCommand("sh '" + d + "/make.sh'", true);
        // A host that cannot mount the image skips the tests instead of failing them; the
        // command's output becomes part of the reason.
        if (made.status != 0) {
            skip = "the exFAT image could not be made through a loop device and FUSE: " + made.output;
            return;
        }
        // Read only after the shell has ended, when its exit trap has unmounted the volume and
        // released the loop device.
        image = readAll(d + "/sd.img");
        // The second partition's sectors hold a pattern no command may touch.
        for (uint64_t at = (kStart + kSectors) * 512; at < image.size(); ++at) image[at] = uint8_t(at * 7 + 3);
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

    static inline std::string skip;
    static inline TempDir* dir = nullptr;
    static inline Bytes image;
};

const Damage kDamages[] = {
    {"BootChecksumWrong", [](Raw& r) { r.b[r.at(0) + 300] ^= 0x5A; }},
    {"BothBootRegionsWrong", [](Raw& r) {
         // Byte 300 lies in the boot code, so no layout field changes and only the checksum over
         // the boot region stops matching.
         r.b[r.at(0) + 300] ^= 0x5A;
         r.b[r.at(12) + 300] ^= 0x5A;
     }},
    {"SetChecksumWrong", [](Raw& r) { r.b[r.fileEntry("hello") + 8] ^= 0xFF; }},
    {"ChainLoops", [](Raw& r) {
         // grow_a's chain, walked here as far as 64 clusters, then its last
         // entry sent back to its first cluster.
         const uint32_t first = r.firstCluster(r.fileEntry("grow_a"));
         uint32_t c = first;
         for (int k = 0; k < 64; ++k) {
             const uint32_t next = r.u32(r.fatEntry(c));
             // Values below 2 name no cluster, and those from 0xFFFFFFF7 up mark a bad cluster or
             // the end of a chain. On leaving the loop, c is the last cluster of an intact chain.
             if (next < 2 || next >= 0xFFFFFFF7) break;
             c = next;
         }
         format::PutLe(r.b, r.fatEntry(c), 4, first);
     }},
    {"ChainLeavesTheVolume", [](Raw& r) {
         // This value is neither the bad-cluster mark nor an end mark, so it reads as an ordinary
         // link, to a cluster far beyond a 32 MiB volume.
         format::PutLe(r.b, r.fatEntry(r.firstCluster(r.fileEntry("grow_b"))), 4, 0x7FFFFFFF);
     }},
    {"BitmapSaysAllFree", [](Raw& r) {
         // The bitmap lies in the first cluster of the heap after mkfs.exfat.
         std::fill_n(r.b.begin() + long(r.cluster(2)), 512, 0);
     }},
    {"DeletedNameLongerThanItsSet", [](Raw& r) { r.b[r.fileEntry("gone") + 32 + 3] = 200; }},
    {"NameLongerThanItsSet", [](Raw& r) { r.b[r.fileEntry("hello") + 32 + 3] = 255; }},
    {"SecondaryCountTooLarge", [](Raw& r) { r.b[r.fileEntry("hello") + 1] = 0xFF; }},
    {"DirectoryRunPastTheHeap", [](Raw& r) {
         const uint64_t e = r.fileEntry("dir");
         // With this flag set the FAT is ignored and the directory counts as one contiguous run,
         // so the length (2^40 bytes) and first cluster written next are what a reader has to
         // bound.
         r.b[e + 32 + 1] |= 0x02;  // NoFatChain
         format::PutLe(r.b, e + 32 + 24, 8, uint64_t(1) << 40);
         format::PutLe(r.b, e + 32 + 20, 4, 0xFFFFFFF0);
     }},
    {"HugeClusterCountAndFatLength", [](Raw& r) {
         format::PutLe(r.b, r.at(0) + 92, 4, 0xFFFFFFF0);
         format::PutLe(r.b, r.at(0) + 84, 4, 0x00FFFFFF);
         format::PutLe(r.b, r.at(12) + 92, 4, 0xFFFFFFF0);
     }},
    {"SectorsOf4096Bytes", [](Raw& r) {
         // The field is a shift: 12 means 4096-byte sectors, where this volume had 9 for 512. Both
         // boot regions are changed so that the backup does not offer the old size.
         r.b[r.at(0) + 108] = 12;
         r.b[r.at(12) + 108] = 12;
     }},
};

// Every item below item: expanded, shown in the three modes with every cell
// drawn, the dump pages stepped forward and back; deleted rows undeleted.
void walk(Program& program, ui::MemoryPort& port, ui::TreeItem item, int depth, int* items)
{
    // Both limits keep a damaged directory that leads back to itself from recursing without end.
    // The counter is shared by the whole walk through the pointer, so 400 bounds the items in
    // total, not per branch.
    if (depth > 12 || ++*items > 400) return;
    ExpandTreeItem(program, item);
    const DiskItem record = *port.tree.itemData(item);
    for (int mode = 0; mode < 3; ++mode) {
        program.checks.setChecked(kCmdSectorClusterDumping, mode == 1);
        program.checks.setChecked(kCmdRawSectorDumping, mode == 2);
        SelectionChanged(program, &record);
        const int rows = port.list.rowCount();
        for (int r = 0; r < rows && r < 600; ++r)
            for (std::size_t c = 0; c < port.list.columns.size(); ++c) CellText(program, port.list.rows[r].data, int(c));
        // The flag is read again before each step, and the cap of 40 ends the loop even if a
        // looping chain keeps offering a next page.
        for (int k = 0; k < 40 && program.pages.NextAllowed; ++k) NextPage(program);
        for (int k = 0; k < 3 && program.pages.PreviousAllowed; ++k) PreviousPage(program);
    }
    program.checks.setChecked(kCmdSectorClusterDumping, false);
    program.checks.setChecked(kCmdRawSectorDumping, false);
    if (record.kind == ExfatDirectory) {
        SelectionChanged(program, &record);
        // Size and page mode are tested on each pass because an undelete followed by
        // SelectionChanged can alter the rows, or leave another kind of page showing.
        for (std::size_t r = 0; r < program.pages.ExfatRows.size() && program.pages.PageMode == PageExfatDirectory;
             ++r) {
            if (!program.pages.ExfatRows[r].deleted) continue;
            // Refilled for each row, so answers left over or used up by one undelete do not affect
            // the next.
            port.messages.answers.assign(4, ui::Answer::Yes);
            port.list.selected = {int(r)};
            Undelete(program);
            SelectionChanged(program, &record);
        }
    }
    for (ui::TreeItem c : port.tree.children(item)) walk(program, port, c, depth + 1, items);
}

}  // namespace

TEST_P(ExfatDamage, EveryCommandEndsAndWritesOnlyTheExfatPartition)
{
    const Damage& damage = kDamages[GetParam()];
    SCOPED_TRACE(damage.name);
    Bytes b = image;
    Raw raw{b};
    damage.apply(raw);
    const std::string path = dir->path + "/" + damage.name + ".img";
    writeAll(path, b);

    DriveTable table;
    DriveConfig c;
    c.path = path;
    table.disks.push_back(c);
    ui::MemoryPort port;
    Program program(port.port(), table);
    InitialiseDiskAccess(program.disk);
    int items = 0;
    walk(program, port, port.tree.children(ui::kNoTreeItem).at(0), 0, &items);
    // The walk counts the disk item itself, so more than 1 proves that something below it was
    // reached.
    EXPECT_GT(items, 1);

    test::CliResult search = test::RunCli({"--disk", path, "search", "hd1/#1/#1", "--text", "QUARNELEXFAT"});
    test::CliResult tree = test::RunCli({"--disk", path, "tree", "hd1", "--depth", "99"});
    const std::string out = dir->path + "/" + damage.name + ".out";
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
    test::CliResult copy = test::RunCli({"--disk", path, "--yes", "copy", "hd1/#1/Root Directory", out});
    test::CliResult find = test::RunCli({"--disk", path, "find", "hd1", "*", "--deleted"});
    test::CliResult scan = test::RunCli({"--disk", path, "scan", "hd1/#1"});
    test::CliResult info = test::RunCli({"--disk", path, "info", "hd1"});
    // Exit status 1 says a message reported a failure; more is a crash.
    for (const test::CliResult* r : {&search, &tree, &copy, &find, &scan, &info}) {
        EXPECT_LE(r->status, 1) << r->err;
        EXPECT_EQ(r->err.find("Sanitizer"), std::string::npos) << r->err;
        EXPECT_EQ(r->err.find("runtime error"), std::string::npos) << r->err;
    }

    const Bytes after = readAll(path);
    // Equal sizes are required before the loop, which indexes both buffers with the same offsets.
    ASSERT_EQ(after.size(), b.size());
    std::vector<uint64_t> outside;
    for (uint64_t s = 0; s < after.size() / 512; ++s) {
        // Sectors 2048 to 67583 may change, since undeleting writes there. The rest is compared
        // with the damaged bytes, not with the healthy image.
        if (s >= kStart && s < kStart + kSectors) continue;
        if (!std::equal(after.begin() + long(s * 512), after.begin() + long(s * 512 + 512), b.begin() + long(s * 512)))
            outside.push_back(s);
    }
    // The message is built only when the expectation fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(outside.empty()) << "first sector written outside the partition: " << outside.front();
}

INSTANTIATE_TEST_SUITE_P(Damages, ExfatDamage, ::testing::Range(0, int(std::size(kDamages))),
                         [](const auto& info) { return std::string(kDamages[info.param].name); });

// What some damages must show, beside ending cleanly.
TEST_F(ExfatDamage, SetChecksumLoopAndCutNameAreSaid)
{
    // Opens the image with one named damage, expands down to the root directory and hands it to
    // check. When the volume shows no root directory, check receives kNoTreeItem. An ASSERT inside
    // check leaves only that check, so the later rigs still run.
    auto rig = [&](const char* name, auto&& check) {
        Bytes b = image;
        Raw raw{b};
        for (const Damage& d : kDamages)
            if (std::string(d.name) == name) d.apply(raw);
        const std::string path = dir->path + "/said-" + name + ".img";
        writeAll(path, b);
        DriveTable table;
        DriveConfig c;
        c.path = path;
        table.disks.push_back(c);
        ui::MemoryPort port;
        Program program(port.port(), table);
        InitialiseDiskAccess(program.disk);
        ui::TreeItem hd = port.tree.children(ui::kNoTreeItem).at(0);
        ExpandTreeItem(program, hd);
        ui::TreeItem volume = ChildNamed(port.tree, hd, "exFAT Disk");
        ExpandTreeItem(program, volume);
        ui::TreeItem root = ui::kNoTreeItem;
        for (ui::TreeItem c : port.tree.children(volume))
            if (port.tree.text(c) == "Root Directory") root = c;
        ExpandTreeItem(program, root);
        check(program, port, root);
    };
    auto rowOf = [](Program& program, const std::string& prefix) {
        for (uint32_t r = 0; r < program.pages.ExfatRows.size(); ++r)
            if (CellText(program, r, kExfatName).rfind(prefix, 0) == 0) return int(r);
        return -1;
    };
    rig("SetChecksumWrong", [&](Program& program, ui::MemoryPort& port, ui::TreeItem root) {
        const DiskItem d = *port.tree.itemData(root);
        SelectionChanged(program, &d);
        const int hello = rowOf(program, "hello.txt");
        ASSERT_GE(hello, 0);
        EXPECT_EQ(CellText(program, hello, kExfatSetChecksum), "does not match");
        // The control: a file whose set was not touched must still match, so the column cannot
        // pass by reporting a mismatch on every row.
        EXPECT_EQ(CellText(program, rowOf(program, "grow_a.bin"), kExfatSetChecksum), "matches");
    });
    rig("ChainLoops", [&](Program& program, ui::MemoryPort& port, ui::TreeItem root) {
        const DiskItem d = *port.tree.itemData(ChildNamed(port.tree, root, "grow_a.bin"));
        SelectionChanged(program, &d);
        ASSERT_EQ(program.pages.PageMode, PageCluster);
        // The file grew by 12 appends of 4096 bytes. The damaged last link leads back to the first
        // cluster, so a reader that did not stop at a repeat would list more than 12.
        EXPECT_EQ(program.pages.ClusterChain.size(), 12u);  // each of its 12 clusters once
    });
    rig("BootChecksumWrong", [&](Program&, ui::MemoryPort& port, ui::TreeItem root) {
        EXPECT_NE(root, ui::kNoTreeItem);  // walked through the backup region
        ASSERT_EQ(port.messages.texts().size(), 1u);
        EXPECT_NE(port.messages.texts()[0].find("checksum (sector 11) does not match"), std::string::npos);
        EXPECT_NE(port.messages.texts()[0].find("backup boot region is used"), std::string::npos);
    });
    rig("SectorsOf4096Bytes", [&](Program&, ui::MemoryPort& port, ui::TreeItem root) {
        EXPECT_EQ(root, ui::kNoTreeItem);
        ASSERT_EQ(port.messages.texts().size(), 1u);
        EXPECT_EQ(port.messages.texts()[0],
                  "This exFAT volume has 4096-byte sectors: only volumes of 512-byte sectors are shown.");
    });
    rig("DeletedNameLongerThanItsSet", [&](Program& program, ui::MemoryPort& port, ui::TreeItem root) {
        const DiskItem d = *port.tree.itemData(root);
        SelectionChanged(program, &d);
        const int gone = rowOf(program, "gone.bin");
        ASSERT_GE(gone, 0);
        EXPECT_NE(CellText(program, gone, kExfatName).find("(name cut"), std::string::npos);
        port.list.selected = {gone};
        port.messages.answers.assign(2, ui::Answer::Yes);
        // Even with Yes queued for the questions, the undelete must be refused, because the name
        // length of 200 needs more name entries than the set has.
        EXPECT_FALSE(Undelete(program));
        ASSERT_FALSE(port.messages.texts().empty());
        EXPECT_NE(port.messages.texts().back().find("are not whole"), std::string::npos);
    });
}
