// Write Changes on a GPT disk whose entries sfdisk would not make: entries
// that overlap, and entries that reach into the table's own sectors (the
// headers and arrays, and what lies outside the usable sectors 34-8158).
// The entries are patched into a disk sfdisk made, both tables sealed
// again. A write into sectors two entries name is refused through either
// partition, a write into the table's sectors through any item but the
// table's own; whatever a case writes, only that sector's first byte may
// change on the disk.
#include <gtest/gtest.h>

#include <optional>

#include "pages/pages.h"
#include "support/gpt_fixture.h"
#include "tools/program.h"
#include "tree/tree.h"
#include "ui/memory_port.h"

using namespace quarnel;

namespace {

constexpr const char* kAsk = "Are you sure to write to disk?";
constexpr const char* kWritten = "Changes written successfully!";
constexpr const char* kOverlap = "Sector lies where two GPT partitions overlap!  Nothing written.";
constexpr const char* kTable = "Sector lies in the GUID Partition Table's own sectors!  Nothing written.";

struct Entry {
    uint64_t first, last;
};

// Which item: a child of the GUID partition table (0, 1), the table itself
// (-1) or the Whole Disk item (-2).
constexpr int kTableItem = -1, kWholeDisk = -2;

struct Case {
    const char* what;
    Entry e1, e2;
    int item;
    unsigned next;                 // Next pressed that often on the item's Raw Sector page
    std::optional<uint64_t> disk;  // the drive's sector written, nothing when refused
    const char* message;
};

const Case kCases[] = {
    // Entry 1 reaches 3 sectors into entry 2.
    {"overlap, entry 1 before it", {64, 2050}, {2048, 3071}, 0, 1983, 2047, kWritten},
    {"overlap, entry 1 at its first sector", {64, 2050}, {2048, 3071}, 0, 1984, std::nullopt, kOverlap},
    {"overlap, entry 2's first sector", {64, 2050}, {2048, 3071}, 1, 0, std::nullopt, kOverlap},
    {"overlap, entry 2 at its last sector", {64, 2050}, {2048, 3071}, 1, 2, std::nullopt, kOverlap},
    {"overlap, entry 2 past it", {64, 2050}, {2048, 3071}, 1, 3, 2051, kWritten},
    // The Whole Disk item writes any sector: the raw view a table is mended through.
    {"overlap, the Whole Disk item", {64, 2050}, {2048, 3071}, kWholeDisk, 2049, 2049, kWritten},
    // Entries that share one sector overlap; entries side by side do not.
    {"one sector shared, through entry 2", {64, 2048}, {2048, 3071}, 1, 0, std::nullopt, kOverlap},
    {"one sector shared, entry 2 after it", {64, 2048}, {2048, 3071}, 1, 1, 2049, kWritten},
    {"side by side, entry 2's first sector", {64, 2047}, {2048, 3071}, 1, 0, 2048, kWritten},
    {"side by side, entry 1's last sector", {64, 2047}, {2048, 3071}, 0, 1983, 2047, kWritten},
    // Entries that start among the table's sectors.
    {"entry at sector 1 (the primary header)", {64, 1087}, {1, 30}, 1, 0, std::nullopt, kTable},
    {"entry at sector 2 (the primary array)", {64, 1087}, {2, 33}, 1, 0, std::nullopt, kTable},
    {"entry at sector 33 (the array's last)", {64, 1087}, {33, 40}, 1, 0, std::nullopt, kTable},
    {"entry at sector 34 (the first usable)", {64, 1087}, {34, 40}, 1, 0, 34, kWritten},
    {"entry in the backup array", {64, 1087}, {8170, 8190}, 1, 0, std::nullopt, kTable},
    {"entry at the backup header", {64, 1087}, {8191, 8191}, 1, 0, std::nullopt, kTable},
    {"entry ending at the last usable sector", {64, 1087}, {8100, 8158}, 1, 58, 8158, kWritten},
    {"entry one past the last usable sector", {64, 1087}, {8100, 8159}, 1, 0, 8100, kWritten},
    // The table's sectors through the drive's own items and the table's item.
    {"the primary header through Whole Disk", {64, 1087}, {2048, 3071}, kWholeDisk, 1, 1, kWritten},
    {"the backup array through Whole Disk", {64, 1087}, {2048, 3071}, kWholeDisk, 8159, 8159, kWritten},
    {"the master table through Whole Disk", {64, 1087}, {2048, 3071}, kWholeDisk, 0, 0, kWritten},
    {"the array through the table's item", {64, 1087}, {2048, 3071}, kTableItem, 1, 2, kWritten},
    {"the array through the table's item, entries overlapping there", {1, 30}, {2, 33}, kTableItem, 1, 2, kWritten},
};

class GptFenceWrites : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        image = test::MakeTwoPartitionGpt(dir.path);
        if (image.empty()) GTEST_SKIP() << "sfdisk or dosfstools missing";
        // Both entries are raw partitions: no FAT boot record at their starts.
        std::vector<uint8_t> disk = test::ReadFileBytes(image);
        for (uint64_t lba : {uint64_t(64), uint64_t(2048)}) std::fill_n(disk.begin() + lba * 512, 512, 0);
        pristine = disk;
    }
    // The disk with the case's entries, opened on the back-end.
    void open(const Case& c)
    {
        std::vector<uint8_t> disk = pristine;
        test::PatchGptEntry(disk, 1, c.e1.first, c.e1.last);
        test::PatchGptEntry(disk, 2, c.e2.first, c.e2.last);
        test::WriteFileBytes(image, disk);
        before = disk;
        DriveTable table;
        DriveConfig config;
        config.path = image;
        config.heads = 255;
        config.sectorsPerTrack = 63;
        table.disks.push_back(config);
        table.backend = GetParam();
        table.biosLibraryPath = std::string(QUARNEL_BIN_DIR) + "/libdodo32.so";
        port = std::make_unique<ui::MemoryPort>();
        program = std::make_unique<Program>(port->port(), table);
        InitialiseDiskAccess(program->disk);
    }
    ui::TreeItem itemOf(int which)
    {
        ui::MemoryTreePane& tree = port->tree;
        ui::TreeItem hd = tree.children(ui::kNoTreeItem).at(0);
        ExpandTreeItem(*program, hd);
        const std::vector<ui::TreeItem> top = tree.children(hd);
        if (top.size() != 2) return ui::kNoTreeItem;
        if (which == kWholeDisk) return top[1];
        if (which == kTableItem) return top[0];
        ExpandTreeItem(*program, top[0]);
        const std::vector<ui::TreeItem> entries = tree.children(top[0]);
        return std::size_t(which) < entries.size() ? entries[std::size_t(which)] : ui::kNoTreeItem;
    }
    // Raw Sector Dumping of the item, Next pressed `next` times, the first
    // byte changed and Write Changes answered Yes.
    void writeAt(int which, unsigned next)
    {
        ui::TreeItem item = itemOf(which);
        ASSERT_NE(item, ui::kNoTreeItem);
        program->checks.setChecked(kCmdRawSectorDumping, true);
        SelectionChanged(*program, port->tree.itemData(item));
        for (unsigned k = 0; k < next; ++k) NextPage(*program);
        EditRowCommand(*program, 0, [](std::array<uint8_t, 16>& b) {
            b[0] ^= 0xFF;
            return true;
        });
        port->messages.answers.push_back(ui::Answer::Yes);
        port->messages.shown.clear();
        WriteChanges(*program);
    }
    TempDir dir;
    std::string image;
    std::vector<uint8_t> pristine, before;
    std::unique_ptr<ui::MemoryPort> port;
    std::unique_ptr<Program> program;
};

INSTANTIATE_TEST_SUITE_P(Backends, GptFenceWrites, ::testing::Values(Backend::Device, Backend::Bios),
                         [](const auto& info) { return std::string(info.param == Backend::Bios ? "bios" : "device"); });

TEST_P(GptFenceWrites, WritesStayOutOfOverlapsAndTheTablesSectors)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        open(c);
        writeAt(c.item, c.next);
        EXPECT_EQ(port->messages.texts(), (std::vector<std::string>{kAsk, c.message}));
        const std::vector<uint8_t> after = test::ReadFileBytes(image);
        ASSERT_EQ(after.size(), before.size());
        std::vector<uint8_t> expected = before;
        if (c.disk) expected[*c.disk * 512] ^= 0xFF;
        for (std::size_t i = 0; i < after.size(); ++i)
            if (after[i] != expected[i]) {
                ADD_FAILURE() << "sector " << i / 512 << " byte " << i % 512 << " is " << int(after[i])
                              << ", expected " << int(expected[i]);
                break;
            }
    }
}

}  // namespace
