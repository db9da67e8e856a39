// The FAT a hard-disk volume's directory expansions walk: read once per
// volume and kept until Refresh or a write, never kept after a failed read;
// and a directory's consecutive clusters read in one transfer. A device that
// logs its transfers counts the reads.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "imaging/imaging.h"
#include "pages/page_text.h"
#include "pages/pages.h"
#include "support/image_drives.h"
#include "tools/program.h"
#include "tree/tree.h"
#include "ui/memory_port.h"

#include "tree_test_util.h"

using namespace quarnel;
using namespace quarnel::imaging;

namespace {

struct Transfer {
    bool write;
    uint64_t lba;
    uint32_t count;
};

// A device over a shared image that logs every transfer asked of it (the
// log outlives the device: a reopen keeps counting).
// Reads that touch a sector of `bad` move nothing.
class CountingDevice : public BlockDevice {
public:
    CountingDevice(std::shared_ptr<SectorImage> image, std::shared_ptr<std::vector<Transfer>> log, BadSectorSet bad)
        : inner_(testkit::OpenImage(std::move(image))), log_(std::move(log)), bad_(std::move(bad))
    {
    }
    uint64_t sectorCount() const override { return inner_->sectorCount(); }
    bool readOnly() const override { return inner_->readOnly(); }
    uint64_t read(uint64_t lba, uint32_t count, uint8_t* buffer) override
    {
        log_->push_back({false, lba, count});
        if (bad_.touches(lba, count)) return 0;
        return inner_->read(lba, count, buffer);
    }
    uint64_t write(uint64_t lba, uint32_t count, const uint8_t* buffer) override
    {
        log_->push_back({true, lba, count});
        return inner_->write(lba, count, buffer);
    }

private:
    std::unique_ptr<BlockDevice> inner_;
    std::shared_ptr<std::vector<Transfer>> log_;
    BadSectorSet bad_;
};

constexpr uint32_t kStart32 = 63;  // the FAT32 volume's first sector

// A disk of two primary partitions: a 32-bit FAT volume with six small
// directories and one of two clusters, and a 16-bit one with three.
struct KeptFatRig {
    explicit KeptFatRig(BadSectorSet bad = {})
        : disk(12 * DiskBuilder::kCylinder255x63),
          fat32(FatFormat::Fat32(disk.cylinders(6) - kStart32)),
          fat16(FatFormat::Fat16(disk.cylinders(4)))
    {
        for (int i = 1; i <= 6; ++i) fat32.file("D" + std::to_string(i) + "/F" + std::to_string(i) + ".TXT", "x");
        // TWO's 16 entries fill its first cluster; LATE.TXT opens the second.
        // Its files are empty, so its clusters follow each other.
        fat32.file("TWO/EARLY.TXT", "").fillDirectory("TWO", 16).file("TWO/LATE.TXT", "");
        for (int i = 1; i <= 3; ++i) fat16.file("E" + std::to_string(i) + "/G" + std::to_string(i) + ".TXT", "y");
        start16 = disk.cylinders(6);
        disk.primary(0x0C, kStart32, fat32.format().totalSectors, fat32);
        disk.primary(0x06, start16, fat16.format().totalSectors, fat16);

        DriveTable table;
        DriveConfig c;
        c.path = "counting disk";
        c.opener = [image = disk.image(), log = log, bad]() -> std::unique_ptr<BlockDevice> {
            return std::make_unique<CountingDevice>(image, log, bad);
        };
        table.disks.push_back(c);
        table.backend = Backend::Device;
        program = std::make_unique<Program>(port.port(), std::move(table));
        InitialiseDiskAccess(program->disk);
    }

    ui::TreeItem child(ui::TreeItem parent, const std::string& text) { return ChildNamed(port.tree, parent, text); }
    std::vector<std::string> expand(ui::TreeItem item) { return ExpandAndList(*program, port.tree, item); }
    // The two volumes' boot records, expanded.
    ui::TreeItem volume(int n)
    {
        ui::TreeItem hd = child(ui::kNoTreeItem, "Hard Disk 1");
        expand(hd);
        ui::TreeItem boot = port.tree.children(hd).at(static_cast<std::size_t>(n));
        expand(boot);
        return boot;
    }
    // Reads of the first FAT copy of the volume at `start` (its runs).
    int fatReads(uint32_t start, const FatVolume& v) const
    {
        int n = 0;
        for (const Transfer& t : *log)
        {
            // A run of the FAT: from a multiple of 128 sectors on, 128 of them or the rest.
            const uint64_t first = start + v.fatStart(0);
            if (t.write || t.lba < first || t.lba >= first + v.sectorsPerFat() || (t.lba - first) % 128 != 0) continue;
            n += t.count == std::min<uint64_t>(128, first + v.sectorsPerFat() - t.lba);
        }
        return n;
    }
    std::vector<std::string> messages() const { return port.messages.texts(); }

    DiskBuilder disk;
    FatVolume fat32, fat16;
    uint32_t start16 = 0;
    std::shared_ptr<std::vector<Transfer>> log = std::make_shared<std::vector<Transfer>>();
    ui::MemoryPort port;
    std::unique_ptr<Program> program;
};

// Expands every directory of both volumes; returns the listing of each.
std::vector<std::vector<std::string>> expandAll(KeptFatRig& rig)
{
    std::vector<std::vector<std::string>> out;
    ui::TreeItem root32 = rig.child(rig.volume(0), "Root Directory");
    out.push_back(rig.expand(root32));
    for (const char* d : {"D1      .   ", "D2      .   ", "D3      .   ", "D4      .   ", "D5      .   ", "D6      .   ",
                          "TWO     .   "})
        out.push_back(rig.expand(rig.child(root32, d)));
    ui::TreeItem root16 = rig.child(rig.volume(1), "Root Directory");
    out.push_back(rig.expand(root16));
    for (const char* d : {"E1      .   ", "E2      .   ", "E3      .   "}) out.push_back(rig.expand(rig.child(root16, d)));
    return out;
}

TEST(KeptFat, ReadOncePerVolumeForAllItsDirectoriesAndAgainAfterRefresh)
{
    KeptFatRig rig;
    std::vector<std::vector<std::string>> first = expandAll(rig);
    EXPECT_TRUE(rig.messages().empty());
    // The 32-bit root and its 7 directories: 8 walks, 1 read; the 16-bit
    // volume's 3 directories: 1 read.
    EXPECT_EQ(rig.fatReads(kStart32, rig.fat32), 1);
    EXPECT_EQ(rig.fatReads(rig.start16, rig.fat16), 1);
    EXPECT_EQ(first[1], std::vector<std::string>{"F1      .TXT"});
    EXPECT_EQ(first[7], (std::vector<std::string>{"EARLY   .TXT", "LATE    .TXT"}));
    EXPECT_EQ(first[9], std::vector<std::string>{"G1      .TXT"});

    RefreshTree(*rig.program);
    std::vector<std::vector<std::string>> second = expandAll(rig);
    EXPECT_EQ(rig.fatReads(kStart32, rig.fat32), 2);
    EXPECT_EQ(rig.fatReads(rig.start16, rig.fat16), 2);
    EXPECT_EQ(second, first);
}

// TWO's two clusters follow each other: one transfer of both.
TEST(KeptFat, ConsecutiveClustersOfADirectoryAreReadInOneTransfer)
{
    KeptFatRig rig;
    std::vector<uint32_t> chain = rig.fat32.clusters("TWO");
    ASSERT_EQ(chain.size(), 2u);
    ASSERT_EQ(chain[1], chain[0] + 1);
    ui::TreeItem root32 = rig.child(rig.volume(0), "Root Directory");
    rig.expand(root32);
    rig.log->clear();
    EXPECT_EQ(rig.expand(rig.child(root32, "TWO     .   ")), (std::vector<std::string>{"EARLY   .TXT", "LATE    .TXT"}));
    ASSERT_EQ(rig.log->size(), 1u);
    EXPECT_EQ(rig.log->at(0).lba, kStart32 + rig.fat32.clusterSector(chain[0]));
    EXPECT_EQ(rig.log->at(0).count, 2u);
}

// A failing second cluster inside the run: the run is read again cluster by
// cluster, and the directory is not listed, as when read one at a time.
TEST(KeptFat, AFailedClusterInARunStillRefusesTheDirectory)
{
    KeptFatRig probe;
    uint32_t late = probe.fat32.clusters("TWO").at(1);
    KeptFatRig rig({kStart32 + probe.fat32.clusterSector(late)});
    ui::TreeItem root32 = rig.child(rig.volume(0), "Root Directory");
    rig.expand(root32);
    EXPECT_EQ(rig.expand(rig.child(root32, "TWO     .   ")), std::vector<std::string>{});
    EXPECT_EQ(rig.messages(), std::vector<std::string>{"Not able to load the sub-directory"});
}

// Neither FAT copy can be read: every directory's expansion tries again and
// says so; nothing is kept from the failed reads.
TEST(KeptFat, AnUnreadableFatIsTriedAgainByEachExpansion)
{
    KeptFatRig probe;
    const uint32_t fat1 = probe.start16 + probe.fat16.fatStart(0), fat2 = probe.start16 + probe.fat16.fatStart(1);
    KeptFatRig rig({fat1, fat2});
    ui::TreeItem root16 = rig.child(rig.volume(1), "Root Directory");
    rig.expand(root16);
    EXPECT_EQ(rig.expand(rig.child(root16, "E1      .   ")), std::vector<std::string>{});
    EXPECT_EQ(rig.expand(rig.child(root16, "E2      .   ")), std::vector<std::string>{});
    EXPECT_EQ(rig.messages(), (std::vector<std::string>{"FAT not accessible!", "FAT not accessible!"}));
    int tries = 0;
    for (const Transfer& t : *rig.log) tries += t.lba == fat1 && t.count == rig.fat16.sectorsPerFat();
    EXPECT_EQ(tries, 2);
}

// Write Changes on the FAT sector that holds TWO's chain, after the FAT was
// kept: TWO's expansion walks the FAT as written, not as it was kept.
TEST(KeptFat, WriteChangesOnAFatSectorIsSeenByTheNextExpansion)
{
    KeptFatRig rig;
    ui::TreeItem boot32 = rig.volume(0);
    ui::TreeItem root32 = rig.child(boot32, "Root Directory");
    rig.expand(root32);
    rig.expand(rig.child(root32, "D1      .   "));
    ASSERT_EQ(rig.fatReads(kStart32, rig.fat32), 1);

    const uint32_t first = rig.fat32.firstCluster("TWO");
    PagePlace place;
    place.mode = DisplayMode::Sector;  // FAT 1's sectors, Next to the one of TWO's entry
    place.next = first * 4 / 512;
    const Result<PageOpened> opened =
        OpenPageAt(*rig.program, *rig.port.tree.itemData(rig.child(boot32, "FAT 1")), place);
    ASSERT_TRUE(opened) << opened.failure().message;
    ASSERT_EQ(rig.program->pages.PageBuffer.size(), 512u);
    uint8_t* entry = rig.program->pages.PageBuffer.data() + first * 4 % 512;
    entry[0] = entry[1] = entry[2] = 0xFF;
    entry[3] = 0x0F;  // end of chain after TWO's first cluster
    rig.port.messages.answers.push_back(ui::Answer::Yes);
    WriteChanges(*rig.program);
    ASSERT_EQ(rig.messages().back(), "Changes written successfully!");
    ASSERT_EQ(rig.disk.image()->readBytes(kStart32 + rig.fat32.fatStart(0) + place.next, 1)[first * 4 % 512 + 3], 0x0F);

    EXPECT_EQ(rig.expand(rig.child(root32, "TWO     .   ")), std::vector<std::string>{"EARLY   .TXT"});
    EXPECT_EQ(rig.fatReads(kStart32, rig.fat32), 2);
}

// The pages of a directory and of a file walk the FAT the tree keeps: once
// the expansions have read it, opening them reads no FAT sector, and they
// show what they show when each reads its own.
TEST(KeptFat, DirectoryAndClusterPagesUseTheKeptFat)
{
    auto pagesOf = [](KeptFatRig& rig, ui::TreeItem dir, ui::TreeItem file) {
        std::string text;
        PagePlace own;
        for (ui::TreeItem item : {dir, file}) {
            const Result<PageOpened> opened = OpenPageAt(*rig.program, *rig.port.tree.itemData(item), own);
            EXPECT_TRUE(opened) << opened.failure().message;
            std::ostringstream out;
            PageTextOptions tsv;
            tsv.tsv = true;
            WritePageText(out, *rig.program, rig.port.list, rig.port.status.message(), rig.port.status.info(), tsv);
            text += out.str();
        }
        return std::make_pair(text, rig.program->pages.ClusterChain);
    };
    KeptFatRig rig;
    ui::TreeItem root32 = rig.child(rig.volume(0), "Root Directory");
    rig.expand(root32);
    ui::TreeItem d1 = rig.child(root32, "D1      .   ");
    rig.expand(d1);
    ASSERT_EQ(rig.fatReads(kStart32, rig.fat32), 1);
    const auto kept = pagesOf(rig, d1, rig.child(d1, "F1      .TXT"));
    EXPECT_EQ(rig.fatReads(kStart32, rig.fat32), 1);
    EXPECT_EQ(kept.second, rig.fat32.clusters("D1/F1.TXT"));
    EXPECT_TRUE(rig.messages().empty());

    // The same pages with no FAT kept: the first opens the volume again and
    // keeps it for the second, and they show the same.
    ForgetVolumeFats(*rig.program, rig.port.tree.itemData(d1)->drive);
    const auto read = pagesOf(rig, d1, rig.child(d1, "F1      .TXT"));
    EXPECT_EQ(rig.fatReads(kStart32, rig.fat32), 2);
    EXPECT_EQ(read, kept);
    EXPECT_NE(kept.first.find("F1      .TXT"), std::string::npos) << kept.first;
}

// An exFAT card without a table, formatted by mkfs.exfat (no root needed):
// its FAT is read once for the root's expansion, the root's page and the
// cluster pages of the bitmap and the up-case table, and again after
// Refresh. Each used to read the whole FAT: 16 MiB a directory on a card of
// 4 million clusters.
TEST(KeptFat, AnExfatCardsFatIsReadOnceForItsExpansionsAndPages)
{
    if (!ToolsPresent({"mkfs.exfat", "truncate"})) GTEST_SKIP() << "exfatprogs is not installed";
    TempDir dir;
    const std::string file = dir.path + "/card.img";
    ASSERT_EQ(RunCommand("truncate -s 64M '" + file + "' && mkfs.exfat -L CARD '" + file + "'").status, 0);
    std::ifstream in(file, std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(bytes.size(), 64u << 20);
    // The boot sector's FatOffset (byte 80), in sectors from the volume's first.
    const uint32_t fatOffset = bytes[80] | bytes[81] << 8 | bytes[82] << 16 | uint32_t(bytes[83]) << 24;

    auto log = std::make_shared<std::vector<Transfer>>();
    DriveTable table;
    DriveConfig c;
    c.path = "counting card";
    c.opener = [image = SectorImage::fromBytes(bytes), log]() -> std::unique_ptr<BlockDevice> {
        return std::make_unique<CountingDevice>(image, log, BadSectorSet{});
    };
    table.disks.push_back(c);
    ui::MemoryPort port;
    Program program(port.port(), std::move(table));
    InitialiseDiskAccess(program.disk);
    auto fatReads = [&] {
        int n = 0;
        for (const Transfer& t : *log) n += !t.write && t.lba == fatOffset;
        return n;
    };
    auto openAll = [&] {
        ui::TreeItem hd = ChildNamed(port.tree, ui::kNoTreeItem, "Hard Disk 1");
        ExpandAndList(program, port.tree, hd);
        ui::TreeItem volume = ChildNamed(port.tree, hd, "exFAT Disk");
        ExpandAndList(program, port.tree, volume);
        ui::TreeItem root = ChildNamed(port.tree, volume, "Root Directory");
        ExpandAndList(program, port.tree, root);
        for (const char* name : {"Root Directory", "Allocation Bitmap", "Up-case Table"}) {
            const DiskItem item = *port.tree.itemData(ChildNamed(port.tree, volume, name));
            SelectionChanged(program, &item);
        }
    };
    openAll();
    EXPECT_EQ(fatReads(), 1);
    EXPECT_EQ(program.pages.PageMode, PageCluster);  // the up-case table's clusters
    EXPECT_TRUE(port.messages.texts().empty());
    RefreshTree(program);
    openAll();
    EXPECT_EQ(fatReads(), 2);
}

}  // namespace
