// The GPT decode: the CRC-32 against its published check value and zlib's,
// the GUID and name texts, and WalkGpt over a disk made by sfdisk with one
// header field at a time damaged. Each damaged header is sealed again with
// zlib's CRC-32, so that the check after the CRC is the one that refuses
// it; the backup must then be used, every read stay inside the disk and
// the walk read no more than the two headers and their arrays.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "format/crc32.h"
#include "format/gpt_table.h"
#include "tree/tree_test_util.h"
#include "support/disk_fixture.h"
#include "walk.h"

using namespace quarnel;
using partition::GptFault;

namespace {

constexpr uint64_t kDiskSectors = 2048;  // 1 MiB
constexpr uint64_t kBackupLba = kDiskSectors - 1;

uint32_t zlibCrc(const uint8_t* data, std::size_t n)
{
    return static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), data, static_cast<uInt>(n)));
}

void put32(std::vector<uint8_t>& d, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(std::vector<uint8_t>& d, std::size_t at, uint64_t v)
{
    for (int i = 0; i < 8; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const std::vector<uint8_t>& d, std::size_t at)
{
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t(d[at + 3]) << 24;
}

// Seals the header at sector lba with zlib's CRC over its first 92 bytes.
void sealHeader(std::vector<uint8_t>& d, uint64_t lba)
{
    const std::size_t at = lba * 512;
    put32(d, at + 16, 0);
    put32(d, at + 16, zlibCrc(d.data() + at, 92));
}
// Seals the array of the header at lba (128 entries of 128 bytes at the LBA
// the header names) and then the header.
void sealArray(std::vector<uint8_t>& d, uint64_t lba)
{
    const std::size_t at = lba * 512;
    uint64_t array = d[at + 72] | uint64_t(d[at + 73]) << 8;
    put32(d, at + 88, zlibCrc(d.data() + array * 512, 128 * 128));
    sealHeader(d, lba);
}

class GptWalk : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!ToolsPresent({"sfdisk", "truncate"})) return;
        TempDir dir;
        std::string image = dir.path + "/s.img";
        RunCommand("truncate -s 1M '" + image + "'");
        auto r = RunCommand("printf 'label: gpt\\nstart=64, size=64, type=uefi, name=\"one\"\\n"
                            "start=256, size=128, type=linux, name=\"two\"\\n' | sfdisk -q '" + image + "'",
                            true);
        ASSERT_EQ(r.status, 0) << r.output;
        std::ifstream in(image, std::ios::binary);
        disk = new std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(disk->size(), kDiskSectors * 512);
    }
    static void TearDownTestSuite()
    {
        delete disk;
        disk = nullptr;
    }

    struct Walked {
        partition::GptLayout layout;
        std::map<uint64_t, unsigned> reads;
    };
    static Walked walk(const std::vector<uint8_t>& d, uint64_t sectors = kDiskSectors)
    {
        Walked w;
        w.layout = partition::WalkGpt(
            [&](uint64_t lba, format::MutableBytes out) {
                ++w.reads[lba];
                EXPECT_LT(lba, sectors);
                if (lba >= sectors || (lba + 1) * 512 > d.size()) return false;
                std::copy(d.begin() + std::ptrdiff_t(lba * 512), d.begin() + std::ptrdiff_t(lba * 512 + 512),
                          out.begin());
                return true;
            },
            sectors);
        return w;
    }

    static inline std::vector<uint8_t>* disk = nullptr;
};

TEST(Crc32, PublishedCheckValueAndZlib)
{
    const std::string check = "123456789";
    format::Bytes b(reinterpret_cast<const uint8_t*>(check.data()), check.size());
    EXPECT_EQ(format::Crc32(b), 0xCBF43926u);
    EXPECT_EQ(format::Crc32(format::Bytes{}), 0u);
    std::vector<uint8_t> bytes(5000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    EXPECT_EQ(format::Crc32(bytes), zlibCrc(bytes.data(), bytes.size()));
    // Continued over two pieces it is the CRC of the whole.
    EXPECT_EQ(format::Crc32Update(format::Crc32(format::Bytes(bytes).first(1234)), format::Bytes(bytes).subspan(1234)),
              format::Crc32(bytes));
}

TEST(GptTexts, GuidNameAndTypeNames)
{
    // The EFI System type as it is stored: the first three groups little-endian.
    const format::Guid esp{0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                           0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
    EXPECT_EQ(partition::GuidText(esp), "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
    EXPECT_EQ(partition::GptTypeName(esp), "EFI System");
    const format::Guid swap{0x6D, 0xFD, 0x57, 0x06, 0xAB, 0xA4, 0xC4, 0x43,
                            0x84, 0xE5, 0x09, 0x33, 0xC8, 0x4B, 0x4F, 0x4F};
    EXPECT_EQ(partition::GptTypeName(swap), "Linux swap");
    EXPECT_EQ(partition::GptTypeName(format::Guid{1}), "");

    std::array<uint16_t, 36> name{};
    const uint16_t units[] = {'E', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0xD800, 'x'};  // E é € 😀, a lone high half, x
    std::copy(std::begin(units), std::end(units), name.begin());
    EXPECT_EQ(partition::GptNameText(name), "E\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBDx");
    name.fill('A');  // 36 units, no terminating 0
    EXPECT_EQ(partition::GptNameText(name), std::string(36, 'A'));
}

TEST_F(GptWalk, SoundDiskUsesThePrimaryAndListsWhatSfdiskWrote)
{
    if (!disk) GTEST_SKIP() << "sfdisk missing";
    Walked w = walk(*disk);
    EXPECT_EQ(w.layout.source, partition::GptSource::Primary);
    EXPECT_EQ(w.layout.primaryFault, GptFault::None);
    EXPECT_EQ(w.layout.backupFault, GptFault::None);
    ASSERT_EQ(w.layout.partitions.size(), 2u);
    EXPECT_EQ(w.layout.partitions[0].firstLba, 64u);
    EXPECT_EQ(w.layout.partitions[0].lastLba, 127u);
    EXPECT_EQ(w.layout.partitions[1].firstLba, 256u);
    EXPECT_EQ(w.layout.partitions[1].sectors(), 128u);
    EXPECT_EQ(partition::GptNameText(w.layout.partitions[1].name), "two");
    EXPECT_EQ(w.layout.primary.entriesLba, 2u);
    EXPECT_EQ(w.layout.backup.entriesLba, kBackupLba - 32);
    EXPECT_EQ(w.layout.primary.lastUsableLba, 2014u);  // sfdisk's last-lba
    // Each sector once: two headers and two arrays of 32 sectors.
    EXPECT_EQ(w.reads.size(), 66u);
    for (const auto& [lba, n] : w.reads) EXPECT_EQ(n, 1u) << lba;
}

struct HeaderDamage {
    const char* name;
    std::size_t offset;  // in the header
    int width;           // 4 or 8 bytes
    uint64_t value;
    bool seal;           // seal the header's CRC again
    GptFault fault;
};

void PrintTo(const HeaderDamage& c, std::ostream* os) { *os << c.name; }

class GptHeaderDamage : public GptWalk, public ::testing::WithParamInterface<HeaderDamage> {};

TEST_P(GptHeaderDamage, BackupIsUsedAndEveryReadStaysInsideTheDisk)
{
    if (!disk) GTEST_SKIP() << "sfdisk missing";
    const HeaderDamage& c = GetParam();
    std::vector<uint8_t> d = *disk;
    auto damage = [&](uint64_t lba) {
        if (c.width == 8) put64(d, lba * 512 + c.offset, c.value);
        else put32(d, lba * 512 + c.offset, static_cast<uint32_t>(c.value));
        if (c.seal) sealHeader(d, lba);
    };
    damage(1);
    Walked w = walk(d);
    EXPECT_EQ(w.layout.primaryFault, c.fault);
    EXPECT_EQ(w.layout.source, partition::GptSource::Backup);
    ASSERT_EQ(w.layout.partitions.size(), 2u);
    EXPECT_EQ(w.layout.partitions[1].firstLba, 256u);
    EXPECT_LE(w.reads.size(), 66u);
    for (const auto& [lba, n] : w.reads) EXPECT_EQ(n, 1u) << lba;

    // The same damage in both headers: nothing is listed, nothing breaks,
    // and the whole program walks the disk (tree, pages, every display mode).
    damage(kBackupLba);
    w = walk(d);
    EXPECT_EQ(w.layout.backupFault, c.fault);
    EXPECT_EQ(w.layout.source, partition::GptSource::None);
    EXPECT_TRUE(w.layout.partitions.empty());
    fuzz::WalkResult walked = fuzz::WalkEverything(d, false, Backend::Device, test::BiosLibrary());
    EXPECT_GE(walked.itemsVisited, 2u);  // the disk and its GPT item
}

// The header's fields: 8 revision, 12 size, 16 CRC, 24 own LBA, 40/48 first
// and last usable, 72 array LBA, 80 count, 84 entry size.
const HeaderDamage kHeaderDamage[] = {
    {"NoSignature", 0, 8, 0x5452415020494645ull + 1, false, GptFault::NoSignature},
    {"HeaderSizeHuge", 12, 4, 0xFFFFFFFFu, true, GptFault::HeaderSize},
    {"HeaderSizeBelow92", 12, 4, 91, true, GptFault::HeaderSize},
    {"HeaderCrc", 56, 4, 0x12345678, false, GptFault::HeaderCrc},
    {"OwnLbaElsewhere", 24, 8, 7, true, GptFault::WrongLba},
    {"LastUsablePastTheDisk", 48, 8, kDiskSectors, true, GptFault::UsableRange},
    {"FirstUsableAfterLast", 40, 8, 2015, true, GptFault::UsableRange},
    {"FirstUsableZero", 40, 8, 0, true, GptFault::UsableRange},
    {"EntrySizeZero", 84, 4, 0, true, GptFault::EntrySize},
    {"EntrySizeHuge", 84, 4, 0xFFFFFFFFu, true, GptFault::EntrySize},
    {"EntrySizeOdd", 84, 4, 129, true, GptFault::EntrySize},
    {"EntryCountHuge", 80, 4, 0xFFFFFFFFu, true, GptFault::ArraySize},
    {"ArrayJustPastTheLimit", 80, 4, 8193, true, GptFault::ArraySize},
    {"ArrayLbaZero", 72, 8, 0, true, GptFault::ArrayPlace},
    {"ArrayLbaPastTheDisk", 72, 8, kDiskSectors + 5, true, GptFault::ArrayPlace},
    {"ArrayLbaHuge", 72, 8, ~uint64_t(0), true, GptFault::ArrayPlace},
    {"ArrayRunsPastTheDisk", 72, 8, kDiskSectors - 10, true, GptFault::ArrayPlace},
    {"ArrayCrc", 88, 4, 0x0BADF00D, true, GptFault::ArrayCrc},
};

INSTANTIATE_TEST_SUITE_P(Cases, GptHeaderDamage, ::testing::ValuesIn(kHeaderDamage),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GptWalk, EntryEndingBeforeItStartsIsListedAsUnsound)
{
    if (!disk) GTEST_SKIP() << "sfdisk missing";
    std::vector<uint8_t> d = *disk;
    // Entry 2's last LBA (offset 40) below its first, in both arrays.
    for (uint64_t header : {uint64_t(1), kBackupLba}) {
        uint64_t array = get32(d, header * 512 + 72);
        put64(d, array * 512 + 128 + 40, 255);
        sealArray(d, header);
    }
    Walked w = walk(d);
    ASSERT_EQ(w.layout.source, partition::GptSource::Primary);
    ASSERT_EQ(w.layout.partitions.size(), 2u);
    EXPECT_TRUE(w.layout.partitions[0].sound);
    EXPECT_FALSE(w.layout.partitions[1].sound);
    EXPECT_EQ(w.layout.partitions[1].sectors(), 0u);
    fuzz::WalkEverything(d, false, Backend::Device, test::BiosLibrary());
}

TEST_F(GptWalk, DisksTooSmallForATableReadNothingOutside)
{
    if (!disk) GTEST_SKIP() << "sfdisk missing";
    for (uint64_t sectors : {0u, 1u, 2u, 3u, 33u}) {
        SCOPED_TRACE(sectors);
        Walked w = walk(*disk, sectors);
        EXPECT_EQ(w.layout.source, partition::GptSource::None);
        EXPECT_TRUE(w.layout.partitions.empty());
    }
}

}  // namespace

namespace {

// The tree over a disk whose entries name no sectors of it: entry 1 starts
// at sector 0 (the master table's), entry 2 past the disk's end. Neither is
// listed and the message names both; entry 1 ending before it starts (in
// the other case) is listed over its first sector alone.
TEST_F(GptWalk, TreeLeavesOutEntriesOutsideTheDiskAndSaysWhich)
{
    if (!disk) GTEST_SKIP() << "sfdisk missing";
    struct Case {
        uint64_t first0, last0, first1, last1;
        std::vector<std::string> children;
        std::vector<std::string> messages;
        uint32_t volume0;
    };
    const Case cases[] = {
        {0, 127, 5000, 5100, {}, {"Hard Disk 1: GPT partitions 1, 2 lie outside the disk and are not listed."}, 0},
        {64, 63, 256, 383, {"EFI System", "Linux filesystem"}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first0);
        std::vector<uint8_t> d = *disk;
        for (uint64_t header : {uint64_t(1), kBackupLba}) {
            const std::size_t array = get32(d, header * 512 + 72) * std::size_t(512);
            put64(d, array + 32, c.first0);
            put64(d, array + 40, c.last0);
            put64(d, array + 128 + 32, c.first1);
            put64(d, array + 128 + 40, c.last1);
            sealArray(d, header);
        }
        ui::MemoryPort port;
        DriveTable table;
        table.disks.push_back(testkit::ImageDrive(imaging::SectorImage::fromBytes(d), false, "hd.img"));
        Program program(port.port(), table);
        InitialiseDiskAccess(program.disk);
        ui::TreeItem hd = port.tree.children(ui::kNoTreeItem).at(0);
        ASSERT_EQ(ExpandAndList(program, port.tree, hd), std::vector<std::string>({"GUID Partition Table", "Whole Disk"}));
        ui::TreeItem gpt = port.tree.children(hd)[0];
        EXPECT_EQ(ExpandAndList(program, port.tree, gpt), c.children);
        EXPECT_EQ(port.messages.texts(), c.messages);
        if (!c.children.empty()) {
            const DiskItem* first = port.tree.itemData(port.tree.children(gpt)[0]);
            EXPECT_EQ(first->kind, GptPartition);
            EXPECT_EQ(first->baseLba, c.first0);
            EXPECT_EQ(first->volumeSectors, c.volume0);
        }
    }
}

}  // namespace
