// Write Changes on the pages of GPT partitions made by sfdisk: a partition
// of no FAT kind takes writes on every one of its sectors and on none past
// its last; a FAT volume whose boot record claims more sectors than its GPT
// entry gives is refused, the entry's extent being its volume.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "pages/pages.h"
#include "tools/program.h"
#include "tools/tool_fixture.h"
#include "tree/tree.h"
#include "tree/tree_test_util.h"
#include "ui/memory_port.h"

using namespace quarnel;

namespace {

// 4 MiB: partition 1 (basic data) at 64, 1024 sectors, holding a FAT12
// volume formatted for 2048 sectors; partition 2 (Linux) at 2048, 1024 sectors.
constexpr uint64_t kFatStart = 64, kLinuxStart = 2048, kLinuxSectors = 1024;

class GptWrites : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (!ToolsPresent({"sfdisk", "mkfs.fat", "truncate"})) GTEST_SKIP() << "sfdisk or dosfstools missing";
        image = dir.path + "/w.img";
        auto r = RunCommand("truncate -s 4M '" + image + "' && printf 'label: gpt\\nstart=64, size=1024, "
                            "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\nstart=2048, size=1024, type=linux\\n' | "
                            "sfdisk -q '" + image + "' && mkfs.fat -F 12 -g 255/63 -h 64 --offset 64 '" + image +
                            "' 1024 >/dev/null",
                            true);
        ASSERT_EQ(r.status, 0) << r.output;
        DriveTable table;
        DriveConfig c;
        c.path = image;
        c.heads = 255;
        c.sectorsPerTrack = 63;
        table.disks.push_back(c);
        table.backend = GetParam();
        table.biosLibraryPath = std::string(QUARNEL_BIN_DIR) + "/libdodo32.so";
        program = std::make_unique<Program>(port.port(), table);
        InitialiseDiskAccess(program->disk);
        before = bytes();
    }
    std::vector<uint8_t> bytes() const
    {
        std::ifstream in(image, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Raw Sector Dumping of the item at path, Next pressed `next` times,
    // the first byte changed and Write Changes answered Yes.
    void writeAt(const std::vector<std::string>& path, unsigned next)
    {
        ui::TreeItem item = test::FindTreeItem(*program, port.tree, path);
        ASSERT_NE(item, ui::kNoTreeItem);
        program->checks.setChecked(kCmdRawSectorDumping, true);
        SelectionChanged(*program, port.tree.itemData(item));
        for (unsigned k = 0; k < next; ++k) NextPage(*program);
        EditRowCommand(*program, 0, [](std::array<uint8_t, 16>& b) {
            b[0] ^= 0xFF;
            return true;
        });
        port.messages.answers.push_back(ui::Answer::Yes);
        port.messages.shown.clear();
        WriteChanges(*program);
    }
    TempDir dir;
    std::string image;
    ui::MemoryPort port;
    std::unique_ptr<Program> program;
    std::vector<uint8_t> before;
};

INSTANTIATE_TEST_SUITE_P(Backends, GptWrites, ::testing::Values(Backend::Device, Backend::Bios),
                         [](const auto& info) { return std::string(info.param == Backend::Bios ? "bios" : "device"); });

TEST_P(GptWrites, EverySectorOfAnOtherPartitionAndNoneAfterIt)
{
    for (unsigned next : {0u, unsigned(kLinuxSectors - 1)}) {
        SCOPED_TRACE(next);
        writeAt({"Hard Disk 1", "GUID Partition Table", "Linux filesystem"}, next);
        EXPECT_EQ(port.messages.texts(),
                  (std::vector<std::string>{"Are you sure to write to disk?", "Changes written successfully!"}));
        // Next reaches the partition's last sector and no further.
        EXPECT_EQ(program->pages.NextAllowed, next == 0);
    }
    std::vector<uint8_t> after = bytes();
    for (std::size_t i = 0; i < after.size(); ++i) {
        const uint64_t sector = i / 512;
        const bool written = i % 512 == 0 && (sector == kLinuxStart || sector == kLinuxStart + kLinuxSectors - 1);
        if (written)
            EXPECT_EQ(after[i], uint8_t(before[i] ^ 0xFF)) << sector;
        else if (after[i] != before[i])
            ADD_FAILURE() << "byte " << i << " of sector " << sector << " changed";
    }
}

TEST_P(GptWrites, AFatVolumeLargerThanItsEntryIsRefused)
{
    // mkfs.fat was told 1024 KiB: 2048 sectors, twice the entry.
    writeAt({"Hard Disk 1", "GUID Partition Table", "Microsoft basic data", "Root Directory"}, 0);
    EXPECT_EQ(port.messages.texts(),
              (std::vector<std::string>{"Are you sure to write to disk?",
                                        "Boot Record at sector 64 of Hard Disk 1 does not fit its partition: its "
                                        "total sectors end past the partition's last sector!  Nothing written."}));
    EXPECT_EQ(bytes(), before);
    // The volume's boot record is read where the entry starts.
    EXPECT_EQ(port.tree.itemData(test::FindTreeItem(*program, port.tree,
                                                    {"Hard Disk 1", "GUID Partition Table", "Microsoft basic data"}))
                  ->baseLba,
              kFatStart);
}

}  // namespace
