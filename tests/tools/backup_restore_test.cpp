// The critical-area backup and restore: the backup floppy layout record by
// record, the chain walk, bad floppy clusters, verify, the comparisons of the
// restore, and transfers that cylinder/head/sector cannot address.
#include <gtest/gtest.h>

#include "imaging/imaging.h"
#include "support/image_drives.h"
#include "tools/backup.h"
#include "tool_fixture.h"

namespace quarnel {
namespace {

using test::Disk;
using test::Slot;
using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;

// The hard-disk sectors one table of the chain saves, in record order: the
// table, the boot record of its partition, its first FAT, its root directory.
std::vector<uint64_t> TableRecords(uint64_t table, uint64_t partition, const FatFormat& f)
{
    std::vector<uint64_t> out{table, partition};
    uint32_t fatSectors = f.fatBits == 32 ? 0 : f.sectorsPerFat;
    for (uint32_t k = 0; k < fatSectors; ++k) out.push_back(partition + f.reservedSectors + k);
    for (uint32_t k = 0; k < f.rootEntries / 16u; ++k)
        out.push_back(partition + f.reservedSectors + f.numberOfFats * f.sectorsPerFat + k);
    return out;
}

// FAT16 with 2 FATs of 200 sectors and 32 root directory sectors.
FatFormat Fat16With200SectorFats()
{
    FatFormat f = FatFormat::Fat16(60000, 2);
    f.sectorsPerFat = 200;
    f.rootEntries = 512;
    return f;
}

struct Rig {
    Rig() : builder(5 * DiskBuilder::kCylinder255x63) {}

    // Puts the builder's disk and the floppy in their slots and opens them.
    void start(Backend backend = Backend::Bios, uint16_t diskHeads = 255)
    {
        if (!floppy) floppy = std::make_shared<Disk>(0);
        if (floppy->bytes.empty()) floppy->bytes = FatVolume(FatFormat::Floppy1440()).bytes();
        if (!disk) {
            disk = std::make_shared<Disk>(0);
            disk->bytes = builder.bytes();
        }
        floppySlot->inserted = floppy;
        diskSlot->inserted = disk;
        DriveTable table;
        table.floppies.push_back(test::SlotDrive(floppySlot, true));
        table.disks.push_back(test::SlotDrive(diskSlot, false, diskHeads, 63));
        prog.reset();
        prog = std::make_unique<test::ToolProgram>(std::move(table), backend);
        floppy->log.clear();
        disk->log.clear();
    }
    bool backup(bool verify = false)
    {
        BackupDialogOpen(program(), dialog());
        dialog().setChecked(backup_ids::kVerify, verify);
        return BackupClicked(program(), dialog());
    }
    // A restore with the boxes given (partition tables, boot records, FATs,
    // root directories); messages of earlier runs are forgotten first.
    bool restore(bool tables = true, bool boots = true, bool fats = true, bool roots = true)
    {
        prog->port.messages.shown.clear();
        restoreDialogs.push_back(std::make_unique<ui::MemoryToolDialog>());
        ui::MemoryToolDialog& restoreDialog = *restoreDialogs.back();
        RestoreDialogOpen(program(), restoreDialog);
        restoreDialog.setChecked(restore_ids::kPartitionTable, tables);
        restoreDialog.setChecked(restore_ids::kBootRecords, boots);
        restoreDialog.setChecked(restore_ids::kFats, fats);
        restoreDialog.setChecked(restore_ids::kRootDirectory, roots);
        disk->log.clear();
        return RestoreClicked(program(), restoreDialog);
    }
    Program& program() { return *prog->program; }
    ui::MemoryToolDialog& dialog() { return prog->dialog; }
    std::vector<std::string> texts() { return prog->texts(); }
    // The floppy sectors the backup wrote, in order.
    std::vector<uint64_t> floppyWrites() const
    {
        std::vector<uint64_t> out;
        for (const auto& t : floppy->log)
            if (t.write) out.push_back(t.lba);
        return out;
    }
    std::vector<uint64_t> diskWrites() const
    {
        std::vector<uint64_t> out;
        for (const auto& t : disk->log)
            if (t.write) out.push_back(t.lba);
        return out;
    }
    // Makes the second FAT copy of every FAT12/16 partition differ from the
    // first in each sector, so that a record taken from it shows.
    void markSecondFats()
    {
        for (const auto& part : builder.partitions()) {
            const uint8_t* boot = disk->bytes.data() + uint64_t(part.start) * 512;
            const uint32_t reserved = boot[14] | (boot[15] << 8), fats = boot[16];
            const uint32_t fatSectors = boot[22] | (boot[23] << 8);
            if (fats < 2) continue;
            for (uint32_t k = 0; k < fatSectors; ++k)
                disk->bytes[(uint64_t(part.start) + reserved + fatSectors + k) * 512 + 7] ^= 0xA5;
        }
    }
    // Each hard-disk sector of `expected` lies, in order, in the floppy
    // sectors `at`.
    void expectRecords(const std::vector<uint64_t>& expected, const std::vector<uint64_t>& at)
    {
        ASSERT_EQ(expected.size(), at.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("record " + std::to_string(i));
            EXPECT_EQ(floppy->sector(at[i]), disk->sector(expected[i]));
        }
    }

    DiskBuilder builder;
    std::shared_ptr<Slot> floppySlot = std::make_shared<Slot>(), diskSlot = std::make_shared<Slot>();
    std::shared_ptr<Disk> floppy, disk;
    std::unique_ptr<test::ToolProgram> prog;
    // The dialog of each restore run, the last one first to look at.
    std::vector<std::unique_ptr<ui::MemoryToolDialog>> restoreDialogs;
    ui::MemoryToolDialog& lastRestoreDialog() { return *restoreDialogs.back(); }
};

std::vector<uint64_t> Consecutive(uint64_t first, std::size_t count)
{
    std::vector<uint64_t> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = first + i;
    return out;
}

// Lays the hard-disk sectors `records` onto a fresh 1.44 M floppy from its
// sector 33 on, one a cluster, as a backup puts them: the floppy that a
// backup which stopped part-way would have left.
void LayRecords(Rig& rig, const std::vector<uint64_t>& records)
{
    for (std::size_t i = 0; i < records.size(); ++i)
        std::copy_n(rig.disk->bytes.begin() + static_cast<long>(records[i] * 512), 512,
                    rig.floppy->bytes.begin() + static_cast<long>((33 + i) * 512));
}

TEST(Backup, WorkedExampleLaysTheRecordsOutFromFloppySector33)
{
    Rig rig;
    FatVolume c(Fat16With200SectorFats());
    c.file("A.TXT", "alpha");
    rig.builder.primary(0x06, 63, c.format().totalSectors, c);
    rig.start();
    rig.markSecondFats();  // the records are the first copy's
    auto floppyBefore = FatVolume(FatFormat::Floppy1440()).bytes();
    ASSERT_TRUE(rig.backup());
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Backup completed successfully!"});
    // 1 + 1 + 200 + 32 records at floppy sectors 33 .. 266, one write each.
    EXPECT_EQ(rig.floppyWrites(), Consecutive(33, 234));
    rig.expectRecords(TableRecords(0, 63, c.format()), Consecutive(33, 234));
    // The floppy's own boot sector, FATs and root directory are left alone.
    EXPECT_TRUE(std::equal(floppyBefore.begin(), floppyBefore.begin() + 33 * 512, rig.floppy->bytes.begin()));
    EXPECT_TRUE(rig.diskWrites().empty());
    EXPECT_EQ(rig.dialog().texts(backup_ids::kStatus),
              (std::vector<std::string>{"Partition Table....", "Boot Record....", "File Allocation Table....",
                                        "Root Directory....", ""}));
    EXPECT_EQ(rig.prog->port.status.message(), "");
}

TEST(Backup, OpensWithTheDriveListsOnTheBiosBackEnd)
{
    Rig rig;
    FatVolume c(FatFormat::Fat16(20000));
    rig.builder.primary(0x06, 63, 20000, c);
    rig.start();
    BackupDialogOpen(rig.program(), rig.dialog());
    EXPECT_EQ(rig.dialog().control(backup_ids::kFloppy).items, std::vector<std::string>{"Floppy Disk 1"});
    EXPECT_EQ(rig.dialog().control(backup_ids::kDisk).items, std::vector<std::string>{"Hard Disk 1"});
    EXPECT_EQ(rig.dialog().selectedItem(backup_ids::kFloppy), 0);
    EXPECT_EQ(rig.dialog().selectedItem(backup_ids::kDisk), 0);
    EXPECT_FALSE(rig.dialog().checked(backup_ids::kVerify));
    EXPECT_FALSE(rig.dialog().closed());
}

TEST(Backup, RefusesOnTheDeviceBackEndAndCloses)
{
    Rig rig;
    rig.start(Backend::Device);
    BackupDialogOpen(rig.program(), rig.dialog());
    EXPECT_TRUE(rig.dialog().closed());
    EXPECT_EQ(rig.texts(),
              std::vector<std::string>{"Sorry Backup not possible in Windows NT, only possible in Windows 95/98!"});
    ui::MemoryToolDialog restoreDialog;
    RestoreDialogOpen(rig.program(), restoreDialog);
    EXPECT_TRUE(restoreDialog.closed());
    EXPECT_EQ(rig.texts().back(), "Sorry Restore not possible in Windows NT, only possible in Windows 95/98!");
}

TEST(Backup, NoHardDiskOrNoFloppyClosesTheDialog)
{
    // A hard disk that cannot be read at 0/0/1.
    Rig rig;
    rig.disk = std::make_shared<Disk>(1000);
    rig.disk->failRead.insert(0);
    rig.start();
    BackupDialogOpen(rig.program(), rig.dialog());
    EXPECT_TRUE(rig.dialog().closed());
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"No Hard drives to backup from!"});

    test::ToolProgram none(DriveTable{}, Backend::Bios);
    BackupDialogOpen(*none.program, none.dialog);
    EXPECT_TRUE(none.dialog.closed());
    EXPECT_EQ(none.texts(), std::vector<std::string>{"No Floppy drives to backup to!"});
}

// Where the records go on floppies of other shapes.
TEST(Backup, BadFloppyClustersAreSkippedButClusterTwoIsAlwaysUsed)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> bad;
        std::vector<uint64_t> firstSectors;  // of the first three records
    };
    const Case cases[] = {
        {"cluster 3 bad", {3}, {33, 35, 36}},
        {"cluster 2 bad", {2}, {33, 34, 35}},
        {"clusters 4 and 5 bad", {4, 5}, {33, 34, 37}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rig rig;
        FatVolume c(FatFormat::Fat16(20000));
        rig.builder.primary(0x06, 63, 20000, c);
        FatVolume fd(FatFormat::Floppy1440());
        for (uint32_t cluster : k.bad) fd.setFatEntry(cluster, 0xFF7);
        rig.floppy = std::make_shared<Disk>(0);
        rig.floppy->bytes = fd.bytes();
        rig.start();
        ASSERT_TRUE(rig.backup());
        auto writes = rig.floppyWrites();
        ASSERT_GE(writes.size(), 3u);
        EXPECT_EQ(std::vector<uint64_t>(writes.begin(), writes.begin() + 3), k.firstSectors);
        rig.expectRecords({0, 63, 64}, k.firstSectors);
    }
}

// The floppy's bad clusters come from its second FAT when the first cannot
// be read. Only FAT 2 marks cluster 3 bad, so where the second record lands
// shows which copy was read.
TEST(Backup, TheFloppysSecondFatIsReadWhenItsFirstCannotBe)
{
    FatVolume fd(FatFormat::Floppy1440());
    fd.poke(10 * 512 + 4, {0x70, 0xFF});  // FAT 2 (sectors 10-18): entry 3 = 0xFF7, entry 2 still 0
    ASSERT_EQ(fd.fatEntry(3, 1), 0xFF7u);
    ASSERT_EQ(fd.fatEntry(3, 0), 0u);
    ASSERT_EQ(fd.fatEntry(2, 1), 0u);
    struct Case {
        const char* name;
        std::set<uint64_t> failRead;
        std::vector<uint64_t> firstSectors;  // of the first three records
    };
    const Case cases[] = {
        {"all readable: FAT 1, nothing bad", {}, {33, 34, 35}},
        {"FAT 1 unreadable", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {33, 35, 36}},
        {"FAT 1's first sector unreadable", {1}, {33, 35, 36}},
        {"FAT 1's last sector unreadable", {9}, {33, 35, 36}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rig rig;
        FatVolume c(FatFormat::Fat16(20000));
        rig.builder.primary(0x06, 63, 20000, c);
        rig.floppy = std::make_shared<Disk>(0);
        rig.floppy->bytes = fd.bytes();
        rig.floppy->failRead = k.failRead;
        rig.start();
        ASSERT_TRUE(rig.backup());
        EXPECT_EQ(rig.texts(), std::vector<std::string>{"Backup completed successfully!"});
        auto writes = rig.floppyWrites();
        ASSERT_GE(writes.size(), 3u);
        EXPECT_EQ(std::vector<uint64_t>(writes.begin(), writes.begin() + 3), k.firstSectors);
        rig.expectRecords({0, 63, 64}, k.firstSectors);
    }
}

TEST(Backup, TwoSectorsPerClusterUsesTheFirstSectorOfEachCluster)
{
    Rig rig;
    FatVolume c(FatFormat::Fat16(20000));
    rig.builder.primary(0x06, 63, 20000, c);
    FatFormat ff = FatFormat::Floppy1440();
    ff.sectorsPerCluster = 2;
    ff.rootEntries = 112;
    FatVolume fd(ff);
    rig.floppy = std::make_shared<Disk>(0);
    rig.floppy->bytes = fd.bytes();
    rig.start();
    ASSERT_TRUE(rig.backup());
    uint64_t first = fd.dataStart();
    auto expected = TableRecords(0, 63, c.format());
    std::vector<uint64_t> at;
    for (std::size_t i = 0; i < expected.size(); ++i) at.push_back(first + 2 * i);
    EXPECT_EQ(rig.floppyWrites(), at);
    rig.expectRecords(expected, at);
}

// Which tables and partitions a run saves, by the shape of the chain.
TEST(Backup, ChainShapes)
{
    struct Case {
        const char* name;
        std::function<std::vector<uint64_t>(DiskBuilder&)> build;  // returns the expected records
    };
    const Case cases[] = {
        {"three logical drives after a primary",
         [](DiskBuilder& b) {
             FatVolume p(FatFormat::Fat16(8000));
             b.primary(0x06, 63, 8000, p);
             b.extended(b.cylinders(1), b.cylinders(4));
             std::vector<FatVolume> logical;
             for (int i = 0; i < 3; ++i) logical.emplace_back(FatFormat::Fat12(3000));
             for (auto& v : logical) b.logical(0x01, v);
             auto out = TableRecords(0, 63, p.format());
             for (int i = 0; i < 3; ++i) {
                 auto more = TableRecords(b.ebrs()[i], b.partitions()[i + 1].start, logical[i].format());
                 out.insert(out.end(), more.begin(), more.end());
             }
             EXPECT_EQ(out.size(), 4u + 4u + 3u * logical[0].sectorsPerFat() + p.sectorsPerFat() + 4u * 32u);
             return out;
         }},
        {"slot 1 empty, FAT partitions in slots 2 and 4",
         [](DiskBuilder& b) {
             FatVolume two(FatFormat::Fat16(8000)), four(FatFormat::Fat16(8000));
             b.emptySlot();
             b.primary(0x06, 63, 8000, two);
             b.primary(0x83, b.cylinders(1), 1000);
             b.primary(0x0E, b.cylinders(2), 8000, four);
             return TableRecords(0, 63, two.format());
         }},
        {"extended partition of type 0x0F is not followed",
         [](DiskBuilder& b) {
             FatVolume p(FatFormat::Fat16(8000));
             b.primary(0x06, 63, 8000, p);
             b.extended(b.cylinders(1), b.cylinders(2), 0x0F);
             b.logical(0x06, FatVolume(FatFormat::Fat16(8000)));
             return TableRecords(0, 63, p.format());
         }},
        {"a FAT16 partition of the LBA type 0x0E is saved",
         [](DiskBuilder& b) {
             FatVolume p(FatFormat::Fat16(8000));
             b.primary(0x0E, 63, 8000, p);
             return TableRecords(0, 63, p.format());
         }},
        {"a FAT32 partition saves its table and boot record only",
         [](DiskBuilder& b) {
             FatVolume v(FatFormat::Fat32(70000));
             b.primary(0x0C, 63, 70000, v);
             return std::vector<uint64_t>{0, 63};
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rig rig;
        auto expected = k.build(rig.builder);
        rig.start();
        rig.markSecondFats();
        ASSERT_TRUE(rig.backup()) << ::testing::PrintToString(rig.texts());
        auto at = Consecutive(33, expected.size());
        EXPECT_EQ(rig.floppyWrites(), at);
        rig.expectRecords(expected, at);
    }
}

// A chain that comes back to a table it has saved ends there, with the
// records of every table up to the repeat saved once and nothing after.
TEST(Backup, ALoopingChainEndsAtTheRepeatedTable)
{
    struct Case {
        const char* name;
        std::function<std::vector<uint64_t>(DiskBuilder&)> build;  // returns the expected records
    };
    const Case cases[] = {
        {"an extended table that links to itself",
         [](DiskBuilder& b) {
             FatVolume p(FatFormat::Fat16(8000)), l(FatFormat::Fat12(3000));
             b.primary(0x06, 63, 8000, p);
             b.extended(b.cylinders(1), b.cylinders(2));
             b.logical(0x01, l);
             b.linkBack(0, 0);
             auto out = TableRecords(0, 63, p.format());
             auto more = TableRecords(b.ebrs()[0], b.partitions()[1].start, l.format());
             out.insert(out.end(), more.begin(), more.end());
             return out;
         }},
        {"a later table that links back to an earlier one",
         [](DiskBuilder& b) {
             FatVolume p(FatFormat::Fat16(8000)), l0(FatFormat::Fat12(3000)), l1(FatFormat::Fat12(3000));
             b.primary(0x06, 63, 8000, p);
             b.extended(b.cylinders(1), b.cylinders(2));
             b.logical(0x01, l0).logical(0x01, l1);
             b.linkBack(1, 0);
             auto out = TableRecords(0, 63, p.format());
             for (int i = 0; i < 2; ++i) {
                 auto more = TableRecords(b.ebrs()[i], b.partitions()[i + 1].start, l0.format());
                 out.insert(out.end(), more.begin(), more.end());
             }
             return out;
         }},
        {"a master boot record whose link points at itself",
         [](DiskBuilder& b) {
             FatVolume p(FatFormat::Fat16(8000));
             b.primary(0x06, 63, 8000, p);
             b.setSlot(0, 1, imaging::PartitionSlot{0, 0x05, 0, 1}, 0);
             return TableRecords(0, 63, p.format());
         }},
    };
    // The whole chain is walked before the first record is written: the
    // loop is found first, and the floppy is left as it was.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rig rig;
        k.build(rig.builder);
        rig.start();
        const std::vector<uint8_t> before = rig.floppy->bytes;
        EXPECT_FALSE(rig.backup());
        EXPECT_EQ(rig.texts(), std::vector<std::string>{"Hard disk Partition Table not accessible!"});
        EXPECT_TRUE(rig.floppyWrites().empty());
        EXPECT_TRUE(rig.floppy->bytes == before);
    }
}

TEST(Backup, VerifyFailureStopsWithTheRecordsBeforeInPlace)
{
    Rig rig;
    FatVolume c(Fat16With200SectorFats());
    rig.builder.primary(0x06, 63, c.format().totalSectors, c);
    rig.floppy = std::make_shared<Disk>(0);
    rig.floppy->bytes = FatVolume(FatFormat::Floppy1440()).bytes();
    rig.floppy->corruptOnRead.insert(36);
    rig.start();
    EXPECT_FALSE(rig.backup(true));
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Data Error on the floppy!"});
    EXPECT_EQ(rig.floppyWrites(), Consecutive(33, 4));
    rig.expectRecords({0, 63, 64, 65}, Consecutive(33, 4));
    // Each record was read back.
    int reads = 0;
    for (const auto& t : rig.floppy->log) reads += !t.write && t.lba >= 33;
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(rig.dialog().control(backup_ids::kStatus).text, "File Allocation Table....");
}

TEST(Backup, AFullFloppyEndsWithTheFloppyMessage)
{
    Rig rig;
    FatVolume c(Fat16With200SectorFats());
    rig.builder.primary(0x06, 63, c.format().totalSectors, c);
    // A floppy with room for 100 records: all clusters from 102 on are bad.
    FatVolume fd(FatFormat::Floppy1440());
    for (uint32_t cl = 102; cl <= fd.lastCluster(); ++cl) fd.setFatEntry(cl, 0xFF7);
    rig.floppy = std::make_shared<Disk>(0);
    rig.floppy->bytes = fd.bytes();
    rig.start();
    EXPECT_FALSE(rig.backup());
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Backup failed on the floppy!"});
    // Found before the first record is written.
    EXPECT_TRUE(rig.floppyWrites().empty());
}

// A floppy whose boot record counts 2,000 sectors in a drive of 2,880: the
// records fill its clusters up to its sector 1,999 and the next one, at
// sector 2,000, is not written though the drive has it.
TEST(Backup, RecordsEndAtTheLastSectorTheFloppysBootRecordCounts)
{
    Rig rig;
    FatVolume c(Fat16With200SectorFats());
    rig.builder.primary(0x06, 63, c.format().totalSectors, c);
    FatVolume fd(FatFormat::Floppy1440());
    fd.setBootField(FatVolume::BootField::TotalSectors16, 2000);
    // Clusters 3-1960 are bad: after cluster 2 (sector 33) come clusters
    // 1961-1968, sectors 1992-1999.
    for (uint32_t cl = 3; cl <= 1960; ++cl) fd.setFatEntry(cl, 0xFF7);
    rig.floppy = std::make_shared<Disk>(0);
    rig.floppy->bytes = fd.bytes();
    rig.start();
    EXPECT_FALSE(rig.backup());
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Backup failed on the floppy!"});
    // Found before the first record is written.
    EXPECT_TRUE(rig.floppyWrites().empty());
    // With 9 records' room (sectors 33, 1992-1999) a backup of 9 records
    // fills exactly those sectors.
    Rig small;
    FatFormat tiny = FatFormat::Fat12(3000);
    tiny.sectorsPerFat = 3;
    tiny.rootEntries = 64;  // 4 sectors: 1 + 1 + 3 + 4 records
    FatVolume v(tiny);
    small.builder.primary(0x01, 63, tiny.totalSectors, v);
    small.floppy = rig.floppy;
    small.floppy->bytes = fd.bytes();
    small.start();
    EXPECT_TRUE(small.backup()) << ::testing::PrintToString(small.texts());
    std::vector<uint64_t> at{33};
    for (uint64_t s = 1992; s <= 1999; ++s) at.push_back(s);
    EXPECT_EQ(small.floppyWrites(), at);
    // One record more (a root directory of 5 sectors) would need sector
    // 2,000, which the drive holds but the boot record does not count.
    Rig over;
    FatFormat tenRecords = tiny;
    tenRecords.rootEntries = 80;
    FatVolume w(tenRecords);
    over.builder.primary(0x01, 63, tenRecords.totalSectors, w);
    over.floppy = std::make_shared<Disk>(0);
    over.floppy->bytes = fd.bytes();
    over.start();
    EXPECT_FALSE(over.backup());
    EXPECT_EQ(over.texts(), std::vector<std::string>{"Backup failed on the floppy!"});
    EXPECT_TRUE(over.floppyWrites().empty());
}

TEST(Backup, SectorsThatCylinderHeadSectorCannotReachAreNeverSaved)
{
    struct Case {
        const char* name;
        uint16_t libraryHeads;  // the BIOS geometry of the disk
        uint16_t bootRecordSectorsPerTrack;  // the geometry in the boot record
        const char* message;
        std::size_t recordsSaved;
    };
    // The partition starts at cylinder 1, where the two geometries part.
    const Case cases[] = {
        {"BIOS geometry unlike the partition entries", 16, 63, "Hard disk boot record not accessible!", 0},
        // Sectors 0-30 after the boot record lie in its first track, where
        // both geometries agree; sector 31 of the FAT (boot record + 32) is
        // the first that would be read from the wrong place.
        {"boot record geometry unlike the BIOS", 255, 32, "Backup failed on the Hard disk FAT reading!", 2 + 31},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rig rig;
        FatFormat f = FatFormat::Fat16(20000);
        f.sectorsPerTrack = k.bootRecordSectorsPerTrack;
        FatVolume c(f);
        uint32_t start = rig.builder.cylinders(1);
        rig.builder.primary(0x06, start, 20000, c);
        rig.start(Backend::Bios, k.libraryHeads);
        EXPECT_FALSE(rig.backup());
        EXPECT_EQ(rig.texts(), std::vector<std::string>{k.message});
        // The sector that cannot be reached is met before the first record
        // is written: nothing is.
        EXPECT_TRUE(rig.floppyWrites().empty());
    }
}

TEST(Backup, APartitionBeyondCylinder1023IsNotSaved)
{
    // The entry's CHS is the 1023/254/63 placeholder; its LBA lies beyond.
    DiskBuilder big(1100 * DiskBuilder::kCylinder255x63);
    FatVolume c(FatFormat::Fat16(20000));
    big.primary(0x06, big.cylinders(1050), 20000, c);
    auto floppySlot = std::make_shared<Slot>();
    auto floppy = std::make_shared<Disk>(0);
    floppy->bytes = FatVolume(FatFormat::Floppy1440()).bytes();
    floppySlot->inserted = floppy;
    DriveTable table;
    table.floppies.push_back(test::SlotDrive(floppySlot, true));
    DriveConfig d = testkit::ImageDrive(big.image(), false);
    d.heads = 255;
    d.sectorsPerTrack = 63;
    table.disks.push_back(d);
    test::ToolProgram p(std::move(table), Backend::Bios);
    floppy->log.clear();
    BackupDialogOpen(*p.program, p.dialog);
    EXPECT_FALSE(BackupClicked(*p.program, p.dialog));
    EXPECT_EQ(p.texts(), std::vector<std::string>{"Hard disk boot record not accessible!"});
    for (const auto& t : floppy->log) EXPECT_FALSE(t.write);
}

TEST(Backup, ASecondBackupOverwritesTheFirstFromClusterTwo)
{
    Rig rig;
    FatVolume c(FatFormat::Fat16(20000));
    c.file("A.TXT", "one");
    rig.builder.primary(0x06, 63, 20000, c);
    rig.start();
    ASSERT_TRUE(rig.backup());
    // The disk's root directory changes; the next backup saves the new one.
    rig.disk->bytes[(63 + c.rootStart()) * 512] = 'Z';
    rig.floppy->log.clear();
    ASSERT_TRUE(rig.backup());
    auto expected = TableRecords(0, 63, c.format());
    auto at = Consecutive(33, expected.size());
    EXPECT_EQ(rig.floppyWrites(), at);
    rig.expectRecords(expected, at);
}

// ---- restore ---------------------------------------------------------------

// A disk with a FAT16 primary (2 FATs of 200 sectors) and an extended chain
// of two FAT16 logical drives, backed up onto the floppy.
struct BackedUp : Rig {
    BackedUp()
    {
        FatVolume c(Fat16With200SectorFats());
        c.file("A.TXT", "alpha").file("B.TXT", "beta");
        builder.primary(0x06, 63, c.format().totalSectors, c);
        builder.extended(builder.cylinders(4), builder.cylinders(1));
        FatVolume l1(FatFormat::Fat12(4000)), l2(FatFormat::Fat12(4000));
        l1.file("L1.TXT", "one");
        l2.file("L2.TXT", "two");
        builder.logical(0x01, l1).logical(0x01, l2);
        primary = c.format();
        logical = l1.format();
        start();
        EXPECT_TRUE(backup());
        original = disk->bytes;
    }
    uint8_t* at(uint64_t lba, std::size_t byte = 0) { return disk->bytes.data() + lba * 512 + byte; }
    uint64_t logicalStart(int i) { return builder.partitions()[1 + i].start; }
    FatFormat primary, logical;
    std::vector<uint8_t> original;
};

TEST(Restore, OpensWithEveryBoxTicked)
{
    BackedUp rig;
    ui::MemoryToolDialog dialog;
    RestoreDialogOpen(rig.program(), dialog);
    for (int box : {restore_ids::kPartitionTable, restore_ids::kBootRecords, restore_ids::kFats,
                    restore_ids::kRootDirectory})
        EXPECT_TRUE(dialog.checked(box)) << box;
    EXPECT_EQ(dialog.control(restore_ids::kDisk).items, std::vector<std::string>{"Hard Disk 1"});
    EXPECT_EQ(dialog.control(restore_ids::kFloppy).items, std::vector<std::string>{"Floppy Disk 1"});
}

TEST(Restore, WithEveryBoxClearedReadsAndComparesButWritesNothing)
{
    BackedUp rig;
    EXPECT_TRUE(rig.restore(false, false, false, false));
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Restore completed successfully!"});
    EXPECT_TRUE(rig.diskWrites().empty());
    // Each of the three tables and boot records was read.
    std::set<uint64_t> read;
    for (const auto& t : rig.disk->log) read.insert(t.lba);
    for (uint64_t lba : {uint64_t(0), uint64_t(63), uint64_t(rig.builder.ebrs()[0]), rig.logicalStart(0),
                         uint64_t(rig.builder.ebrs()[1]), rig.logicalStart(1)})
        EXPECT_TRUE(read.count(lba)) << lba;
    EXPECT_EQ(rig.lastRestoreDialog().control(restore_ids::kStatus).text, "");
}

TEST(Restore, BringsBackDamagedBootCodeFatsAndRootDirectories)
{
    BackedUp rig;
    // The master boot record's code, a boot record's jump and everything
    // after its parameter block (bytes 0-2 and 54-511, its signature too),
    // both FAT copies of the first volume, and the root directory of the
    // last one.
    std::fill(rig.at(0), rig.at(0, 446), 0xCC);
    std::fill(rig.at(63), rig.at(63, 3), 0x00);
    std::fill(rig.at(63, 54), rig.at(63, 512), 0x90);
    std::fill(rig.at(63 + 1), rig.at(63 + 1 + 400), 0x5A);
    uint64_t root2 = rig.logicalStart(1) + rig.logical.reservedSectors + 2 * rig.logical.sectorsPerFat;
    std::fill(rig.at(root2), rig.at(root2 + 1), 0x00);
    EXPECT_TRUE(rig.restore());
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Restore completed successfully!"});
    EXPECT_TRUE(rig.disk->bytes == rig.original);
}

TEST(Restore, OnlyThePartitionTableBoxWritesTheSavedTableWhole)
{
    BackedUp rig;
    std::fill(rig.at(0), rig.at(0, 446), 0xCC);
    std::fill(rig.at(63, 62), rig.at(63, 500), 0x90);  // not restored: box cleared
    EXPECT_TRUE(rig.restore(true, false, false, false));
    EXPECT_TRUE(std::equal(rig.at(0), rig.at(0, 512), rig.original.begin()));
    EXPECT_EQ(*rig.at(63, 100), 0x90);
    // One write per table of the chain, nothing else.
    EXPECT_EQ(rig.diskWrites(),
              (std::vector<uint64_t>{0, rig.builder.ebrs()[0], rig.builder.ebrs()[1]}));
}

TEST(Restore, EachFatRecordIsWrittenToBothCopies)
{
    BackedUp rig;
    std::fill(rig.at(64), rig.at(64 + 400), 0x00);  // both copies of 200 sectors
    EXPECT_TRUE(rig.restore(false, false, true, false));
    EXPECT_TRUE(rig.disk->bytes == rig.original);
    std::vector<uint64_t> writes = rig.diskWrites();
    // The primary volume's 200 records, each at R + k and R + 200 + k.
    ASSERT_GE(writes.size(), 400u);
    for (uint64_t k = 0; k < 200; ++k) {
        EXPECT_EQ(writes[2 * k], 64 + k);
        EXPECT_EQ(writes[2 * k + 1], 64 + 200 + k);
    }
}

// Bytes 446 to 511 of each table are compared: the four entries and the
// signature.
TEST(Restore, RefusesOnAChangedPartitionTableBeforeWritingAnything)
{
    struct Case {
        const char* name;
        std::size_t byte;
        uint8_t value;
    };
    const Case cases[] = {
        {"the extended partition's type", 446 + 16 + 4, 0x0F},
        {"the first signature byte", 510, 0x00},
        {"the second signature byte", 511, 0x00},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        BackedUp rig;
        ASSERT_NE(*rig.at(0, k.byte), k.value);
        *rig.at(0, k.byte) = k.value;
        EXPECT_FALSE(rig.restore());
        EXPECT_EQ(rig.texts(),
                  std::vector<std::string>{"FATAL ERROR: Partition table does not compare equal, ABORTING RESTORE!"});
        EXPECT_TRUE(rig.diskWrites().empty());
    }
}

TEST(Restore, AReformattedVolumeLaterInTheChainStopsAfterTheTablesBefore)
{
    BackedUp rig;
    std::fill(rig.at(64), rig.at(65), 0x00);  // damage to the first volume's FAT
    uint64_t second = rig.logicalStart(1);
    *rig.at(second, 39) ^= 0xFF;  // a new serial number on the last volume
    EXPECT_FALSE(rig.restore());
    EXPECT_EQ(rig.texts(),
              std::vector<std::string>{"FATAL ERROR: Boot Record does not compare equal! ABORTING RESTORE!"});
    // The first volume was restored already, and the last table (it compared
    // equal); nothing of the last volume was written.
    EXPECT_TRUE(std::equal(rig.at(64), rig.at(65), rig.original.begin() + 64 * 512));
    auto writes = rig.diskWrites();
    EXPECT_EQ(writes.back(), uint64_t(rig.builder.ebrs()[1]));
    for (uint64_t lba : writes) EXPECT_LT(lba, rig.logicalStart(1));
    EXPECT_EQ(rig.lastRestoreDialog().control(restore_ids::kStatus).text, "Boot Record....");
}

TEST(Restore, AFloppyOfAnotherDiskComparesUnequalAndWritesNothing)
{
    BackedUp rig;
    // Another disk with one partition of another size.
    DiskBuilder other(5 * DiskBuilder::kCylinder255x63);
    other.primary(0x06, 63, 30000, FatVolume(FatFormat::Fat16(30000)));
    rig.disk->bytes = other.bytes();
    EXPECT_FALSE(rig.restore());
    EXPECT_EQ(rig.texts(),
              std::vector<std::string>{"FATAL ERROR: Partition table does not compare equal, ABORTING RESTORE!"});
    EXPECT_TRUE(rig.diskWrites().empty());
}

TEST(Restore, AFat32PartitionRestoresItsTableAndBootRecord)
{
    Rig rig;
    FatVolume v(FatFormat::Fat32(70000));
    rig.builder.primary(0x0C, 63, 70000, v);
    rig.start();
    ASSERT_TRUE(rig.backup());
    auto original = rig.disk->bytes;
    std::fill(rig.disk->bytes.begin() + 63 * 512 + 90, rig.disk->bytes.begin() + 63 * 512 + 510, 0x00);
    EXPECT_TRUE(rig.restore());
    EXPECT_TRUE(rig.disk->bytes == original);
    EXPECT_EQ(rig.diskWrites(), (std::vector<uint64_t>{0, 63}));
}

TEST(Restore, AFloppyReadFailureStopsTheRun)
{
    BackedUp rig;
    rig.floppy->failRead.insert(40);  // a FAT record of the first volume
    EXPECT_FALSE(rig.restore(false, false, true, false));
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Restore failed in the floppy!"});
    // Records 35 .. 39 went to both FAT copies.
    EXPECT_EQ(rig.diskWrites().size(), 10u);
}

// A floppy whose records follow a chain round and round (as a backup that
// did not notice the loop would have left it): the restore writes each
// table's areas once and ends at the repeat.
TEST(Restore, ALoopingChainEndsAtTheRepeatedTable)
{
    Rig rig;
    FatVolume p(FatFormat::Fat16(8000)), l(FatFormat::Fat12(3000));
    rig.builder.primary(0x06, 63, 8000, p);
    rig.builder.extended(rig.builder.cylinders(1), rig.builder.cylinders(2));
    rig.builder.logical(0x01, l);
    rig.builder.linkBack(0, 0);
    rig.start();
    const uint64_t ebr = rig.builder.ebrs()[0];
    std::vector<uint64_t> records = TableRecords(0, 63, p.format());
    const std::vector<uint64_t> logicalRecords = TableRecords(ebr, rig.builder.partitions()[1].start, l.format());
    records.insert(records.end(), logicalRecords.begin(), logicalRecords.end());
    LayRecords(rig, records);
    const std::size_t group = logicalRecords.size();
    const uint64_t groupStart = 33 + TableRecords(0, 63, p.format()).size();
    // The extended table's records again and again to the floppy's end.
    for (uint64_t s = groupStart + group; s < 2880; ++s)
        std::copy_n(rig.floppy->bytes.begin() + static_cast<long>((groupStart + (s - groupStart) % group) * 512), 512,
                    rig.floppy->bytes.begin() + static_cast<long>(s * 512));
    EXPECT_FALSE(rig.restore());
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Hard disk Partition Table not accessible!"});
    auto writes = rig.diskWrites();
    EXPECT_EQ(std::count(writes.begin(), writes.end(), uint64_t(0)), 1);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), ebr), 1);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), uint64_t(rig.builder.partitions()[1].start)), 1);
}

TEST(Restore, ABootRecordGeometryUnlikeTheBiosWritesNoWrongSector)
{
    Rig rig;
    FatFormat f = FatFormat::Fat16(20000);
    f.sectorsPerTrack = 32;
    FatVolume c(f);
    const uint64_t start = rig.builder.cylinders(1);
    rig.builder.primary(0x06, start, 20000, c);
    rig.start();
    // Saved as far as the geometries agree: the table, the boot record and
    // the first 31 FAT sectors.
    std::vector<uint64_t> records{0, start};
    for (uint64_t i = 0; i < 31; ++i) records.push_back(start + 1 + i);
    LayRecords(rig, records);
    auto original = rig.disk->bytes;
    EXPECT_FALSE(rig.restore(false, false, true, false));
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"Restore failed on the Hard disk FAT!"});
    // The first FAT sector went back where it came from; the second copy's
    // first sector lies past the first track and was not written.
    EXPECT_EQ(rig.diskWrites(), std::vector<uint64_t>{rig.builder.cylinders(1) + 1u});
    EXPECT_TRUE(rig.disk->bytes == original);
}

}  // namespace
}  // namespace quarnel
