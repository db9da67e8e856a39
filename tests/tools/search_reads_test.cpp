// The raw search's reads with the settings it ships with: on a floppy a stop
// leaves at most one chunk read past the one being shown, and the progress
// moves once per chunk; on an image file, where reads run on reader threads
// of their own, the first occurrence is still the one shown, across the cuts
// between the readers' runs, and the progress and a stop go chunk by chunk.
#include <gtest/gtest.h>

#include "imaging/imaging.h"
#include "pages/pages.h"
#include "tools/search_dialog.h"
#include "tool_fixture.h"

namespace quarnel {
namespace {

using namespace search_ids;
using test::Disk;
using test::Slot;
using test::HexFields;
using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;
using Change = ui::MemoryToolDialog::Change;

// A search from the raw sector page of an item, over a program whose
// search settings are left as they ship.
struct ReadsRig {
    ReadsRig(DriveTable table, Backend backend, std::vector<std::string> path)
    {
        prog = std::make_unique<test::ToolProgram>(std::move(table), backend);
        program().checks.setChecked(kCmdRawSectorDumping, true);
        item = *prog->port.tree.itemData(test::FindTreeItem(program(), prog->port.tree, path));
        SelectionChanged(program(), &item);
        SearchDialogOpen(program(), prog->dialog);
    }
    Program& program() { return *prog->program; }
    ui::MemoryToolDialog& dialog() { return prog->dialog; }
    void search(uint64_t from, const std::vector<uint8_t>& pattern)
    {
        std::vector<std::string> fields = HexFields(pattern);
        for (std::size_t i = 0; i < 16; ++i) dialog().setText(kByteFields[i], i < fields.size() ? fields[i] : "");
        dialog().setText(kStartBox, std::to_string(from));
        prog->port.messages.shown.clear();
        SearchClicked(program(), dialog());
        SearchWait(program());
    }
    std::vector<std::string> texts() const { return prog->texts(); }
    std::vector<std::string> progressTexts() const { return prog->dialog.texts(kProgressText); }

    std::unique_ptr<test::ToolProgram> prog;
    DiskItem item;
};

// ---- a floppy that counts its reads --------------------------------------------

// The 1.44 MB floppy's FAT 1 item: S = 1, V = 2,880; chunks at 1, 100, 199,
// 298, ..., 2,872 (the last, of 8 sectors): 30 of them.
struct FloppyRig : ReadsRig {
    explicit FloppyRig(Backend backend, std::shared_ptr<Slot> s = std::make_shared<Slot>())
        : ReadsRig(table(s, backend), backend, {"Floppy Disk 1", "FAT 1"}), slot(std::move(s))
    {
    }
    static DriveTable table(const std::shared_ptr<Slot>& slot, Backend)
    {
        auto disk = std::make_shared<Disk>(0);
        disk->bytes = FatVolume(FatFormat::Floppy1440()).bytes();
        slot->inserted = disk;
        DriveTable t;
        t.floppies.push_back(test::SlotDrive(slot, true));
        return t;
    }
    Disk& disk() { return *slot->inserted; }
    std::shared_ptr<Slot> slot;
};

class SearchReads : public ::testing::TestWithParam<Backend> {};

TEST_P(SearchReads, AStopOnAFloppyLeavesAtMostOneChunkReadPastTheOneShown)
{
    FloppyRig rig(GetParam());
    const SearchState shipped;
    ASSERT_EQ(rig.program().tools.search.chunksPerRead, shipped.chunksPerRead);
    ASSERT_EQ(rig.program().tools.search.slowChunksPerRead, shipped.slowChunksPerRead);
    // Stop is pressed as the fourth chunk (298 to 397) is shown.
    uint64_t readEndAtStop = 0;
    rig.dialog().onChange = [&](const ui::MemoryToolDialog::Event& e) {
        if (e.change != Change::Text || e.id != kProgressText || e.text != "298 of 2879, 10% Completed") return;
        for (const auto& t : rig.disk().log) readEndAtStop = std::max(readEndAtStop, t.lba + t.count);
        SearchStopClicked(rig.program());
    };
    rig.disk().log.clear();
    rig.search(1, {0x5A, 0xA5, 0x5A});
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Search Interrupted by user!"});
    EXPECT_EQ(rig.progressTexts(),
              (std::vector<std::string>{"1 of 2879, 0% Completed", "100 of 2879, 3% Completed",
                                        "199 of 2879, 6% Completed", "298 of 2879, 10% Completed"}));
    uint64_t readEnd = 0;
    for (const auto& t : rig.disk().log) {
        EXPECT_FALSE(t.write);
        readEnd = std::max(readEnd, t.lba + t.count);
    }
    // The chunk shown ends before sector 398; at most 100 sectors more.
    EXPECT_GE(readEnd, 398u);
    EXPECT_LE(readEndAtStop, 398u + 100u);
    EXPECT_LE(readEnd, 398u + 100u);
    EXPECT_FALSE(rig.program().tools.search.found);
}

TEST_P(SearchReads, TheProgressOnAFloppyMovesOncePerChunk)
{
    FloppyRig rig(GetParam());
    rig.search(1, {0x5A, 0xA5, 0x5A});
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Search String not found!"});
    std::vector<std::string> texts = rig.progressTexts();
    ASSERT_EQ(texts.size(), 30u);
    EXPECT_EQ(texts[1], "100 of 2879, 3% Completed");
    EXPECT_EQ(texts[28], "2773 of 2879, 96% Completed");
    EXPECT_EQ(texts[29], "2872 of 2879, 99% Completed");
    // The bar: 99 sectors a chunk, the last position the range, 2,879; then
    // back to 0 once the search has ended.
    std::vector<int64_t> positions = rig.dialog().positions(kProgress);
    ASSERT_EQ(positions.size(), 32u);  // 0 at the start, 30 chunks, 0 at the end
    EXPECT_EQ(positions[1], 99);
    EXPECT_EQ(positions[29], 2871);
    EXPECT_EQ(positions[30], 2879);
    EXPECT_EQ(positions[31], 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, SearchReads, ::testing::Values(Backend::Device, Backend::Bios),
                         [](const auto& info) { return std::string(test::BackendName(info.param)); });

// ---- an image file: the readers' threads ------------------------------------------

// A hard disk image of 40,320 sectors (16 heads, 63 sectors a track), one
// FAT16 partition from sector 63 to the end: 40,257 sectors, its FAT 1 at
// relative sector 1 (the volume's last sector is 40,256).
constexpr uint64_t kImageSectors = 40320;
constexpr uint64_t kBase = 63;
constexpr uint64_t kVolume = kImageSectors - kBase;

struct ImageRig : ReadsRig {
    explicit ImageRig(const std::string& path) : ReadsRig(table(path), Backend::Device, {"Hard Disk 1", "#1", "FAT 1"}), file(path) {}
    static DriveTable table(const std::string& path)
    {
        DiskBuilder disk(kImageSectors, 16, 63);
        FatFormat f = FatFormat::Fat16(static_cast<uint32_t>(kVolume));
        f.heads = 16;
        f.sectorsPerTrack = 63;
        f.hiddenSectors = kBase;
        disk.primary(0x06, kBase, static_cast<uint32_t>(kVolume), FatVolume(f));
        test::WriteFile(path, disk.bytes());
        DriveTable t;
        DriveConfig c;
        c.path = path;
        t.disks.push_back(c);
        return t;
    }
    // Writes bytes into the image at a sector of the volume.
    void put(uint64_t sector, std::size_t byte, const std::vector<uint8_t>& bytes)
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>((kBase + sector) * 512 + byte));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string file;
};

TEST(SearchReaders, TheFirstOccurrenceIsFoundAcrossTheRunsOfTheReaders)
{
    test::TempDir dir;
    ImageRig rig(dir.file("disk.img"));
    ASSERT_EQ(rig.item.relativeSector, 1u);
    ASSERT_EQ(rig.item.totalSectors, kVolume);
    // Chunks from sector 1 start at 1 + 99 j. The readers' runs cover 1, 2,
    // 4, 8, 16 and then 32 chunks: they are cut after chunks 1, 3, 7, 15,
    // 31, 63, 95, ...; chunk 200 starts at sector 19,801.
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, uint32_t>> at;  // where the pattern is put
        std::vector<uint8_t> pattern;
        uint64_t sector;
        uint32_t byte;
    };
    const Case cases[] = {
        {"the first chunk's first byte", {{1, 0}}, {0x5A, 0xA5, 0x3C}, 1, 0},
        {"across the cut after 7 chunks", {{693, 510}}, {0x5A, 0xA5, 0x3C}, 693, 510},
        {"across the cut after 63 chunks", {{6237, 511}}, {0x5A, 0xA5}, 6237, 511},
        {"across the cut after 95 chunks", {{9405, 511}}, {0x5A, 0xA5}, 9405, 511},
        {"the earlier of two, in runs far apart", {{30001, 7}, {19801, 100}}, {0x5A, 0xA5, 0x3C}, 19801, 100},
        {"the earlier of two in one chunk", {{19900, 9}, {19900, 8}}, {0x5A, 0xA5, 0x3C}, 19900, 8},
        {"the volume's last byte, then zeros", {{kVolume - 1, 511}}, {0x5A, 0x00, 0x00}, kVolume - 1, 511},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t room = 0;
        for (const auto& [sector, byte] : c.at) {
            room = std::min<std::size_t>(c.pattern.size(), (kVolume - sector) * 512 - byte);
            rig.put(sector, byte, std::vector<uint8_t>(c.pattern.begin(), c.pattern.begin() + room));
        }
        rig.search(1, c.pattern);
        ASSERT_EQ(rig.texts(), std::vector<std::string>{"Search String Found!"});
        const SearchState& s = rig.program().tools.search;
        EXPECT_EQ(s.foundSector, c.sector);
        EXPECT_EQ(s.foundByte, c.byte);
        // The page shows the sector that holds it.
        EXPECT_EQ(rig.program().pages.PageIndex, c.sector - 1);
        EXPECT_EQ(rig.program().pages.PageBuffer.data()[c.byte], 0x5A);
        for (const auto& [sector, byte] : c.at) rig.put(sector, byte, std::vector<uint8_t>(room, 0));
    }
}

TEST(SearchReaders, TheProgressGoesChunkByChunkAndAStopEndsItAtOnce)
{
    test::TempDir dir;
    ImageRig rig(dir.file("disk.img"));
    // From sector 1 to 40,256: 406 full chunks (the last at 40,096), then
    // the last chunk of 62 sectors at 40,195.
    rig.search(1, {0x5A, 0xA5, 0x3C});
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Search String not found!"});
    std::vector<std::string> texts = rig.progressTexts();
    ASSERT_EQ(texts.size(), 407u);
    EXPECT_EQ(texts[0], "1 of 40256, 0% Completed");
    EXPECT_EQ(texts[1], "100 of 40256, 0% Completed");
    EXPECT_EQ(texts[405], "40096 of 40256, 99% Completed");
    EXPECT_EQ(texts[406], "40195 of 40256, 99% Completed");

    // Stop as the 50th chunk is shown: nothing is shown after it.
    rig.dialog().onChange = [&](const ui::MemoryToolDialog::Event& e) {
        if (e.change == Change::Text && e.id == kProgressText && e.text == "4852 of 40256, 12% Completed")
            SearchStopClicked(rig.program());
    };
    rig.put(30001, 7, {0x5A, 0xA5, 0x3C});  // past the stop: never shown
    std::size_t before = rig.progressTexts().size();
    rig.search(1, {0x5A, 0xA5, 0x3C});
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Search Interrupted by user!"});
    texts = rig.progressTexts();
    ASSERT_EQ(texts.size() - before, 50u);
    EXPECT_EQ(texts.back(), "4852 of 40256, 12% Completed");
    EXPECT_FALSE(rig.program().tools.search.found);
    EXPECT_EQ(PageAlignedBuffer::bytesMapped(), 0u);  // the search let its buffers go
    EXPECT_TRUE(rig.dialog().enabled(kSearch));
    EXPECT_FALSE(rig.dialog().enabled(kStop));
}

}  // namespace
}  // namespace quarnel
