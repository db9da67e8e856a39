// Tree expansion on both back-ends: partition chains, boot records, fixed
// and cluster-chain directories, their records, the failure messages, the
// expanded-once rule, the context menu and Refresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "pages/pages.h"
#include "tools/program.h"
#include "imaging/imaging.h"
#include "support/image_drives.h"
#include "tree/fat.h"
#include "tree/tree.h"
#include "ui/memory_port.h"

#include "tree_test_util.h"

using namespace quarnel;
using namespace quarnel::imaging;
using namespace quarnel::testkit;

namespace {

// A program over drives built by the testkit, as the tree pane would drive it.
struct TreeRig {
    explicit TreeRig(DriveTable table, Backend backend)
    {
        table.backend = backend;
        table.biosLibraryPath = std::string(QUARNEL_BIN_DIR) + "/libdodo32.so";
        program = std::make_unique<Program>(port.port(), std::move(table));
        InitialiseDiskAccess(program->disk);
    }
    ui::MemoryTreePane& tree() { return port.tree; }
    std::vector<std::string> texts(ui::TreeItem parent) const { return port.tree.childTexts(parent); }
    ui::TreeItem child(ui::TreeItem parent, const std::string& text) { return ChildNamed(port.tree, parent, text); }
    ui::TreeItem root(const std::string& text) { return child(ui::kNoTreeItem, text); }
    std::vector<std::string> expand(ui::TreeItem item) { return ExpandAndList(*program, port.tree, item); }
    const DiskItem& data(ui::TreeItem item) { return *port.tree.itemData(item); }
    bool button(ui::TreeItem item) { return port.tree.node(item).expandButton; }
    std::vector<std::string> messages() const { return port.messages.texts(); }

    ui::MemoryPort port;
    std::unique_ptr<Program> program;
};

DriveConfig diskDrive(const DiskBuilder& disk)
{
    DriveConfig c = ImageDrive(disk.image(), false);
    c.heads = disk.heads();  // the BIOS geometry, whatever the tables say
    c.sectorsPerTrack = disk.sectorsPerTrack();
    return c;
}

// The demo-like floppy of most tests.
FatVolume sampleFloppy()
{
    FatFormat f = FatFormat::Floppy1440();
    f.label = "SAMPLE";
    FatVolume fd(f);
    fd.file("README.TXT", "read me\r\n")
        .file("A long name spread over three slots.txt", std::string(700, 'a'))
        .file("GONE.TXT", "deleted")
        .remove("GONE.TXT")
        .file("Sub/inner file.txt", "inner")
        .fillDirectory("Sub", 16)
        .file("Sub/Name in the second cluster.txt", "second")
        .mkdir("Sub/Deeper");
    return fd;
}

class TreeExpansion : public ::testing::TestWithParam<Backend> {};

}  // namespace

TEST_P(TreeExpansion, FloppyBootRecordRootAndSubDirectory)
{
    FatVolume fd = sampleFloppy();
    DriveTable table;
    table.floppies.push_back(MemoryDrive(fd.bytes(), true));
    TreeRig rig(table, GetParam());
    ASSERT_EQ(rig.texts(ui::kNoTreeItem), (std::vector<std::string>{"Floppy Disk 1"}));
    ui::TreeItem floppy = rig.root("Floppy Disk 1");

    EXPECT_EQ(rig.expand(floppy), (std::vector<std::string>{"FAT 1", "FAT 2", "Root Directory"}));
    ui::TreeItem fat1 = rig.child(floppy, "FAT 1"), fat2 = rig.child(floppy, "FAT 2");
    ui::TreeItem root = rig.child(floppy, "Root Directory");
    EXPECT_FALSE(rig.button(fat1));
    EXPECT_FALSE(rig.button(fat2));
    EXPECT_TRUE(rig.button(root));
    const DiskItem& f2 = rig.data(fat2);
    EXPECT_EQ(f2.kind, Fat12);
    EXPECT_EQ(f2.fatType, kFat12);
    EXPECT_EQ(f2.sectorCount, 9u);
    EXPECT_EQ(f2.relativeSector, 10u);
    EXPECT_EQ(f2.heads, 2);
    EXPECT_EQ(f2.sectorsPerTrack, 18);
    EXPECT_EQ(f2.sectorsPerCluster, 1);
    EXPECT_EQ(f2.totalSectors, 2880u);
    EXPECT_EQ(f2.reservedSectors, 0);  // FAT copies carry no reserved/FAT sizes
    const DiskItem& r = rig.data(root);
    EXPECT_EQ(r.kind, RootDirectory);
    EXPECT_EQ(r.sectorCount, 14u);
    EXPECT_EQ(r.relativeSector, 19u);
    EXPECT_EQ(r.reservedSectors, 1);
    EXPECT_EQ(r.fatSectors, 9u);

    // The label and the deleted file are not listed; README is shown by its
    // 12-character short name, the long name by all of its three slots.
    EXPECT_EQ(rig.expand(root),
              (std::vector<std::string>{"README  .TXT", "A long name spread over three slots.txt", "Sub"}));
    ui::TreeItem readme = rig.child(root, "README  .TXT"), sub = rig.child(root, "Sub");
    EXPECT_FALSE(rig.button(readme));
    EXPECT_TRUE(rig.button(sub));
    const DiskItem& s = rig.data(sub);
    EXPECT_EQ(s.kind, DirEntry);
    EXPECT_EQ(s.sectorCount, 0u);
    EXPECT_EQ(s.relativeSector, 33u);  // the data area
    EXPECT_EQ(s.startCluster, fd.firstCluster("Sub"));
    EXPECT_EQ(s.attributes, 0x10);
    EXPECT_EQ(s.fatType, kFat12);
    EXPECT_EQ(s.fatSectors, 9u);
    EXPECT_EQ(s.reservedSectors, 1);
    EXPECT_EQ(s.heads, 2);
    EXPECT_STREQ(s.name, "Sub");

    // Neither "." nor ".."; the long name whose slots open the second
    // cluster is joined; deleted fillers are not listed.
    EXPECT_EQ(rig.expand(sub), (std::vector<std::string>{"inner file.txt", "Name in the second cluster.txt", "Deeper"}));
    EXPECT_TRUE(rig.button(rig.child(sub, "Deeper")));
    EXPECT_EQ(rig.expand(rig.child(sub, "Deeper")), std::vector<std::string>{});
    EXPECT_TRUE(rig.messages().empty()) << rig.messages()[0];
    EXPECT_EQ(rig.port.status.message(), "");
}

// Damaged long names: a slot whose text ends at a 0 ends the name there, and
// a name whose first character is 0 is no label, so the short name stands.
TEST_P(TreeExpansion, LongNameEndsAtItsFirstZeroAndAnEmptyOneGivesTheShortName)
{
    const std::string zeroFirst = "Zero at the very start.txt";      // 2 slots
    const std::string cutMiddle = "Cut in the middle of a name.txt";  // 3 slots
    FatVolume fd(FatFormat::Floppy1440());
    fd.file("BEFORE.TXT", "b").file(zeroFirst, "z").file(cutMiddle, "c").file("AFTER.TXT", "a");
    // The first character of the slot next to the entry; the third
    // character of the middle slot.
    fd.poke(fd.entryOffset(zeroFirst) - 32 + 1, {0, 0});
    fd.poke(fd.entryOffset(cutMiddle) - 64 + 5, {0, 0});
    std::string shortName = fd.shortName(zeroFirst);
    std::string shortLabel = shortName.substr(0, 8) + "." + shortName.substr(8);

    DriveTable table;
    table.floppies.push_back(MemoryDrive(fd.bytes(), true));
    TreeRig rig(table, GetParam());
    ui::TreeItem floppy = rig.root("Floppy Disk 1");
    rig.expand(floppy);
    EXPECT_EQ(rig.expand(rig.child(floppy, "Root Directory")),
              (std::vector<std::string>{"BEFORE  .TXT", shortLabel, "Cut in the midd", "AFTER   .TXT"}));
    EXPECT_EQ(shortLabel, "ZEROAT~1.TXT");
}

// An entry whose first byte is 0x05 is deleted, like one with 0xE5: the
// tree lists its neighbours and not it, in the fixed root and in a directory
// stored in clusters, with or without a long name.
TEST_P(TreeExpansion, EntriesStartingWith05AreNotListed)
{
    FatVolume fd(FatFormat::Floppy1440());
    fd.file("BEFORE.TXT", "b")
        .file("MARKED.TXT", "m")
        .file("AFTER.TXT", "a")
        .file("Sub/First one.txt", "1")
        .file("Sub/Marked with a long name.txt", "2")
        .file("Sub/LAST.TXT", "3");
    fd.poke(fd.entryOffset("MARKED.TXT"), {0x05});
    fd.poke(fd.entryOffset("Sub/Marked with a long name.txt"), {0x05});

    DriveTable table;
    table.floppies.push_back(MemoryDrive(fd.bytes(), true));
    TreeRig rig(table, GetParam());
    ui::TreeItem floppy = rig.root("Floppy Disk 1");
    rig.expand(floppy);
    ui::TreeItem root = rig.child(floppy, "Root Directory");
    EXPECT_EQ(rig.expand(root), (std::vector<std::string>{"BEFORE  .TXT", "AFTER   .TXT", "Sub"}));
    EXPECT_EQ(rig.expand(rig.child(root, "Sub")), (std::vector<std::string>{"First one.txt", "LAST    .TXT"}));
    EXPECT_TRUE(rig.messages().empty());
}

TEST_P(TreeExpansion, PartitionChainWorkedExample)
{
    // Extended partition at 1,000,000: its first table lists a logical drive
    // at 63 and a link at 500,000; the second table a logical drive at 63.
    DiskBuilder disk(1'600'000);
    disk.primary(0x06, 63, 100000)
        .extended(1'000'000, 600'000)
        .logical(0x06, 1000)
        .logical(0x06, 1000, 1'500'000);
    DriveTable table;
    table.disks.push_back(diskDrive(disk));
    TreeRig rig(table, GetParam());
    ui::TreeItem hd = rig.root("Hard Disk 1");
    EXPECT_EQ(rig.expand(hd), (std::vector<std::string>{"16-Bit FAT Disk", "Extended DOS Partition", "Whole Disk"}));
    ui::TreeItem ext = rig.child(hd, "Extended DOS Partition");
    EXPECT_EQ(rig.data(rig.child(hd, "16-Bit FAT Disk")).baseLba, 63u);
    EXPECT_EQ(rig.data(ext).baseLba, 1'000'000u);
    EXPECT_EQ(rig.data(ext).kind, ExtendedPartition);
    EXPECT_EQ(rig.expand(ext), (std::vector<std::string>{"16-Bit FAT Disk", "Extended DOS Partition"}));
    ui::TreeItem logical1 = rig.child(ext, "16-Bit FAT Disk");
    ui::TreeItem ext2 = rig.child(ext, "Extended DOS Partition");
    EXPECT_EQ(rig.data(logical1).baseLba, 1'000'063u);
    EXPECT_EQ(rig.data(logical1).kind, BootRecord);
    EXPECT_EQ(rig.data(ext2).baseLba, 1'500'000u);
    EXPECT_EQ(rig.expand(ext2), (std::vector<std::string>{"16-Bit FAT Disk"}));
    EXPECT_EQ(rig.data(rig.child(ext2, "16-Bit FAT Disk")).baseLba, 1'500'063u);
    // The CHS fields come from the slot; the geometry is that of the disk.
    const DiskItem& l1 = rig.data(logical1);
    uint32_t lba = 1'000'063, cylinder = lba / (255 * 63);
    EXPECT_EQ(l1.cylinder, cylinder & 0xFF);
    EXPECT_EQ(l1.head, (lba / 63) % 255);
    EXPECT_EQ(l1.sector, (lba % 63 + 1) | ((cylinder >> 2) & 0xC0));
    EXPECT_TRUE(rig.messages().empty());
}

TEST_P(TreeExpansion, EachChainKeepsItsOwnValues)
{
    // Two disks with chains of different starts and links; their tables are
    // expanded in turn, each between two expansions of the other.
    auto makeDisk = [](uint32_t start, uint32_t second) {
        DiskBuilder d(start + second + 10000);
        d.extended(start, second + 5000).logical(0x06, 500).logical(0x0B, 500, start + second);
        return d;
    };
    DiskBuilder a = makeDisk(200'000, 300'000), b = makeDisk(700'000, 40'000);
    DriveTable table;
    table.disks.push_back(diskDrive(a));
    table.disks.push_back(diskDrive(b));
    TreeRig rig(table, GetParam());
    ui::TreeItem hdA = rig.root("Hard Disk 1"), hdB = rig.root("Hard Disk 2");
    rig.expand(hdA);
    rig.expand(hdB);
    ui::TreeItem extA = rig.child(hdA, "Extended DOS Partition"), extB = rig.child(hdB, "Extended DOS Partition");
    rig.expand(extB);
    rig.expand(extA);
    ui::TreeItem extB2 = rig.child(extB, "Extended DOS Partition");
    ui::TreeItem extA2 = rig.child(extA, "Extended DOS Partition");
    rig.expand(extB2);
    rig.expand(extA2);
    EXPECT_EQ(rig.data(rig.child(extA, "16-Bit FAT Disk")).baseLba, 200'063u);
    EXPECT_EQ(rig.data(extA2).baseLba, 500'000u);
    EXPECT_EQ(rig.data(rig.child(extA2, "32-Bit FAT Disk")).baseLba, 500'063u);
    EXPECT_EQ(rig.data(rig.child(extA2, "32-Bit FAT Disk")).fatType, kFat32);
    EXPECT_EQ(rig.data(rig.child(extB, "16-Bit FAT Disk")).baseLba, 700'063u);
    EXPECT_EQ(rig.data(extB2).baseLba, 740'000u);
    EXPECT_EQ(rig.data(rig.child(extB2, "32-Bit FAT Disk")).baseLba, 740'063u);
}

TEST_P(TreeExpansion, MasterTableSlotsTypesAndLabels)
{
    // Slot 2 empty, slot 3 extended, slot 4 a primary after it; every type of
    // the label table in the extended chain.
    DiskBuilder disk(300'000);
    disk.primary(0x01, 63, 1000).emptySlot().extended(10'000, 200'000, 0x0F).primary(0x07, 250'000, 1000);
    uint32_t ebr = 10'000;
    const uint8_t types[] = {0x04, 0x06, 0x0B, 0x0C, 0x0E, 0x07, 0x83};
    for (uint8_t type : types) {
        disk.logical(type, 100, ebr);
        ebr += 1000;
    }
    DriveTable table;
    table.disks.push_back(diskDrive(disk));
    TreeRig rig(table, GetParam());
    ui::TreeItem hd = rig.root("Hard Disk 1");
    EXPECT_EQ(rig.expand(hd), (std::vector<std::string>{"12-Bit FAT Disk", "Extended 32-bit Partition", "Unknown", "Whole Disk"}));
    ui::TreeItem fourth = rig.child(hd, "Unknown");
    EXPECT_EQ(rig.data(fourth).baseLba, 250'000u);
    EXPECT_EQ(rig.data(fourth).kind, BootRecord);
    EXPECT_EQ(rig.data(fourth).fatType, kFatUnknown);
    EXPECT_EQ(rig.data(hd).int13Ext, GetParam() == Backend::Bios ? 1u : 0u);
    EXPECT_EQ(rig.data(fourth).int13Ext, rig.data(hd).int13Ext);

    const char* labels[] = {"16-Bit FAT Disk", "16-Bit FAT Disk", "32-Bit FAT Disk", "32-Bit FAT Disk",
                            "16-Bit FAT Disk", "Unknown", "Unknown"};
    ui::TreeItem at = rig.child(hd, "Extended 32-bit Partition");
    for (std::size_t i = 0; i < std::size(types); ++i) {
        SCOPED_TRACE(i);
        auto texts = rig.expand(at);
        ASSERT_GE(texts.size(), 1u);
        EXPECT_EQ(texts[0], labels[i]);
        const DiskItem& logical = rig.data(rig.tree().children(at)[0]);
        EXPECT_EQ(logical.baseLba, 10'000u + 1000 * i + 63);
        EXPECT_EQ(logical.fatType, (types[i] == 0x0B || types[i] == 0x0C) ? kFat32 : kFatUnknown);
        if (i + 1 < std::size(types)) {
            ASSERT_EQ(texts.size(), 2u);
            EXPECT_EQ(texts[1], "Extended DOS Partition");  // links are written as 0x05
            at = rig.tree().children(at)[1];
        }
    }
}

TEST_P(TreeExpansion, UnknownTypeExpandsAsABootRecord)
{
    DiskBuilder disk(5 * DiskBuilder::kCylinder255x63);
    FatFormat f = FatFormat::Fat16(disk.cylinders(4) - 63);
    f.hiddenSectors = 63;
    disk.primary(0x07, 63, f.totalSectors, FatVolume(f).file("INSIDE.TXT", "x"));
    DriveTable table;
    table.disks.push_back(diskDrive(disk));
    TreeRig rig(table, GetParam());
    ui::TreeItem hd = rig.root("Hard Disk 1");
    rig.expand(hd);
    ui::TreeItem unknown = rig.child(hd, "Unknown");
    EXPECT_EQ(rig.expand(unknown), (std::vector<std::string>{"FAT 1", "FAT 2", "Root Directory"}));
    ui::TreeItem root = rig.child(unknown, "Root Directory");
    EXPECT_EQ(rig.data(root).fatType, kFat16);
    EXPECT_EQ(rig.data(root).baseLba, 63u);
    EXPECT_EQ(rig.expand(root), (std::vector<std::string>{"INSIDE  .TXT"}));
}

TEST_P(TreeExpansion, Fat32RootIsAClusterChainWithItsLabel)
{
    DiskBuilder disk(6 * DiskBuilder::kCylinder255x63);
    FatFormat f = FatFormat::Fat32(disk.cylinders(6) - 63);
    f.label = "VOLUME32";
    f.hiddenSectors = 63;
    FatVolume v(f);
    EntryOptions high;
    high.firstCluster = 70'000;  // above 65,535: the high word counts
    v.file("Far away file.bin", std::string(3000, 'f'), high).file("Folder/in folder.txt", "x");
    for (int i = 0; i < 20; ++i) v.file("A name long enough for two slots " + std::to_string(i), "n");
    disk.primary(0x0C, 63, f.totalSectors, v);
    DriveTable table;
    table.disks.push_back(diskDrive(disk));
    TreeRig rig(table, GetParam());
    ui::TreeItem hd = rig.root("Hard Disk 1");
    rig.expand(hd);
    ui::TreeItem part = rig.child(hd, "32-Bit FAT Disk");
    EXPECT_EQ(rig.expand(part), (std::vector<std::string>{"FAT 1", "FAT 2", "Root Directory"}));
    ui::TreeItem root = rig.child(part, "Root Directory");
    const DiskItem& r = rig.data(root);
    EXPECT_EQ(r.kind, DirEntry);
    EXPECT_EQ(r.sectorCount, 0u);
    EXPECT_EQ(r.attributes, 0x10);
    EXPECT_EQ(r.startCluster, 2u);
    EXPECT_EQ(r.relativeSector, v.dataStart());
    EXPECT_EQ(r.fatSectors, v.sectorsPerFat());
    EXPECT_EQ(r.reservedSectors, 32);
    EXPECT_EQ(rig.data(rig.child(part, "FAT 2")).kind, Fat32);
    EXPECT_EQ(rig.data(rig.child(part, "FAT 2")).relativeSector, 32 + v.sectorsPerFat());

    auto names = rig.expand(root);
    ASSERT_EQ(names.size(), 23u);
    EXPECT_EQ(names[0], "VOLUME32.   ");  // the label entry is listed in a cluster directory
    EXPECT_FALSE(rig.button(rig.tree().children(root)[0]));
    EXPECT_EQ(names[1], "Far away file.bin");
    EXPECT_EQ(names[22], "A name long enough for two slots 19");
    EXPECT_EQ(rig.data(rig.child(root, "Far away file.bin")).startCluster, v.firstCluster("Far away file.bin"));
    EXPECT_GE(v.firstCluster("Far away file.bin"), 70'000u);
    EXPECT_EQ(rig.expand(rig.child(root, "Folder")), (std::vector<std::string>{"in folder.txt"}));
    EXPECT_TRUE(rig.messages().empty());
}

TEST_P(TreeExpansion, SectorsPerFatBeyondTheDriveAreRefusedBeforeAllocation)
{
    DiskBuilder disk(3 * DiskBuilder::kCylinder255x63);
    FatFormat f = FatFormat::Fat32(disk.cylinders(3) - 63);
    FatVolume v(f);
    v.file("FILE.TXT", "x").setBootField(FatVolume::BootField::SectorsPerFat32, 0xFFFFFFF0);
    disk.primary(0x0B, 63, f.totalSectors, v);
    DriveTable table;
    table.disks.push_back(diskDrive(disk));
    TreeRig rig(table, GetParam());
    ui::TreeItem hd = rig.root("Hard Disk 1");
    rig.expand(hd);
    ui::TreeItem part = rig.child(hd, "32-Bit FAT Disk");
    rig.expand(part);
    EXPECT_EQ(rig.data(rig.child(part, "FAT 1")).sectorCount, 0xFFFFFFF0u);
    EXPECT_EQ(rig.expand(rig.child(part, "Root Directory")), std::vector<std::string>{});
    EXPECT_EQ(rig.messages(), (std::vector<std::string>{"Fatal Error!  Not able to allocate a Buffer For FAT!"}));
}

TEST_P(TreeExpansion, ChainsThatLoopOrRunPastTheEndStillList)
{
    FatVolume fd(FatFormat::Floppy1440());
    fd.mkdir("LOOP").fillDirectory("LOOP", 16).file("LOOP/LAST.TXT", "l");  // two clusters
    fd.mkdir("PAST").fillDirectory("PAST", 16).file("PAST/LAST.TXT", "p");
    fd.loopChain("LOOP").chainPastEnd("PAST");
    DriveTable table;
    table.floppies.push_back(MemoryDrive(fd.bytes(), true));
    TreeRig rig(table, GetParam());
    ui::TreeItem floppy = rig.root("Floppy Disk 1");
    rig.expand(floppy);
    ui::TreeItem root = rig.child(floppy, "Root Directory");
    rig.expand(root);
    EXPECT_EQ(rig.expand(rig.child(root, "LOOP    .   ")), (std::vector<std::string>{"LAST    .TXT"}));
    EXPECT_EQ(rig.expand(rig.child(root, "PAST    .   ")), (std::vector<std::string>{"LAST    .TXT"}));
    EXPECT_TRUE(rig.messages().empty());
}

TEST_P(TreeExpansion, SelfLinkedExtendedTableCannotBeWalkedInCircles)
{
    // The second table links back to the first, or to itself.
    for (unsigned target : {0u, 1u}) {
        SCOPED_TRACE(target);
        DiskBuilder disk(100'000);
        disk.extended(1000, 50'000).logical(0x06, 100).logical(0x06, 100).linkBack(1, target);
        DriveTable table;
        table.disks.push_back(diskDrive(disk));
        TreeRig rig(table, GetParam());
        ui::TreeItem hd = rig.root("Hard Disk 1");
        rig.expand(hd);
        ui::TreeItem ext = rig.child(hd, "Extended DOS Partition");
        rig.expand(ext);
        ui::TreeItem ext2 = rig.child(ext, "Extended DOS Partition");
        EXPECT_TRUE(rig.button(ext2));
        EXPECT_EQ(rig.expand(ext2), (std::vector<std::string>{"16-Bit FAT Disk", "Extended DOS Partition"}));
        // Listed as the table says, but not expandable.
        ui::TreeItem back = rig.child(ext2, "Extended DOS Partition");
        EXPECT_EQ(rig.data(back).baseLba, disk.ebrs()[target]);
        EXPECT_FALSE(rig.button(back));
    }
}

TEST_P(TreeExpansion, ThirdTableOfAChainLinksFromTheExtendedStart)
{
    // The second table's link counts from the extended start (1,000), not
    // from the second table itself (20,000).
    DiskBuilder disk(100'000);
    disk.extended(1000, 90'000).logical(0x06, 100).logical(0x06, 100, 20'000).logical(0x01, 100, 50'000);
    DriveTable table;
    table.disks.push_back(diskDrive(disk));
    TreeRig rig(table, GetParam());
    ui::TreeItem at = rig.root("Hard Disk 1");
    rig.expand(at);
    at = rig.child(at, "Extended DOS Partition");
    for (uint32_t lba : {20'000u, 50'000u}) {
        rig.expand(at);
        at = rig.child(at, "Extended DOS Partition");
        EXPECT_EQ(rig.data(at).baseLba, lba);
        EXPECT_EQ(rig.data(at).chainExtendedStart, 1000u);
    }
    EXPECT_EQ(rig.expand(at), (std::vector<std::string>{"12-Bit FAT Disk"}));
    EXPECT_EQ(rig.data(rig.child(at, "12-Bit FAT Disk")).baseLba, 50'063u);
    EXPECT_TRUE(rig.messages().empty());
}

TEST_P(TreeExpansion, TwoLinksToTheSameFurtherTableBothExpand)
{
    // Only a table of the chain above is a loop: a second link of the same
    // table to the same further table is listed with its expand button too.
    DiskBuilder disk(100'000);
    disk.extended(1000, 50'000).logical(0x06, 100).logical(0x06, 100);
    uint32_t second = disk.ebrs()[1];
    disk.setSlot(disk.ebrs()[0], 2, PartitionSlot{0, 0x05, second - 1000, 100}, second);
    DriveTable table;
    table.disks.push_back(diskDrive(disk));
    TreeRig rig(table, GetParam());
    ui::TreeItem hd = rig.root("Hard Disk 1");
    rig.expand(hd);
    ui::TreeItem ext = rig.child(hd, "Extended DOS Partition");
    EXPECT_EQ(rig.expand(ext),
              (std::vector<std::string>{"16-Bit FAT Disk", "Extended DOS Partition", "Extended DOS Partition"}));
    std::vector<ui::TreeItem> children = rig.tree().children(ext);
    ASSERT_EQ(children.size(), 3u);
    for (ui::TreeItem link : {children[1], children[2]}) {
        EXPECT_EQ(rig.data(link).baseLba, second);
        EXPECT_TRUE(rig.button(link));
        EXPECT_EQ(rig.expand(link), (std::vector<std::string>{"16-Bit FAT Disk"}));
    }
}

namespace {

struct DamageCase {
    const char* name;
    std::function<void(FatVolume&)> damage;
    std::vector<std::string> path;  // the children to expand below the floppy
    std::vector<std::string> messages;
    std::vector<std::string> children;  // of the last item
    uint64_t truncateTo = 0;            // sectors of the image kept (0: all)
};

class TreeDamage : public ::testing::TestWithParam<std::tuple<Backend, int>> {};

std::vector<DamageCase> damageCases()
{
    using BF = FatVolume::BootField;
    return {
        {"ZeroBytesPerSector", [](FatVolume& v) { v.setBootField(BF::BytesPerSector, 0); }, {},
         {"Boot Record holds no FAT volume: 0 bytes per sector or 0 sectors per cluster!"}, {}},
        {"ZeroSectorsPerCluster", [](FatVolume& v) { v.setBootField(BF::SectorsPerCluster, 0); }, {},
         {"Boot Record holds no FAT volume: 0 bytes per sector or 0 sectors per cluster!"}, {}},
        // A root directory larger than the drive: told as lying past the
        // drive's end (no allocation of its size); the part inside is listed.
        {"HugeRootDirectory", [](FatVolume& v) { v.setBootField(BF::RootEntries, 0xFFF0); }, {"Root Directory"},
         {"Root Directory lies past the end of Floppy Disk 1 (memory floppy)!  The Boot Record places it at sectors "
          "19 to 4,113, but the drive holds 1,500 sectors.  The drive is smaller than the volume its Boot Record "
          "describes."},
         {"README  .TXT", "A long name spread over three slots.txt", "Sub"}, 1500},
        // The image ends inside the root directory: told so, and what lies
        // inside the drive is listed.
        {"TruncatedInRoot", [](FatVolume&) {}, {"Root Directory"},
         {"Root Directory lies past the end of Floppy Disk 1 (memory floppy)!  The Boot Record places it at sectors "
          "19 to 32, but the drive holds 20 sectors.  The drive is smaller than the volume its Boot Record "
          "describes."},
         {"README  .TXT", "A long name spread over three slots.txt", "Sub"}, 20},
        // The image ends right before the sub-directory's first cluster (6,
        // at sector 37).
        {"TruncatedBeforeData", [](FatVolume&) {}, {"Root Directory", "Sub"}, {"Not able to load the sub-directory"},
         {}, 37},
    };
}

}  // namespace

TEST_P(TreeDamage, ExpandsWithTheMessageAndNeverCrashes)
{
    auto [backend, index] = GetParam();
    DamageCase c = damageCases()[static_cast<std::size_t>(index)];
    SCOPED_TRACE(c.name);
    FatVolume fd = sampleFloppy();
    ASSERT_EQ(fd.clusterSector(fd.firstCluster("Sub")), 37u);
    c.damage(fd);
    Bytes bytes = fd.bytes();
    if (c.truncateTo) bytes.resize(c.truncateTo * 512);
    DriveTable table;
    table.floppies.push_back(MemoryDrive(bytes, true));
    TreeRig rig(table, backend);
    ui::TreeItem at = rig.root("Floppy Disk 1");
    rig.expand(at);
    for (const auto& name : c.path) {
        at = rig.child(at, name);
        ASSERT_NE(at, ui::kNoTreeItem);
        rig.expand(at);
    }
    EXPECT_EQ(rig.messages(), c.messages);
    EXPECT_EQ(rig.texts(at), c.children);
    EXPECT_EQ(rig.port.status.message(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, TreeDamage,
                         ::testing::Combine(::testing::Values(Backend::Device, Backend::Bios),
                                            ::testing::Range(0, int(damageCases().size()))),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == Backend::Bios ? "bios_" : "device_") +
                                    damageCases()[std::size_t(std::get<1>(info.param))].name;
                         });

TEST_P(TreeExpansion, UnreadableStructuresGiveTheirMessages)
{
    FatVolume fd = sampleFloppy();
    DiskBuilder disk(3 * DiskBuilder::kCylinder255x63);
    FatFormat f = FatFormat::Fat16(DiskBuilder::kCylinder255x63 * 2 - 63);
    disk.primary(0x06, 63, f.totalSectors, FatVolume(f).file("SUB/FILE.TXT", "x"));
    // An extended slot whose table lies past the end of the disk.
    uint32_t beyond = 10 * DiskBuilder::kCylinder255x63;
    disk.setSlot(0, 1, PartitionSlot{0, 0x05, beyond, 1000}, beyond);
    DriveTable table;
    table.floppies.push_back(MemoryDrive(fd.bytes(), true));
    // The floppy's FATs (sectors 1-18) and the second root sector are bad.
    BadSectorSet bad;
    for (uint64_t s = 1; s <= 18; ++s) bad.insert(s);
    bad.insert(20);
    table.floppies[0].opener = [bytes = fd.bytes(), bad]() -> std::unique_ptr<BlockDevice> {
        return std::make_unique<BadSectorDevice>(std::make_unique<MemoryDevice>(bytes), bad);
    };
    table.disks.push_back(diskDrive(disk));
    TreeRig rig(table, GetParam());

    ui::TreeItem floppy = rig.root("Floppy Disk 1");
    rig.expand(floppy);
    ui::TreeItem root = rig.child(floppy, "Root Directory");
    // Sector 20 of the root is unreadable: it lists as deleted entries.
    EXPECT_EQ(rig.expand(root),
              (std::vector<std::string>{"README  .TXT", "A long name spread over three slots.txt", "Sub"}));
    EXPECT_EQ(rig.messages(), (std::vector<std::string>{"Root Directory not fully accessible!"}));
    rig.port.messages.shown.clear();
    EXPECT_EQ(rig.expand(rig.child(root, "Sub")), std::vector<std::string>{});
    EXPECT_EQ(rig.messages(), (std::vector<std::string>{"FAT not accessible!"}));
    rig.port.messages.shown.clear();

    ui::TreeItem hd = rig.root("Hard Disk 1");
    rig.expand(hd);
    EXPECT_EQ(rig.expand(rig.child(hd, "Extended DOS Partition")), std::vector<std::string>{});
    EXPECT_EQ(rig.messages(), (std::vector<std::string>{"Extended partition not accessible!"}));
}

// A directory stored in clusters is listed from the second FAT copy when any
// sector of the first cannot be read. The copies differ on purpose: in the
// first the directory's chain ends after its first cluster, in the second it
// goes on to the next, so the listing shows which copy was read.
TEST_P(TreeExpansion, DirectoryChainComesFromTheSecondFatWhenTheFirstCannotBeRead)
{
    // A floppy whose "Sub" holds FIRST.TXT in cluster 2 and SECOND.TXT in 3.
    FatVolume fd(FatFormat::Floppy1440());
    fd.mkdir("Sub").file("Sub/FIRST.TXT", "").fillDirectory("Sub", 16).file("Sub/SECOND.TXT", "");
    ASSERT_EQ(fd.clusters("Sub"), (std::vector<uint32_t>{2, 3}));
    fd.poke(512 + 3, {0xFF, 0xFF, 0xFF});  // FAT 1 (sectors 1-9): entries 2 and 3 both 0xFFF
    ASSERT_EQ(fd.fatEntry(2, 1), 3u);       // FAT 2 (sectors 10-18) keeps 2 -> 3

    // A FAT32 partition at 63 whose root holds F00..F15 in cluster 2 and
    // F16..F19 in cluster 3 (one sector per cluster, 16 entries each).
    DiskBuilder disk(6 * DiskBuilder::kCylinder255x63);
    FatFormat f = FatFormat::Fat32(disk.cylinders(6) - 63);
    f.hiddenSectors = 63;
    FatVolume v(f);
    auto fileName = [](int i) { return std::string(i < 10 ? "F0" : "F") + std::to_string(i); };
    for (int i = 0; i < 20; ++i) v.file(fileName(i) + ".TXT", "");
    ASSERT_EQ(v.fatEntry(2, 1), 3u);
    v.poke(uint64_t(v.fatStart(0)) * 512 + 8, {0xFF, 0xFF, 0xFF, 0x0F});  // FAT 1: entry 2 ends the root
    disk.primary(0x0C, 63, f.totalSectors, v);
    const uint64_t fat32 = 63 + 32, spf = v.sectorsPerFat();  // FAT 1 of the partition: sectors fat32 ..

    std::vector<std::string> firstCluster, bothClusters;
    for (int i = 0; i < 20; ++i) {
        if (i < 16) firstCluster.push_back(fileName(i) + "     .TXT");
        bothClusters.push_back(fileName(i) + "     .TXT");
    }
    const std::vector<std::string> subFirst{"FIRST   .TXT"}, subBoth{"FIRST   .TXT", "SECOND  .TXT"};

    auto range = [](uint64_t from, uint64_t count) {
        BadSectorSet s;
        for (uint64_t i = 0; i < count; ++i) s.insert(from + i);
        return s;
    };
    struct Case {
        const char* name;
        BadSectorSet floppyBad, diskBad;
        std::vector<std::string> sub, root;
    } cases[] = {
        {"all readable: the first copy", {}, {}, subFirst, firstCluster},
        {"the whole first copy bad", range(1, 9), range(fat32, spf), subBoth, bothClusters},
        {"the first copy's first sector bad", {1}, {fat32}, subBoth, bothClusters},
        // The FAT is read in runs of 128 sectors, each from the first copy
        // that gives it: the hard disk's run of entry 2 comes from the
        // first copy, whose last sector lies in a later run.
        {"the first copy's last sector bad", {9}, {fat32 + spf - 1}, subBoth, spf > 128 ? firstCluster : bothClusters},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriveTable table;
        table.floppies.push_back(MemoryDrive(fd.bytes(), true));
        table.floppies[0].badSectors = c.floppyBad;
        table.disks.push_back(diskDrive(disk));
        table.disks[0].badSectors = c.diskBad;
        TreeRig rig(table, GetParam());

        ui::TreeItem floppy = rig.root("Floppy Disk 1");
        rig.expand(floppy);
        ui::TreeItem root = rig.child(floppy, "Root Directory");
        EXPECT_EQ(rig.expand(root), std::vector<std::string>{"Sub"});
        EXPECT_EQ(rig.expand(rig.child(root, "Sub")), c.sub);

        ui::TreeItem hd = rig.root("Hard Disk 1");
        rig.expand(hd);
        ui::TreeItem part = rig.child(hd, "32-Bit FAT Disk");
        rig.expand(part);
        EXPECT_EQ(rig.expand(rig.child(part, "Root Directory")), c.root);
        EXPECT_TRUE(rig.messages().empty()) << rig.messages()[0];
    }
}

TEST(TreeMessages, UnreadableDiskAndBootRecord)
{
    DriveTable table;
    table.floppies.push_back(MemoryDrive(Bytes(512 * 4, 0), true));
    table.floppies[0].opener = []() -> std::unique_ptr<BlockDevice> {
        return std::make_unique<BadSectorDevice>(std::make_unique<MemoryDevice>(Bytes(512 * 4, 0)), BadSectorSet{0});
    };
    table.disks.push_back(MemoryDrive(Bytes(), false));  // no sectors at all
    TreeRig rig(table, Backend::Device);
    rig.expand(rig.root("Floppy Disk 1"));
    rig.expand(rig.root("Hard Disk 1"));
    EXPECT_EQ(rig.messages(), (std::vector<std::string>{"Boot Record not accessible!", "Partition table not accessible!"}));
    EXPECT_TRUE(rig.texts(rig.root("Floppy Disk 1")).empty());
}

TEST(TreeMessages, FloppyThatCannotBeOpenedRefusesTheExpansion)
{
    FatVolume fd(FatFormat::Floppy1440());
    fd.file("ONE.TXT", "1");
    auto opens = std::make_shared<int>(0);
    auto failing = std::make_shared<bool>(false);
    DriveTable table;
    DriveConfig c = MemoryDrive(fd.bytes(), true);
    c.opener = [bytes = fd.bytes(), opens, failing]() -> std::unique_ptr<BlockDevice> {
        ++*opens;
        if (*failing) return nullptr;
        return std::make_unique<MemoryDevice>(bytes);
    };
    table.floppies.push_back(c);
    TreeRig rig(table, Backend::Device);
    ui::TreeItem floppy = rig.root("Floppy Disk 1");
    *failing = true;
    EXPECT_FALSE(ExpandTreeItem(*rig.program, floppy));
    EXPECT_EQ(rig.messages(), (std::vector<std::string>{"Drive not accessible!"}));
    EXPECT_TRUE(rig.texts(floppy).empty());
    // Refused, so not expanded once: it can be expanded when the drive is back.
    *failing = false;
    int before = *opens;
    EXPECT_EQ(rig.expand(floppy), (std::vector<std::string>{"FAT 1", "FAT 2", "Root Directory"}));
    EXPECT_EQ(*opens, before + 1);  // a fresh handle for the boot record
}

TEST_P(TreeExpansion, ChildrenAreReadOncePageStaysAndRefreshStartsAgain)
{
    FatVolume fd = sampleFloppy();
    DiskBuilder disk(3 * DiskBuilder::kCylinder255x63);
    FatFormat f = FatFormat::Fat16(disk.cylinders(3) - 63);
    f.hiddenSectors = 63;
    disk.primary(0x06, 63, f.totalSectors, FatVolume(f));
    DriveTable table;
    table.floppies.push_back(MemoryDrive(fd.bytes(), true));
    table.disks.push_back(diskDrive(disk));
    table.disks.push_back(diskDrive(disk));
    TreeRig rig(table, GetParam());
    ui::TreeItem floppy = rig.root("Floppy Disk 1");
    ui::TreeItem hd2 = rig.root("Hard Disk 2");

    // A page is shown for the selected hard disk; expanding another item
    // leaves it and the list as they were.
    rig.tree().select(hd2);
    SelectionChanged(*rig.program, &rig.data(hd2));
    DiskItem pageItem = rig.program->pages.PageItem;
    int clears = rig.port.list.clears;
    std::size_t rows = rig.port.list.rows.size();
    rig.expand(floppy);
    ui::TreeItem root = rig.child(floppy, "Root Directory");
    rig.expand(root);
    EXPECT_EQ(rig.port.list.clears, clears);
    EXPECT_EQ(rig.port.list.rows.size(), rows);
    EXPECT_EQ(rig.program->pages.PageItem.drive, pageItem.drive);
    EXPECT_EQ(rig.program->pages.PageItem.kind, pageItem.kind);
    EXPECT_EQ(rig.tree().selected(), hd2);

    // A second expansion inserts nothing more.
    EXPECT_EQ(rig.expand(root).size(), 3u);
    EXPECT_EQ(rig.expand(floppy).size(), 3u);

    RefreshTree(*rig.program);
    EXPECT_EQ(rig.texts(ui::kNoTreeItem), (std::vector<std::string>{"Floppy Disk 1", "Hard Disk 1", "Hard Disk 2"}));
    EXPECT_EQ(rig.tree().selected(), rig.root("Hard Disk 2"));
    EXPECT_FALSE(rig.program->pages.SuppressSelection);
    for (ui::TreeItem item : rig.tree().children(ui::kNoTreeItem)) EXPECT_TRUE(rig.texts(item).empty());
    // The new items expand afresh.
    EXPECT_EQ(rig.expand(rig.root("Floppy Disk 1")).size(), 3u);
    EXPECT_EQ(rig.expand(rig.root("Hard Disk 1")), (std::vector<std::string>{"16-Bit FAT Disk", "Whole Disk"}));
}

TEST_P(TreeExpansion, ContextMenuByDriveAndRelativeSector)
{
    FatVolume fd = sampleFloppy();
    DiskBuilder disk(3 * DiskBuilder::kCylinder255x63);
    FatFormat f = FatFormat::Fat16(disk.cylinders(3) - 63);
    disk.primary(0x06, 63, f.totalSectors, FatVolume(f));
    DriveTable table;
    table.floppies.push_back(MemoryDrive(fd.bytes(), true));
    table.disks.push_back(diskDrive(disk));
    TreeRig rig(table, GetParam());
    ui::TreeItem floppy = rig.root("Floppy Disk 1"), hd = rig.root("Hard Disk 1");
    rig.expand(floppy);
    rig.expand(hd);
    ui::TreeItem part = rig.child(hd, "16-Bit FAT Disk");
    rig.expand(part);
    auto commands = [&](ui::TreeItem item) {
        std::vector<std::string> out;
        for (const auto& e : TreeContextMenu(rig.tree().itemData(item))) out.push_back(std::to_string(e.command) + " " + e.text);
        return out;
    };
    // The original entries first; then Copy on a file or folder, Disk
    // Information on a drive or volume.
    EXPECT_EQ(commands(floppy), (std::vector<std::string>{"32783 Disk Copy", "32792 Disk Information"}));
    EXPECT_EQ(commands(rig.child(floppy, "FAT 1")), (std::vector<std::string>{"32783 Disk Copy", "32784 Raw Search"}));
    EXPECT_EQ(commands(hd), (std::vector<std::string>{"32792 Disk Information"}));
    EXPECT_EQ(commands(part), (std::vector<std::string>{"32792 Disk Information"}));
    ui::TreeItem root = rig.child(part, "Root Directory");
    EXPECT_EQ(commands(root), (std::vector<std::string>{"32784 Raw Search", "32800 Copy"}));
    ui::TreeItem floppyRoot = rig.child(floppy, "Root Directory");
    rig.expand(floppyRoot);
    ASSERT_FALSE(rig.tree().children(floppyRoot).empty());
    for (ui::TreeItem file : rig.tree().children(floppyRoot))
        EXPECT_EQ(commands(file), (std::vector<std::string>{"32783 Disk Copy", "32784 Raw Search", "32800 Copy"}));
    EXPECT_EQ(commands(rig.child(hd, "Whole Disk")), (std::vector<std::string>{"32784 Raw Search"}));
    // The two that act on the item the menu is opened on, not the selection.
    for (const MenuEntry& e : TreeContextMenu(rig.tree().itemData(floppy)))
        EXPECT_EQ(e.onItem, e.command == 32792) << e.text;
    EXPECT_TRUE(TreeContextMenu(nullptr).empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, TreeExpansion, ::testing::Values(Backend::Device, Backend::Bios),
                         [](const auto& info) { return std::string(info.param == Backend::Bios ? "bios" : "device"); });

namespace {

// Expands every item below `item` with an expand button, `depth` levels deep.
void expandAll(TreeRig& rig, ui::TreeItem item, int depth)
{
    if (depth == 0) return;
    if (rig.tree().node(item).expandButton) ExpandTreeItem(*rig.program, item);
    std::vector<ui::TreeItem> children = rig.tree().children(item);
    for (ui::TreeItem c : children) expandAll(rig, c, depth - 1);
}

}  // namespace

TEST_P(TreeExpansion, RandomDamageNeverCrashesOrHangs)
{
    // Bytes of the boot sector, the FATs, the root and the first clusters of
    // the floppy, and of the partition tables of a disk, overwritten at
    // random: every expansion ends, inside its buffers and its drive.
    FatVolume fd = sampleFloppy();
    DiskBuilder disk(4 * DiskBuilder::kCylinder255x63);
    FatFormat f = FatFormat::Fat16(disk.cylinders(1) - 63);
    disk.primary(0x06, 63, f.totalSectors, FatVolume(f).file("Sub/File name.txt", "x"));
    disk.extended(disk.cylinders(1), disk.cylinders(3)).logical(0x0C, FatVolume(FatFormat::Fat32(disk.cylinders(3) - 63)).file("Dir/long file name.txt", "y"));
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        Bytes floppy = fd.bytes();
        for (int k = 0; k < 64; ++k) floppy[next() % (40 * 512)] = static_cast<uint8_t>(next());
        auto image = SectorImage::fromBytes(disk.bytes());
        for (uint32_t table : {0u, disk.ebrs()[0], disk.partitions()[0].start, disk.partitions()[1].start}) {
            Bytes sector = image->readBytes(table, 1);
            for (int k = 0; k < 12; ++k) sector[0x0B + next() % (512 - 0x0B - 2)] = static_cast<uint8_t>(next());
            image->write(table, sector);
        }
        DriveTable table;
        table.floppies.push_back(MemoryDrive(floppy, true));
        DriveConfig hd = ImageDrive(image, false);
        hd.heads = 255;
        hd.sectorsPerTrack = 63;
        table.disks.push_back(hd);
        TreeRig rig(table, GetParam());
        for (ui::TreeItem root : rig.tree().children(ui::kNoTreeItem)) expandAll(rig, root, 7);
        EXPECT_EQ(rig.port.status.message(), "");
    }
}
