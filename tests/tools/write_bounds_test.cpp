// Writes that a damaged boot record would send outside their volume:
// undelete's FAT copies, the restore's FAT copies, the backup's records on
// a floppy whose own layout does not fit it. Each is refused, before its
// first write, with the reason; a run that does write changes nothing
// outside its volume.
#include <gtest/gtest.h>

#include <algorithm>

#include "imaging/imaging.h"
#include "pages/pages.h"
#include "support/image_drives.h"
#include "tool_fixture.h"
#include "tools/backup.h"
#include "tools/undelete.h"

namespace quarnel {
namespace {

using imaging::Bytes;
using imaging::DiskBuilder;
using imaging::FatFormat;
using imaging::FatVolume;
using Field = FatVolume::BootField;

// The sectors, counted from 0, in which two images differ.
std::vector<uint64_t> ChangedSectors(const Bytes& before, const Bytes& after)
{
    std::vector<uint64_t> out;
    for (uint64_t s = 0; s * 512 < before.size(); ++s)
        if (!std::equal(before.begin() + s * 512, before.begin() + (s + 1) * 512, after.begin() + s * 512))
            out.push_back(s);
    return out;
}

// A sector holding one directory entry: the short entry of `path` in v.
Bytes EntrySector(const FatVolume& v, const std::string& path, uint32_t startCluster = 0)
{
    Bytes sector(512, 0);
    std::copy_n(v.bytes().begin() + static_cast<long>(v.entryOffset(path)), 32, sector.begin());
    if (startCluster) {
        sector[26] = static_cast<uint8_t>(startCluster);
        sector[27] = static_cast<uint8_t>(startCluster >> 8);
    }
    return sector;
}

// ---- undelete ------------------------------------------------------------

// Hard disk 1: a FAT16 primary of 16,002 sectors at 63 (32 sectors per FAT,
// a deleted GONE.TXT), then an extended partition from 16,065 whose one
// logical drive (boot record at 16,128) holds files and a deleted OLD.TXT.
struct UndeleteDisk {
    UndeleteDisk() : builder(4 * DiskBuilder::kCylinder255x63)
    {
        primary.fileOfSize("KEEP.TXT", 3000).fileOfSize("GONE.TXT", 5000).remove("GONE.TXT");
        logical.fileOfSize("STAY.TXT", 9000, 's').fileOfSize("OLD.TXT", 4000, 'o').remove("OLD.TXT");
    }
    FatVolume primary{FatFormat::Fat16(16002)};
    FatVolume logical{FatFormat::Fat16(30000)};
    DiskBuilder builder;
    void build()
    {
        builder.primary(0x06, 63, 16002, primary);
        builder.extended(16065, 3 * DiskBuilder::kCylinder255x63);
        builder.logical(0x06, logical);
    }
};

struct UndeleteRun {
    explicit UndeleteRun(std::shared_ptr<imaging::SectorImage> image, Backend backend)
    {
        DriveTable table;
        DriveConfig c = testkit::ImageDrive(std::move(image), false);
        c.heads = 255;
        c.sectorsPerTrack = 63;
        table.disks.push_back(c);
        prog = std::make_unique<test::ToolProgram>(std::move(table), backend);
    }
    // Shows the directory at path and undeletes the first row whose stored
    // name is 0xE5 and then `rest` (10 bytes).
    bool undelete(const std::vector<std::string>& path, const std::string& rest)
    {
        Program& program = *prog->program;
        shown = *prog->port.tree.itemData(test::FindTreeItem(program, prog->port.tree, path));
        SelectionChanged(program, &shown);
        EXPECT_EQ(program.pages.PageMode, PageDirectory);
        int row = -1;
        const auto& rows = program.pages.DirectoryRows;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (row < 0 && uint8_t(rows[i].name[0]) == 0xE5 &&
                std::string(rows[i].name + 1, 7) + std::string(rows[i].name + 9, 3) == rest)
                row = static_cast<int>(i);
        EXPECT_GE(row, 0) << "no deleted row " << rest;
        prog->port.list.selectRow(row);
        prog->port.messages.shown.clear();
        return Undelete(program);
    }
    std::unique_ptr<test::ToolProgram> prog;
    DiskItem shown;
};

class WriteBoundsUndelete : public ::testing::TestWithParam<Backend> {};

TEST_P(WriteBoundsUndelete, ABootRecordWhoseFatsPassItsPartitionIsRefusedAndNothingIsWritten)
{
    UndeleteDisk d;
    ASSERT_EQ(d.primary.sectorsPerFat(), 32u);
    // 9,000 sectors per FAT and 100,000 sectors in a partition of 16,002.
    d.primary.setBootField(Field::SectorsPerFat16, 9000)
        .setBootField(Field::TotalSectors16, 0)
        .setBootField(Field::TotalSectors32, 100000);
    d.build();
    // The tree now takes the root directory to start at 1 + 2 x 9,000 =
    // 18,001, inside the logical drive; a deleted entry there is what the
    // page lists.
    d.builder.put(63 + 18001, EntrySector(d.primary, "GONE.TXT"));
    const Bytes before = d.builder.bytes();

    UndeleteRun run(d.builder.image(), GetParam());
    EXPECT_FALSE(run.undelete({"Hard Disk 1", "#1", "Root Directory"}, "ONE    TXT"));
    EXPECT_EQ(run.prog->texts(),
              std::vector<std::string>{"Boot Record at sector 63 of Hard Disk 1 does not fit its partition: its FATs "
                                       "end past the partition's last sector!  Nothing written."});
    EXPECT_EQ(ChangedSectors(before, d.builder.bytes()), std::vector<uint64_t>{});
}

TEST_P(WriteBoundsUndelete, ZeroReservedSectorsIsRefusedBeforeFatOneMeetsTheBootRecord)
{
    UndeleteDisk d;
    d.primary.setBootField(Field::ReservedSectors, 0);
    d.build();
    // FAT 1 is now taken to start at the boot record and the root directory
    // at 2 x 32 = 64 (the last sector of FAT 2). A deleted entry there whose
    // start cluster, 100, reads free in the FAT read from sector 0 on: its
    // entry is bytes 200-201 of the boot record, which the chain would fill.
    d.builder.put(63 + 64, EntrySector(d.primary, "GONE.TXT", 100));
    const Bytes before = d.builder.bytes();
    ASSERT_TRUE(std::all_of(before.begin() + 63 * 512 + 200, before.begin() + 63 * 512 + 212,
                            [](uint8_t b) { return b == 0; }));

    UndeleteRun run(d.builder.image(), GetParam());
    EXPECT_FALSE(run.undelete({"Hard Disk 1", "#1", "Root Directory"}, "ONE    TXT"));
    EXPECT_EQ(run.prog->texts(),
              std::vector<std::string>{"Boot Record at sector 63 of Hard Disk 1 does not fit its partition: its "
                                       "reserved sectors are 0!  Nothing written."});
    EXPECT_EQ(ChangedSectors(before, d.builder.bytes()), std::vector<uint64_t>{});
}

TEST_P(WriteBoundsUndelete, AHealthyLogicalDriveIsWrittenInsideItsVolumeOnly)
{
    UndeleteDisk d;
    d.build();
    const Bytes before = d.builder.bytes();
    UndeleteRun run(d.builder.image(), GetParam());
    EXPECT_TRUE(run.undelete({"Hard Disk 1", "#2", "#1", "Root Directory"}, "LD     TXT"));
    EXPECT_TRUE(run.prog->texts().empty()) << ::testing::PrintToString(run.prog->texts());
    // The logical drive's boot record is at 16,128; its FATs (sectors 1 to
    // 2 x spf) are all that changed: one sector in each copy.
    const uint32_t spf = d.logical.sectorsPerFat();
    const uint64_t fatSector = 16128 + 1 + d.logical.firstCluster("OLD.TXT") * 2 / 512;
    EXPECT_EQ(ChangedSectors(before, d.builder.bytes()), (std::vector<uint64_t>{fatSector, fatSector + spf}));
}

INSTANTIATE_TEST_SUITE_P(Backends, WriteBoundsUndelete, ::testing::Values(Backend::Device, Backend::Bios),
                         [](const auto& info) { return std::string(test::BackendName(info.param)); });

// ---- backup and restore --------------------------------------------------

struct BackupRig {
    explicit BackupRig(Bytes diskBytes, Bytes floppyBytes = FatVolume(FatFormat::Floppy1440()).bytes())
    {
        disk = std::make_shared<test::Disk>(0);
        disk->bytes = std::move(diskBytes);
        floppy = std::make_shared<test::Disk>(0);
        floppy->bytes = std::move(floppyBytes);
        floppySlot->inserted = floppy;
        diskSlot->inserted = disk;
        DriveTable table;
        table.floppies.push_back(test::SlotDrive(floppySlot, true));
        table.disks.push_back(test::SlotDrive(diskSlot, false, 255, 63));
        prog = std::make_unique<test::ToolProgram>(std::move(table), Backend::Bios);
    }
    bool backup()
    {
        prog->port.messages.shown.clear();
        BackupDialogOpen(*prog->program, prog->dialog);
        floppy->log.clear();
        return BackupClicked(*prog->program, prog->dialog);
    }
    bool restore()
    {
        prog->port.messages.shown.clear();
        ui::MemoryToolDialog dialog;
        RestoreDialogOpen(*prog->program, dialog);  // every box ticked
        disk->log.clear();
        return RestoreClicked(*prog->program, dialog);
    }
    std::size_t writes(const test::Disk& d) const
    {
        return static_cast<std::size_t>(std::count_if(d.log.begin(), d.log.end(), [](const auto& t) { return t.write; }));
    }
    std::shared_ptr<test::Slot> floppySlot = std::make_shared<test::Slot>(), diskSlot = std::make_shared<test::Slot>();
    std::shared_ptr<test::Disk> disk, floppy;
    std::unique_ptr<test::ToolProgram> prog;
};

TEST(WriteBoundsRestore, AFatSizeThatPassesThePartitionIsRefusedBeforeTheFirstWrite)
{
    // A FAT12 primary of 2,000 sectors at 63 (6 sectors per FAT), and right
    // after it, at 2,063, a FAT16 primary with files.
    FatVolume small(FatFormat::Fat12(2000, 1));
    ASSERT_EQ(small.sectorsPerFat(), 6u);
    small.file("A.TXT", "alpha");
    small.setBootField(Field::SectorsPerFat16, 1100);
    FatVolume next(FatFormat::Fat16(40000));
    next.fileOfSize("B.DAT", 20000, 'b');
    DiskBuilder builder(5 * DiskBuilder::kCylinder255x63);
    builder.primary(0x01, 63, 2000, small).primary(0x06, 2063, 40000, next);

    BackupRig rig(builder.bytes());
    ASSERT_TRUE(rig.backup());  // reading past the partition writes nothing to it
    ASSERT_EQ(rig.prog->texts(), std::vector<std::string>{"Backup completed successfully!"});
    const Bytes before = rig.disk->bytes;

    // Restored unchanged: its second FAT copy would land at 63 + 1 + 1,100
    // on, past the partition's end at 2,063.
    EXPECT_FALSE(rig.restore());
    EXPECT_EQ(rig.prog->texts(),
              std::vector<std::string>{"Boot Record at sector 63 of Hard Disk 1 does not fit its partition: its FATs "
                                       "end past the partition's last sector!  Nothing written."});
    EXPECT_EQ(rig.writes(*rig.disk), 0u);
    EXPECT_EQ(ChangedSectors(before, rig.disk->bytes), std::vector<uint64_t>{});
}

TEST(WriteBoundsRestore, AVolumeThatFitsIsRestoredInsideItsPartitionOnly)
{
    FatVolume first(FatFormat::Fat12(2000, 1)), next(FatFormat::Fat16(40000));
    first.file("A.TXT", "alpha");
    next.fileOfSize("B.DAT", 20000, 'b');
    DiskBuilder builder(5 * DiskBuilder::kCylinder255x63);
    builder.primary(0x01, 63, 2000, first).primary(0x06, 2063, 40000, next);
    BackupRig rig(builder.bytes());
    ASSERT_TRUE(rig.backup());
    const Bytes saved = rig.disk->bytes;
    // Both FAT copies of the first volume damaged.
    std::fill(rig.disk->bytes.begin() + 64 * 512, rig.disk->bytes.begin() + (64 + 12) * 512, 0xAA);
    EXPECT_TRUE(rig.restore());
    EXPECT_EQ(rig.prog->texts(), std::vector<std::string>{"Restore completed successfully!"});
    EXPECT_EQ(ChangedSectors(saved, rig.disk->bytes), std::vector<uint64_t>{});
    for (const auto& t : rig.disk->log)
        if (t.write) {
            EXPECT_LT(t.lba + t.count, 2063u) << t.lba;
        }
}

// The backup's records go to the floppy's data area as its boot record lays
// it out: a layout that does not fit the disk in the drive is refused
// before anything is written to it.
TEST(WriteBoundsBackup, AFloppyWhoseLayoutDoesNotFitItIsRefusedBeforeTheFirstRecord)
{
    FatVolume c(FatFormat::Fat16(20000));
    DiskBuilder builder(2 * DiskBuilder::kCylinder255x63);
    builder.primary(0x06, 63, 20000, c);
    struct Case {
        const char* name;
        Field field;
        uint32_t value;
        uint64_t floppySectors;
        const char* reason;
    };
    const Case cases[] = {
        {"a total past the disk", Field::TotalSectors16, 2880, 2000,
         "its total sectors end past the disk's last sector!"},
        {"no reserved sectors", Field::ReservedSectors, 0, 2880, "its reserved sectors are 0!"},
        {"a root directory past the total", Field::TotalSectors16, 30, 2880,
         "its FATs and root directory end past its total sectors!"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FatVolume f(FatFormat::Floppy1440());
        f.setBootField(k.field, k.value);
        Bytes floppy = f.bytes();
        floppy.resize(k.floppySectors * 512);
        BackupRig rig(builder.bytes(), floppy);
        EXPECT_FALSE(rig.backup());
        EXPECT_EQ(rig.prog->texts(), std::vector<std::string>{std::string("Boot Record of Floppy Disk 1 does not fit "
                                                                          "its disk: ") +
                                                              k.reason + "  Nothing written."});
        EXPECT_EQ(rig.writes(*rig.floppy), 0u);
        EXPECT_EQ(ChangedSectors(floppy, rig.floppy->bytes), std::vector<uint64_t>{});
    }
}

}  // namespace
}  // namespace quarnel
