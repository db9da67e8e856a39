// The raw search at its edges: the drive's end cutting a volume that does
// not start at sector 0, the last byte a chunk or a run of chunks scans and
// patterns across the cut between them, and the chunks that could not be
// read, several of them.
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

using Reads = std::vector<std::pair<uint64_t, uint32_t>>;

// A search over the raw sector page of a FAT 1 item, its drive a slot whose
// disk records every transfer and fails the sectors it is told to.
struct EdgeRig {
    EdgeRig(std::shared_ptr<Disk> d, bool floppy, Backend backend, uint32_t chunksPerRead,
            std::vector<std::string> path)
        : disk(std::move(d))
    {
        slot->inserted = disk;
        DriveTable table;
        if (floppy) table.floppies.push_back(test::SlotDrive(slot, true));
        else table.disks.push_back(test::SlotDrive(slot, false, 16, 63));
        prog = std::make_unique<test::ToolProgram>(std::move(table), backend);
        program().tools.search.chunksPerRead = chunksPerRead;
        // The floppy is read in runs of that many chunks, as a hard disk is.
        program().tools.search.slowChunksPerRead = chunksPerRead;
        program().checks.setChecked(kCmdRawSectorDumping, true);
        item = *prog->port.tree.itemData(test::FindTreeItem(program(), prog->port.tree, path));
        SelectionChanged(program(), &item);
        SearchDialogOpen(program(), prog->dialog);
        prog->port.messages.shown.clear();
    }
    Program& program() { return *prog->program; }
    void put(uint64_t lba, std::size_t byte, const std::vector<uint8_t>& bytes)
    {
        std::copy(bytes.begin(), bytes.end(), disk->bytes.begin() + static_cast<long>(lba * 512 + byte));
    }
    void search(uint64_t from, const std::vector<uint8_t>& pattern)
    {
        std::vector<std::string> fields = HexFields(pattern);
        for (std::size_t i = 0; i < 16; ++i) prog->dialog.setText(kByteFields[i], i < fields.size() ? fields[i] : "");
        prog->dialog.setText(kStartBox, std::to_string(from));
        prog->port.messages.shown.clear();
        disk->log.clear();
        SearchClicked(program(), prog->dialog);
        SearchWait(program());
    }
    Reads reads() const
    {
        Reads out;
        for (const auto& t : disk->log)
            if (!t.write) out.emplace_back(t.lba, t.count);
        return out;
    }
    std::vector<std::string> texts() const { return prog->texts(); }
    std::string status() const { return prog->port.status.message(); }

    std::shared_ptr<Slot> slot = std::make_shared<Slot>();
    std::shared_ptr<Disk> disk;
    std::unique_ptr<test::ToolProgram> prog;
    DiskItem item;
};

class SearchEdges : public ::testing::TestWithParam<Backend> {};

// ---- the drive's end under a partition that starts at sector 63 ---------------

// A hard disk of 4,032 sectors (4 cylinders of 16 heads and 63 sectors), a
// FAT12 partition at sector 63 that fills the rest: 3,969 sectors, the last
// one relative sector 3,968 (absolute 4,031). Its boot record claims 5,000.
constexpr uint64_t kDiskSectors = 4032;
constexpr uint64_t kBase = 63;

std::shared_ptr<Disk> PartitionedDisk()
{
    DiskBuilder disk(kDiskSectors, 16, 63);
    FatFormat f = FatFormat::Fat12(3969);
    f.heads = 16;
    f.sectorsPerTrack = 63;
    f.hiddenSectors = kBase;
    FatVolume v(f);
    v.setBootField(FatVolume::BootField::TotalSectors16, 5000);
    disk.primary(0x01, kBase, 3969, v);
    auto d = std::make_shared<Disk>(0);
    d->bytes = disk.bytes();
    EXPECT_EQ(d->bytes.size(), kDiskSectors * 512);
    return d;
}

EdgeRig PartitionRig(Backend backend)
{
    return EdgeRig(PartitionedDisk(), false, backend, 64, {"Hard Disk 1", "12-Bit FAT Disk", "FAT 1"});
}

TEST_P(SearchEdges, TheStartIsRefusedPastTheLastSectorOnTheDriveNotOnTheDisk)
{
    EdgeRig rig = PartitionRig(GetParam());
    ASSERT_EQ(rig.item.baseLba, kBase);
    ASSERT_EQ(rig.item.totalSectors, 5000u);
    rig.search(3969, {0x5A, 0x5B});
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Sector number cannot be greater than 3968 or less than 1"});
    EXPECT_TRUE(rig.reads().empty());
    rig.search(3968, {0x5A, 0x5B});
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Search String not found!"});
}

TEST_P(SearchEdges, NothingPastTheDrivesEndIsReadOrFound)
{
    struct Case {
        const char* name;
        uint64_t from;
        std::vector<uint8_t> pattern;
        uint64_t putAt;  // relative sector, byte 511 (0: nothing put)
        std::string message;
        uint32_t foundSector;
    };
    const Case cases[] = {
        // The fill a failed transfer leaves (0xE5) is what sectors past the
        // drive would hold if they were read.
        {"the fill of unreadable sectors", 3800, {0xE5, 0xE5, 0xE5, 0xE5}, 0, "Search String not found!", 0},
        // The last real byte followed by the zeros after the volume's end,
        // not by what a read past the drive would leave.
        {"the last real byte, then zeros", 3900, {0x5A, 0x00, 0x00}, 3968, "Search String Found!", 3968},
        {"the last real byte alone", 3871, {0x5A}, 3968, "Search String Found!", 3968},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EdgeRig rig = PartitionRig(GetParam());
        if (c.putAt) rig.put(kBase + c.putAt, 511, {0x5A});
        rig.search(c.from, c.pattern);
        EXPECT_EQ(rig.texts(), std::vector<std::string>{c.message});
        if (c.foundSector) {
            EXPECT_EQ(rig.program().tools.search.foundSector, c.foundSector);
            EXPECT_EQ(rig.program().tools.search.foundByte, 511u);
        }
        EXPECT_EQ(rig.program().tools.search.unreadableCount, 0u);
        EXPECT_EQ(rig.status(), "");
        ASSERT_FALSE(rig.reads().empty());
        for (const auto& [lba, count] : rig.reads()) EXPECT_LE(lba + count, kDiskSectors) << lba << " " << count;
    }
}

// ---- the cut between chunks, and between runs of chunks -------------------------

// The 1.44 MB floppy's FAT 1 item: the search from sector 1 reads chunks of
// 100 sectors at 1, 100, 199, ...; each scans its first 99 sectors, the
// 100th being the next chunk's first. A run of w chunks reads 99 w + 1
// sectors and scans 99 w: with 64 chunks at once the run from 1 holds all
// 29 full chunks (sectors 1 to 2872, scanned to 2871), the last chunk the
// 8 sectors from 2872.
constexpr uint64_t kV = 2880;

std::shared_ptr<Disk> Floppy()
{
    auto d = std::make_shared<Disk>(0);
    d->bytes = FatVolume(FatFormat::Floppy1440()).bytes();
    return d;
}

TEST_P(SearchEdges, TheLastByteAChunkScansAndPatternsAcrossTheCut)
{
    struct Case {
        const char* name;
        uint32_t chunksPerRead;
        uint64_t sector;
        uint32_t byte;
        std::vector<uint8_t> pattern;
        Reads reads;  // on the device back-end
    };
    const Case cases[] = {
        {"one chunk at once: its last scanned byte", 1, 99, 511, {0xA7}, {{1, 100}}},
        {"one chunk at once: across into its 100th sector", 1, 99, 511, {0xA7, 0xB8}, {{1, 100}}},
        {"one chunk at once: the 100th sector is the next chunk's", 1, 100, 0, {0xA7}, {{1, 100}, {100, 100}}},
        {"one chunk at once: the next chunk's last scanned byte", 1, 198, 511, {0xA7}, {{1, 100}, {100, 100}}},
        {"three at once: the run's last scanned byte", 3, 297, 511, {0xA7}, {{1, 298}}},
        {"three at once: across the run's end", 3, 297, 511, {0xA7, 0xB8, 0xC9}, {{1, 298}}},
        {"three at once: the next run's first byte", 3, 298, 0, {0xA7}, {{1, 298}, {298, 298}}},
        {"64 at once: the run's last scanned byte", 64, 2871, 511, {0xA7}, {{1, 2872}}},
        {"64 at once: across into the last chunk", 64, 2871, 511, {0xA7, 0xB8}, {{1, 2872}}},
        {"64 at once: the last chunk's first byte", 64, 2872, 0, {0xA7}, {{1, 2872}, {2872, 8}}},
        {"64 at once: the volume's last byte", 64, kV - 1, 511, {0xA7}, {{1, 2872}, {2872, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EdgeRig rig(Floppy(), true, GetParam(), c.chunksPerRead, {"Floppy Disk 1", "FAT 1"});
        // The pattern's bytes go on into the next sector where it crosses.
        for (std::size_t i = 0; i < c.pattern.size(); ++i)
            rig.put(c.sector + (c.byte + i) / 512, (c.byte + i) % 512, {c.pattern[i]});
        rig.search(1, c.pattern);
        ASSERT_EQ(rig.texts(), std::vector<std::string>{"Search String Found!"});
        EXPECT_EQ(rig.program().tools.search.foundSector, c.sector);
        EXPECT_EQ(rig.program().tools.search.foundByte, c.byte);
        if (GetParam() == Backend::Device) {
            EXPECT_EQ(rig.reads(), c.reads);
        }
    }
}

// ---- chunks that cannot be read --------------------------------------------------

// Sector 1,000 lies in the chunk at 991 only; 991 and 1,090 are shared by
// two chunks each (892 and 991, 991 and 1,090); 2,000 lies in the chunk at
// 1,981; 2,875 in the last chunk, at 2,872.
TEST_P(SearchEdges, EveryUnreadableChunkIsNotedAndTheFirstIsTold)
{
    struct Case {
        const char* name;
        std::set<uint64_t> bad;
        std::vector<uint32_t> chunks;
        const char* status;
    };
    const Case cases[] = {
        {"two chunks apart", {1000, 2000}, {991, 1981}, "Sector 991 not accessible!"},
        {"one sector two chunks share", {1090}, {991, 1090}, "Sector 991 not accessible!"},
        {"shared, and the last chunk", {991, 2875}, {892, 991, 2872}, "Sector 892 not accessible!"},
    };
    for (uint32_t chunksPerRead : {1u, 64u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", chunks at once " + std::to_string(chunksPerRead));
            EdgeRig rig(Floppy(), true, GetParam(), chunksPerRead, {"Floppy Disk 1", "FAT 1"});
            rig.disk->failRead = c.bad;
            rig.search(1, {0x5A, 0x5B});
            EXPECT_EQ(rig.texts(), std::vector<std::string>{"Search String not found!"});
            const SearchState& s = rig.program().tools.search;
            EXPECT_EQ(s.unreadableChunks, c.chunks);
            EXPECT_EQ(s.unreadableCount, c.chunks.size());
            EXPECT_EQ(rig.status(), c.status);
        }
    }
}

// A hit after two unreadable chunks: found, and the first of them told.
TEST_P(SearchEdges, AHitAfterTwoUnreadableChunks)
{
    EdgeRig rig(Floppy(), true, GetParam(), 64, {"Floppy Disk 1", "FAT 1"});
    rig.disk->failRead = {1000, 2000};
    rig.put(2500, 3, {0x5A, 0x5B});
    rig.search(1, {0x5A, 0x5B});
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Search String Found!"});
    EXPECT_EQ(rig.program().tools.search.foundSector, 2500u);
    EXPECT_EQ(rig.program().tools.search.unreadableChunks, (std::vector<uint32_t>{991, 1981}));
    EXPECT_EQ(rig.status(), "Sector 991 not accessible!");
}

INSTANTIATE_TEST_SUITE_P(Backends, SearchEdges, ::testing::Values(Backend::Device, Backend::Bios),
                         [](const auto& info) { return std::string(test::BackendName(info.param)); });

}  // namespace
}  // namespace quarnel
