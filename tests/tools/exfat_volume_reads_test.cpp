// One program run over an exFAT card reads its boot region once and each
// run of its FAT once: the volume is opened by the first reader and kept
// for the pages, the expansions of five folders, Find and Copy. The card is
// made by mkfs.exfat and filled through mount.exfat-fuse over a loop
// device; a device over the image file logs every read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "disk/device.h"
#include "support/logging_device.h"
#include "pages/pages.h"
#include "support/run_cli.h"
#include "tool_fixture.h"
#include "tools/copy_out.h"
#include "tools/find_files.h"
#include "tree/exfat.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using test::ShellQuote;

TEST(ExfatVolumeReads, PagesFiveFoldersFindAndCopyReadTheBootRegionAndTheFatOnce)
{
    if (!test::HaveTool("mkfs.exfat") || !test::HaveTool("mount.exfat-fuse") || !test::HaveTool("losetup"))
        GTEST_SKIP() << "exfatprogs, exfat-fuse or util-linux missing";
    if (::geteuid() != 0 || !fs::exists("/dev/fuse") || !fs::exists("/dev/loop-control"))
        GTEST_SKIP() << "loop devices or FUSE are not available here";
    test::TempDir dir;
    const std::string d = dir.path.string();
    const std::string script =
        "set -e; cd " + ShellQuote(d) + "; truncate -s 48M card.img; L=$(losetup -f --show card.img);"
        " trap 'umount m 2>/dev/null || true; losetup -d $L' EXIT;"
        " mkfs.exfat -L CARD $L >/dev/null; mkdir m; mount.exfat-fuse -o sync $L m >/dev/null 2>&1;"
        " for f in One Two Three Four Five; do mkdir m/$f; echo $f > m/$f/$f.txt; done;"
        // Two files grown in turn: their clusters interleave, so each is a FAT chain.
        " for i in $(seq 1 9); do head -c 8192 /dev/urandom >> m/Three/chained.bin; sync;"
        " head -c 8192 /dev/urandom >> m/Four/other.bin; sync; done; umount m";
    ASSERT_EQ(std::system(("sh -c " + ShellQuote(script) + " >/dev/null 2>&1").c_str()), 0);
    const std::string image = d + "/card.img";
    // The FAT's place, from the boot sector (FatOffset at byte 80, FatLength at 84).
    std::ifstream in(image, std::ios::binary);
    uint8_t boot[512];
    in.read(reinterpret_cast<char*>(boot), sizeof boot);
    auto le32 = [&](int at) { return boot[at] | boot[at + 1] << 8 | boot[at + 2] << 16 | uint32_t(boot[at + 3]) << 24; };
    const uint64_t fatOffset = le32(80), fatLength = le32(84);

    auto log = std::make_shared<std::vector<test::Transfer>>();
    DriveTable table;
    table.disks.push_back(test::LoggedImageDrive(image, log));
    test::ToolProgram prog(std::move(table), Backend::Device);
    Program& program = *prog.program;
    ui::MemoryTreePane& tree = prog.port.tree;

    // The pages of the volume's areas and of every folder and file, each
    // folder expanded.
    for (const char* area : {"Allocation Bitmap", "Up-case Table", "Root Directory"}) {
        const ui::TreeItem item = test::FindTreeItem(program, tree, {"Hard Disk 1", "exFAT Disk", area});
        ASSERT_NE(item, ui::kNoTreeItem) << area;
        SelectionChanged(program, tree.itemData(item));
    }
    for (const std::string folder : {"One", "Two", "Three", "Four", "Five"}) {
        const ui::TreeItem item = test::FindTreeItem(program, tree, {"Hard Disk 1", "exFAT Disk", "Root Directory", folder});
        ASSERT_NE(item, ui::kNoTreeItem) << folder;
        ASSERT_TRUE(ExpandTreeItem(program, item));
        SelectionChanged(program, tree.itemData(item));
        const ui::TreeItem file =
            test::FindTreeItem(program, tree, {"Hard Disk 1", "exFAT Disk", "Root Directory", folder, folder + ".txt"});
        ASSERT_NE(file, ui::kNoTreeItem) << folder;
        SelectionChanged(program, tree.itemData(file));
    }

    FindRequest request;
    request.pattern = "*";
    std::set<std::string> found;
    request.found = [&](const FoundFile& hit) { found.insert(hit.path); };
    FindFiles(program, request);
    EXPECT_EQ(found.size(), 12u) << ::testing::PrintToString(found);  // five folders, seven files

    std::vector<CopyChoice> choices;
    const ui::TreeItem three = test::FindTreeItem(program, tree, {"Hard Disk 1", "exFAT Disk", "Root Directory", "Three"});
    ASSERT_TRUE(TreeCopyChoices(program, three, &choices));
    test::TempDir out;
    CopyOutcome outcome;
    EXPECT_TRUE(CopyOut(program, choices, out.path.string(), {}, &outcome));
    EXPECT_EQ(fs::file_size(out.path / "Three" / "chained.bin"), 9u * 8192);
    EXPECT_TRUE(prog.texts().empty()) << ::testing::PrintToString(prog.texts());

    // The boot region (sectors 0-23, read together) once; each sector of
    // the FAT in one read only.
    int bootRegionReads = 0;
    std::vector<int> fatSectorReads(fatLength, 0);
    for (const test::Transfer& r : *log) {
        if (r.lba == 0 && r.count >= 12) ++bootRegionReads;
        for (uint64_t s = r.lba; s < r.lba + r.count; ++s)
            if (s >= fatOffset && s < fatOffset + fatLength) ++fatSectorReads[s - fatOffset];
    }
    EXPECT_EQ(bootRegionReads, 1);
    EXPECT_GE(fatSectorReads[0], 1);
    for (uint64_t s = 0; s < fatLength; ++s) EXPECT_LE(fatSectorReads[s], 1) << "FAT sector " << s;
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

// A floppy's disk can be changed behind the program: its exFAT boot region
// is read for each reader, so the layout of the disk now in the drive is
// the one used, never the one read before the change.
TEST(ExfatVolumeReads, AFloppysBootRegionIsReadAfreshAfterTheDiskIsChanged)
{
    if (!test::HaveTool("mkfs.exfat")) GTEST_SKIP() << "exfatprogs missing";
    test::TempDir dir;
    auto made = [&](const char* name, int megabytes) {
        const std::string path = (dir.path / name).string();
        EXPECT_EQ(std::system(("truncate -s " + std::to_string(megabytes) + "M " + ShellQuote(path) +
                               " && mkfs.exfat -b 64K " + ShellQuote(path) + " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        std::ifstream in(path, std::ios::binary);
        auto disk = std::make_shared<test::Disk>(0);
        disk->bytes.assign(std::istreambuf_iterator<char>(in), {});
        // VolumeLength (byte 72) as mkfs.exfat wrote it, the sectors it counts.
        const uint64_t length = disk->bytes[72] | disk->bytes[73] << 8 | disk->bytes[74] << 16;
        return std::make_pair(disk, length);
    };
    const auto [small, smallLength] = made("small.img", 8);
    const auto [large, largeLength] = made("large.img", 12);
    ASSERT_NE(smallLength, largeLength);

    auto slot = std::make_shared<test::Slot>();
    slot->inserted = small;
    DriveTable table;
    table.floppies.push_back(test::SlotDrive(slot, true));
    test::ToolProgram prog(std::move(table), Backend::Device);
    DiskItem floppy;
    floppy.drive = 0;
    floppy.kind = BootRecord;
    floppy.sectorCount = 1;

    std::optional<ExfatVolume> first = ReadExfatVolume(*prog.program, floppy);
    ASSERT_TRUE(first) << ::testing::PrintToString(prog.texts());
    EXPECT_EQ(first->boot.volumeLength, smallLength);
    slot->inserted = large;
    std::optional<ExfatVolume> second = ReadExfatVolume(*prog.program, floppy);
    ASSERT_TRUE(second) << ::testing::PrintToString(prog.texts());
    EXPECT_EQ(second->boot.volumeLength, largeLength);
}

}  // namespace
}  // namespace quarnel
