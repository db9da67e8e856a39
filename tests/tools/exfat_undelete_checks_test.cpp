// exFAT Undelete's checks before it writes, on a card made by mkfs.exfat
// with files added and deleted here byte by byte: an allocation bitmap that
// shares a cluster with another structure, or is shorter than the volume's
// clusters need, is refused with its reason and nothing written; a read-only
// drive is refused before the question, as FAT Undelete refuses it; a write
// that fails part-way says what was written and what was not.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "../tree/tree_test_util.h"
#include "imaging/imaging.h"
#include "pages/pages.h"
#include "support/exfat_card.h"
#include "support/image_drives.h"
#include "support/run_cli.h"
#include "tools/undelete.h"

namespace quarnel {
namespace {

using test::ExfatCard;

// The card: in the root a folder "dir" (with "gone2.bin" deleted in it),
// "hello.txt", and "gone.bin" deleted (3 clusters of 4 KiB).
struct Card {
    ExfatCard x = ExfatCard::Format(16384, "-L CARD");
    uint64_t dir = 0, hello = 0, gone = 0, gone2 = 0;
    uint32_t dirCluster = 0;
    Card()
    {
        if (x.empty()) return;
        dir = x.add(x.root(), "dir", 0, true);
        dirCluster = x.firstCluster(dir);
        hello = x.add(x.root(), "hello.txt", 100);
        gone2 = x.add(dirCluster, "gone2.bin", 5000);
        x.remove(gone2);
        gone = x.add(x.root(), "gone.bin", 9000);
        x.remove(gone);
        // Its chain cleared too, so that Undelete's own is seen.
        for (uint32_t k = 0; k < 3; ++k) ExfatCard::Put(x.b, x.fat(x.firstCluster(gone) + k), 4, 0);
    }
};

// A device whose writes fail at the sectors given (reads pass), as a medium
// that gives out under writing.
class WritesFailAt : public BlockDevice {
public:
    WritesFailAt(std::unique_ptr<BlockDevice> inner, std::set<uint64_t> bad) : inner_(std::move(inner)), bad_(bad) {}
    uint64_t sectorCount() const override { return inner_->sectorCount(); }
    bool readOnly() const override { return inner_->readOnly(); }
    uint64_t read(uint64_t lba, uint32_t count, uint8_t* buffer) override { return inner_->read(lba, count, buffer); }
    uint64_t write(uint64_t lba, uint32_t count, const uint8_t* buffer) override
    {
        auto it = bad_.lower_bound(lba);
        if (it != bad_.end() && *it < lba + count) return 0;
        return inner_->write(lba, count, buffer);
    }

private:
    std::unique_ptr<BlockDevice> inner_;
    std::set<uint64_t> bad_;
};

// A program over the card as Hard Disk 1 (no partition table), the tree
// open down to the root directory.
struct Rig {
    explicit Rig(const ExfatCard::Bytes& bytes, std::set<uint64_t> failWrites = {})
        : image(imaging::SectorImage::fromBytes(bytes))
    {
        DriveTable table;
        table.disks.push_back(testkit::ImageDrive(image, false));
        if (!failWrites.empty())
            table.disks.back().opener = [image = image, failWrites]() -> std::unique_ptr<BlockDevice> {
                return std::make_unique<WritesFailAt>(testkit::OpenImage(image), failWrites);
            };
        program = std::make_unique<Program>(port.port(), table);
        InitialiseDiskAccess(program->disk);
        ui::TreeItem hd = port.tree.children(ui::kNoTreeItem).at(0);
        ExpandTreeItem(*program, hd);
        volume = ChildNamed(port.tree, hd, "exFAT Disk");
        ExpandTreeItem(*program, volume);
        root = ChildNamed(port.tree, volume, "Root Directory");
        ExpandTreeItem(*program, root);
    }
    ~Rig() { CloseDiskAccess(program->disk); }
    // Undelete of the deleted row `name` on the page of the directory at
    // `path` below the root (empty: the root), every question answered Yes.
    bool undelete(const std::string& name, const std::string& path = "")
    {
        ui::TreeItem at = path.empty() ? root : ChildNamed(port.tree, root, path);
        shown = *port.tree.itemData(at);
        SelectionChanged(*program, &shown);
        EXPECT_EQ(program->pages.PageMode, PageExfatDirectory);
        int row = -1;
        for (std::size_t r = 0; r < program->pages.ExfatRows.size(); ++r)
            if (program->pages.ExfatRows[r].diskName == name && program->pages.ExfatRows[r].deleted) row = int(r);
        EXPECT_GE(row, 0) << name;
        port.list.selected = {row};
        port.messages.answers.assign(4, ui::Answer::Yes);
        port.messages.shown.clear();
        return Undelete(*program);
    }
    std::vector<std::string> texts() const { return port.messages.texts(); }
    std::shared_ptr<imaging::SectorImage> image;
    ui::MemoryPort port;
    std::unique_ptr<Program> program;
    ui::TreeItem volume = ui::kNoTreeItem, root = ui::kNoTreeItem;
    DiskItem shown;
};

class ExfatUndeleteChecks : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (card.x.empty()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) missing";
    }
    Card card;
};

// The sound case first: the set is in use again, its checksum matches, the
// bitmap marks its clusters, fsck.exfat finds the volume clean.
TEST_F(ExfatUndeleteChecks, AHealthyCardIsUndeleted)
{
    Rig rig(card.x.b);
    EXPECT_TRUE(rig.undelete("gone.bin")) << ::testing::PrintToString(rig.texts());
    ExfatCard after = card.x;
    after.b = rig.image->bytes();
    EXPECT_TRUE(after.inUse(card.gone));
    EXPECT_TRUE(after.sealed(card.gone));
    for (uint32_t k = 0; k < 3; ++k) EXPECT_TRUE(after.used(card.x.firstCluster(card.gone) + k));
    EXPECT_TRUE(after.sealed(card.dir));
    if (ToolsPresent({"fsck.exfat"})) {
        TempDir dir;
        std::ofstream(dir.path + "/a.img", std::ios::binary)
            .write(reinterpret_cast<const char*>(after.b.data()), std::streamsize(after.b.size()));
        EXPECT_EQ(RunCommand("fsck.exfat -n '" + dir.path + "/a.img'").status, 0);
    }
}

// The bitmap's entry pointed at another structure's first cluster, or made
// shorter than the volume's clusters need: refused, the image unchanged.
TEST_F(ExfatUndeleteChecks, ABitmapThatIsNoSoundOneIsRefusedAndNothingWritten)
{
    const ExfatCard& x = card.x;
    const uint32_t hello = x.firstCluster(card.hello);
    const uint32_t bitmap = x.bitmapCluster();
    const std::string refused = "!  Undelete not possible!  Nothing written.";
    struct Case {
        const char* name;
        std::function<void(ExfatCard&)> damage;
        std::string in;  // the directory undeleted in ("" the root)
        std::string file;
        std::string text;
    } cases[] = {
        {"bitmap at a folder's cluster", [&](ExfatCard& c) { c.rootField(0x81, 20, 4, card.dirCluster); }, "",
         "gone.bin",
         "The allocation bitmap's cluster " + std::to_string(card.dirCluster) + " is also one of the directory \"dir\"" + refused},
        {"bitmap at the directory undeleted in", [&](ExfatCard& c) { c.rootField(0x81, 20, 4, card.dirCluster); },
         "dir", "gone2.bin",
         "The allocation bitmap's cluster " + std::to_string(card.dirCluster) + " is also one of the directory written here" + refused},
        {"bitmap at the root", [&](ExfatCard& c) { c.rootField(0x81, 20, 4, c.root()); }, "dir", "gone2.bin",
         "The allocation bitmap's cluster " + std::to_string(x.root()) + " is also one of the root directory" + refused},
        {"bitmap at the up-case table", [&](ExfatCard& c) { c.rootField(0x81, 20, 4, c.upcaseCluster()); }, "",
         "gone.bin",
         "The allocation bitmap's cluster " + std::to_string(x.upcaseCluster()) + " is also one of the up-case table" + refused},
        {"bitmap at a file's cluster", [&](ExfatCard& c) { c.rootField(0x81, 20, 4, hello); }, "", "gone.bin",
         "The allocation bitmap's cluster " + std::to_string(hello) + " is also one of the file \"hello.txt\"" + refused},
        {"the deleted file given the bitmap's cluster", [&](ExfatCard& c) {
             c.mark(bitmap, false);
             ExfatCard::Put(c.b, card.gone + 32 + 20, 4, bitmap);
             c.seal(card.gone);
         }, "", "gone.bin",
         "The allocation bitmap's cluster " + std::to_string(bitmap) + " is also one of the clusters \"gone.bin\" gets back" + refused},
        {"bitmap's DataLength too small", [&](ExfatCard& c) { c.rootField(0x81, 24, 8, (c.count() + 7) / 8 - 1); }, "",
         "gone.bin",
         "The allocation bitmap's entry gives it " + std::to_string((x.count() + 7) / 8 - 1) + " bytes, fewer than the " +
             std::to_string((x.count() + 7) / 8) + " the volume's " + std::to_string(x.count()) + " clusters need" + refused},
        {"bitmap past the heap", [&](ExfatCard& c) { c.rootField(0x81, 20, 4, c.count() + 2); }, "", "gone.bin",
         "The allocation bitmap lies outside the cluster heap!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExfatCard damaged = x;
        c.damage(damaged);
        Rig rig(damaged.b);
        EXPECT_FALSE(rig.undelete(c.file, c.in));
        EXPECT_EQ(rig.texts(), std::vector<std::string>{c.text});
        EXPECT_TRUE(rig.image->bytes() == damaged.b) << "something was written";
    }
}

// A drive that takes no writes: refused before the question, in the words
// every other writer uses, once; nothing written.
TEST_F(ExfatUndeleteChecks, AReadOnlyCardIsRefusedBeforeTheQuestion)
{
    TempDir dir;
    const std::string path = dir.path + "/card.img";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(card.x.b.data()), std::streamsize(card.x.b.size()));
    test::CliResult page = test::RunCli({"--disk", path, "page", "hd1/exFAT Disk/Root Directory", "--tsv"});
    std::istringstream lines(page.out);
    std::string line;
    std::getline(lines, line);
    int row = -1;
    for (int r = 0; std::getline(lines, line); ++r)
        if (line.rfind("gone.bin\t", 0) == 0) row = r;
    ASSERT_GE(row, 0) << page.out;
    for (bool mode : {false, true}) {
        SCOPED_TRACE(mode ? "0444" : "--read-only");
        std::vector<std::string> args{"--disk", path};
        if (!mode) args.push_back("--read-only");
        else ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        for (const std::string& a : {std::string("--yes"), std::string("undelete"),
                                     std::string("hd1/exFAT Disk/Root Directory"), std::to_string(row)})
            args.push_back(a);
        test::CliResult r = test::RunCli(args);
        if (mode) ::chmod(path.c_str(), 0644);
        EXPECT_EQ(r.status, 1);
        const std::string reason = mode ? "the image file's mode (0444) lets no one write it" : "--read-only was given";
        EXPECT_EQ(r.err, "Quarnel: Nothing was written: Hard Disk 1 (" + path + ") is read-only because " + reason + ".\n");
    }
}

// Writes that fail at one structure's sectors: what was written before it
// is named, and what is left after it.
TEST_F(ExfatUndeleteChecks, AWriteThatFailsSaysWhatWasWrittenAndWhatWasNot)
{
    const ExfatCard& x = card.x;
    const uint32_t first = x.firstCluster(card.gone);
    const uint64_t dirSector = uint64_t(card.gone) / 512;
    const uint64_t fatSector = x.fatOffset() + uint64_t(first) * 4 / 512;
    const uint64_t bitmapSector = x.clusterSector(x.bitmapCluster()) + (first - 2) / 8 / 512;
    ASSERT_EQ(x.perCluster(), 8u);  // mkfs.exfat's 4 KiB clusters on 8 MiB
    struct Case {
        const char* name;
        uint64_t bad;
        std::string text;
        bool bitmapMarked, chained;
    } cases[] = {
        {"the directory", dirSector,
         "The allocation bitmap and FAT 1 were written; the directory cannot be written!  Of its 8 sectors written, "
         "sector " + std::to_string(dirSector) + " of Hard Disk 1 could not be written; the others were.",
         true, true},
        {"FAT 1", fatSector,
         "The allocation bitmap was written; FAT 1 cannot be written successfully!  The directory was not written.",
         true, false},
        {"the bitmap", bitmapSector,
         "The allocation bitmap cannot be written!  Of its 8 sectors written, sector " + std::to_string(bitmapSector) +
             " of Hard Disk 1 could not be written; the others were.  FAT 1 and the directory were not written.",
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(x.b, {c.bad});
        EXPECT_FALSE(rig.undelete("gone.bin"));
        ASSERT_EQ(rig.texts().size(), 2u);  // the question, then the failure
        EXPECT_EQ(rig.texts()[1], c.text);
        ExfatCard after = x;
        after.b = rig.image->bytes();
        EXPECT_EQ(after.used(first), c.bitmapMarked);
        EXPECT_EQ(ExfatCard::Get(after.b, after.fat(first), 4), c.chained ? first + 1 : 0u);
        EXPECT_FALSE(after.inUse(card.gone));
    }
}

}  // namespace
}  // namespace quarnel
